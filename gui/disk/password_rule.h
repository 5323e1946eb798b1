/*
 * The rule a new password follows, in both programs: the set-password
 * page and the command line check it before anything reaches the disk.
 */
#ifndef GUI_PASSWORD_RULE_H
#define GUI_PASSWORD_RULE_H

#include <QString>

/* The password rule: 8 to 16 characters of any kind, among them at least
 * one ASCII letter and one ASCII digit. */
bool IsMatchRegX(const QString &text);

#endif /* GUI_PASSWORD_RULE_H */
