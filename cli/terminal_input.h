/*
 * What zvsecurity-cli reads from its user: a password from the terminal
 * without echo, or as one line of a descriptor; an answer or a prompt from
 * the terminal. Passwords are taken as whole UTF-8 byte strings: a line
 * that is not valid UTF-8 or holds a zero byte is refused rather than
 * changed, so the disk never receives other bytes than the ones typed.
 */
#ifndef CLI_TERMINAL_INPUT_H
#define CLI_TERMINAL_INPUT_H

#include <QByteArray>
#include <QString>

#include "secret_memory.h"

enum INPUT_STATUS_E {
    INPUT_OK = 0,
    INPUT_NO_TERMINAL = 1,  /* no controlling terminal to ask on */
    INPUT_READ_FAILED = 2,  /* the descriptor cannot be read (closed, not open) */
    INPUT_EMPTY = 3,        /* end of input before any byte */
    INPUT_NOT_UTF8 = 4,     /* the line is not valid UTF-8, or holds a zero byte */
    INPUT_TOO_LONG = 5,     /* longer than INPUT_MAX_LINE bytes */
};

/* Longer lines are refused: no password or prompt of the disk comes near. */
#define INPUT_MAX_LINE 4096

/**
 * One line of v_fd, read byte by byte up to the first line feed (so that
 * nothing after it is consumed); the line feed, and a carriage return
 * before it, are not part of the line.
 * @return INPUT_OK with v_line set and decoded into v_text, or a failure
 */
int read_line_from_fd(int v_fd, QByteArray *v_line, QString *v_text);

/**
 * Asks v_question on the controlling terminal and reads one line there,
 * without echo when v_secret (the terminal's settings are restored, also
 * when the line cannot be read).
 */
int ask_terminal(const QString &v_question, bool v_secret, QString *v_text);

/* Whether the process has a controlling terminal to ask on. */
bool terminal_available();

#endif /* CLI_TERMINAL_INPUT_H */
