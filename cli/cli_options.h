/*
 * The command line of zvsecurity-cli, taken apart: one command, at most one
 * disk, and the options that command accepts. A password is never an
 * argument: the options only say where it is read from.
 */
#ifndef CLI_OPTIONS_H
#define CLI_OPTIONS_H

#include <QString>
#include <QStringList>

enum CLI_COMMAND_E {
    CLI_COMMAND_NONE = 0,
    CLI_COMMAND_LIST,
    CLI_COMMAND_STATUS,
    CLI_COMMAND_PROMPT,
    CLI_COMMAND_UNLOCK,
    CLI_COMMAND_SET_PASSWORD,
    CLI_COMMAND_RESET,
    CLI_COMMAND_FORMAT,
};

/* Where a password comes from. */
enum CLI_SECRET_SOURCE_E {
    CLI_SECRET_TERMINAL = 0, /* asked on the terminal, without echo */
    CLI_SECRET_STDIN,        /* one line of standard input */
    CLI_SECRET_FD,           /* one line of descriptor secret_fd */
};

struct CliOptions {
    CLI_COMMAND_E command = CLI_COMMAND_NONE;
    QString command_name;
    QString disk;            /* device path or serial number; empty: none named */
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    CLI_SECRET_SOURCE_E secret_source = CLI_SECRET_TERMINAL;
    int secret_fd = -1;
    bool prompt_given = false;
    QString prompt;
    bool accept_licence = false;
    bool yes_wipe_data = false;
};

/**
 * Reads the arguments (without the program's name).
 * @param v_error receives what is wrong, in the user's language
 * @return true when they make a valid command line (or ask for help or
 *         the version)
 */
bool parse_cli_options(const QStringList &v_args, CliOptions *v_options, QString *v_error);

/* The usage text, in the user's language. */
QString cli_usage();

#endif /* CLI_OPTIONS_H */
