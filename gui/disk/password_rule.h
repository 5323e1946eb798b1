/*
 * The rules a new password and its prompt follow, in both programs: the
 * set-password page and the command line check them before anything
 * reaches the disk, so that every password the command line sets can be
 * typed into the login field (at most 16 characters, input method off).
 */
#ifndef GUI_PASSWORD_RULE_H
#define GUI_PASSWORD_RULE_H

#include <QString>

/* The login and set-password fields' room, in characters as QLineEdit
 * counts them (UTF-16 units), and the prompt field's. */
#define ZV_PASSWORD_MIN_CHARS 8
#define ZV_PASSWORD_MAX_CHARS 16
#define ZV_PROMPT_MAX_CHARS 32

/* The password rule: 8 to 16 characters, among them at least one ASCII
 * letter and one ASCII digit; every character one a keyboard types without
 * an input method (no Chinese, Japanese or Korean script, nothing outside
 * the Basic Multilingual Plane, no control or format character). */
bool IsMatchRegX(const QString &text);

/* The prompt rule: at most ZV_PROMPT_MAX_CHARS characters, none of them a
 * control or format character; it may be empty. */
bool prompt_follows_rule(const QString &v_prompt);

#endif /* GUI_PASSWORD_RULE_H */
