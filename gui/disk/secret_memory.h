/*
 * Passwords in the memory of the desktop program and the command line:
 * kept out of core files and away from the user's other processes, and
 * overwritten in every copy before they are let go. Both programs use these
 * helpers, so the two keep one rule.
 */
#ifndef GUI_SECRET_MEMORY_H
#define GUI_SECRET_MEMORY_H

#include <QByteArray>
#include <QString>

/* Makes the process not dumpable (PR_SET_DUMPABLE 0: no core file, no
 * ptrace by the user's other processes) and sets its core limit to 0.
 * Called first thing in main, before a password can be typed. True when
 * both took effect. */
bool keep_secrets_out_of_dumps();

/* Overwrites the bytes of a secret, in every copy that shares them (an
 * implicitly shared copy is not detached first), then empties it. */
void forget_secret(QByteArray *v_bytes);
void forget_secret(QString *v_text);

#endif /* GUI_SECRET_MEMORY_H */
