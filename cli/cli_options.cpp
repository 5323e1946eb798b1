/*
 * Argument parsing of zvsecurity-cli. Options may come before or after the
 * command; each command accepts only the options that mean something to it.
 */
#include "cli_options.h"

#include "cli_text.h"

namespace {

// One row of the command table; takes_disk says whether a DISK word may follow the command name,
// which the parser turns into a limit of two words instead of one.
struct CommandName {
    const char *name;
    CLI_COMMAND_E command;
    bool takes_disk;
};

// Searched by exact, case-sensitive match of the first word; list is the only command that takes
// no disk.
const CommandName kCommands[] = {
    {"list", CLI_COMMAND_LIST, false},
    {"status", CLI_COMMAND_STATUS, true},
    {"prompt", CLI_COMMAND_PROMPT, true},
    {"unlock", CLI_COMMAND_UNLOCK, true},
    {"set-password", CLI_COMMAND_SET_PASSWORD, true},
    {"reset", CLI_COMMAND_RESET, true},
    {"format", CLI_COMMAND_FORMAT, true},
};

bool reads_password(CLI_COMMAND_E v_command)
{
    // Checked only after the whole command line is read, since a password option may come before
    // the command it belongs to.
    return v_command == CLI_COMMAND_UNLOCK || v_command == CLI_COMMAND_SET_PASSWORD || v_command == CLI_COMMAND_RESET;
}

bool sets_password(CLI_COMMAND_E v_command)
{
    // The commands that store a new password, and so the only ones --prompt is allowed with.
    return v_command == CLI_COMMAND_SET_PASSWORD || v_command == CLI_COMMAND_RESET;
}

/* A descriptor number: digits only, not standard output or error. */
bool parse_fd(const QString &v_text, int *v_fd)
{
    bool ok = false;
    const int fd = v_text.toInt(&ok, 10);
    // The '+' test is needed because toInt accepts a leading sign. Examples: "0" is accepted, "1"
    // and "2" are refused, "-3" fails fd < 0, "+4" fails the sign test, "x" fails ok.
    if (!ok || fd < 0 || v_text.startsWith(QLatin1Char('+')) || fd == 1 || fd == 2)
        return false;
    *v_fd = fd;
    return true;
}

} // namespace

QString cli_usage()
{
    // Returned rather than printed, so the caller chooses the stream.
    return Cli::tr("Usage: zvsecurity-cli [--json] [--quiet] COMMAND [DISK] [OPTIONS]\n"
                   "\n"
                   "Commands:\n"
                   "  list                 the secure disks, with their state\n"
                   "  status [DISK]        the state of a secure disk\n"
                   "  prompt [DISK]        the password prompt stored on the disk\n"
                   "  unlock [DISK]        unlock the disk with its password\n"
                   "  set-password [DISK]  set the first password (or a new one when no tries\n"
                   "                       are left) and format the disk\n"
                   "  reset [DISK]         replace a forgotten password; wipes the disk\n"
                   "  format [DISK]        finish a set-up that stopped: format the unlocked\n"
                   "                       disk; wipes it\n"
                   "\n"
                   "DISK is a device path (/dev/sdb) or a serial number.\n"
                   "\n"
                   "Options:\n"
                   "  --password-stdin     read the password as one line of standard input\n"
                   "  --password-fd N      read the password as one line of descriptor N\n"
                   "  --prompt TEXT        the password prompt (set-password, reset)\n"
                   "  --accept-licence     accept the licence agreement (set-password)\n"
                   "  --yes-wipe-data      wipe without typing the serial number (reset, format)\n"
                   "  --json               answer with one JSON object on standard output\n"
                   "  --quiet              no progress lines on standard error\n"
                   "  --help, --version\n"
                   "\n"
                   "See zvsecurity-cli(1) for the exit statuses and the JSON fields.\n");
}

// Parses into a local CliOptions and copies it to *v_options only on success, so a failed parse
// leaves the caller's options untouched; v_error is written only on failure. Non-option arguments
// are gathered in order as words, so options may sit anywhere around the command and disk.
bool parse_cli_options(const QStringList &v_args, CliOptions *v_options, QString *v_error)
{
    CliOptions options;
    QStringList words;
    bool secret_option = false;
    for (int i = 0; i < v_args.size(); i++) {
        const QString &arg = v_args.at(i);
        QString value;
        // Only a "--" argument is split, at its first '=': "--prompt=a=b" gives name --prompt and
        // value "a=b". A single-dash "-p=x" stays whole and is later refused as an unknown option.
        const bool has_inline = arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='));
        const QString name = has_inline ? arg.left(arg.indexOf(QLatin1Char('='))) : arg;
        if (has_inline)
            value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
        const bool wants_value = name == QLatin1String("--password-fd") || name == QLatin1String("--prompt");
        // Only --password-fd and --prompt take a value, so "--json=1" is refused here.
        if (has_inline && !wants_value) {
            *v_error = Cli::tr("The option %1 takes no value.").arg(name);
            return false;
        }
        if (wants_value && !has_inline) {
            if (i + 1 >= v_args.size()) {
                *v_error = Cli::tr("The option %1 needs a value.").arg(name);
                return false;
            }
            // The next argument is taken whatever it looks like: "--prompt --json" sets the prompt
            // to "--json".
            value = v_args.at(++i);
        }
        if (name == QLatin1String("--json")) {
            options.json = true;
        } else if (name == QLatin1String("--quiet") || name == QLatin1String("-q")) {
            options.quiet = true;
        } else if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            options.help = true;
        } else if (name == QLatin1String("--version")) {
            options.version = true;
        } else if (name == QLatin1String("--password-stdin")) {
            // Set by either source, so repeating the same option, such as --password-stdin twice,
            // is refused too.
            if (secret_option) {
                *v_error = Cli::tr("Give --password-stdin or --password-fd, not both.");
                return false;
            }
            secret_option = true;
            options.secret_source = CLI_SECRET_STDIN;
        } else if (name == QLatin1String("--password-fd")) {
            if (secret_option) {
                *v_error = Cli::tr("Give --password-stdin or --password-fd, not both.");
                return false;
            }
            // parse_fd writes secret_fd only when the number is accepted.
            if (!parse_fd(value, &options.secret_fd)) {
                *v_error = Cli::tr("--password-fd needs the number of an open descriptor other than 1 and 2.");
                return false;
            }
            secret_option = true;
            options.secret_source = CLI_SECRET_FD;
        } else if (name == QLatin1String("--password") || name == QLatin1String("-p")) {
            *v_error = Cli::tr("A password is never taken from the command line, where other users and the "
                               "shell's history can read it: type it when asked, or use --password-stdin or "
                               "--password-fd.");
            return false;
        } else if (name == QLatin1String("--prompt")) {
            options.prompt_given = true;
            options.prompt = value;
        } else if (name == QLatin1String("--accept-licence") || name == QLatin1String("--accept-license")) {
            options.accept_licence = true;
        } else if (name == QLatin1String("--yes-wipe-data")) {
            options.yes_wipe_data = true;
        } else if (name == QLatin1String("--")) {
            words.append(v_args.mid(i + 1));
            break;
        } else if (name.startsWith(QLatin1Char('-')) && name.size() > 1) {
            /* A refused argument is never repeated: it may be a secret
             * typed in the wrong place. */
            *v_error = Cli::tr("Unknown option.");
            return false;
        } else {
            words.append(arg);
        }
    }
    // Returns before any command check, so "--help" needs no command; errors met earlier in the
    // loop still win.
    if (options.help || options.version) {
        *v_options = options;
        return true;
    }
    if (words.isEmpty()) {
        *v_error = Cli::tr("No command given.");
        return false;
    }
    const CommandName *found = nullptr;
    // No break, but the names are distinct, so at most one row matches.
    for (const CommandName &command : kCommands)
        if (words.first() == QLatin1String(command.name))
            found = &command;
    if (found == nullptr) {
        *v_error = Cli::tr("Unknown command.");
        return false;
    }
    options.command = found->command;
    options.command_name = words.first();
    // Example: "status /dev/sdb" is two words against a limit of 2 and passes; "list /dev/sdb" is
    // two words against 1 and is refused.
    const int most = found->takes_disk ? 2 : 1;
    if (words.size() > most) {
        *v_error = Cli::tr("Too many arguments for %1.").arg(words.first());
        return false;
    }
    if (words.size() == 2)
        options.disk = words.at(1);

    const CLI_COMMAND_E command = options.command;
    // Each option is refused, not ignored, when its command would not use it.
    if (secret_option && !reads_password(command)) {
        *v_error = Cli::tr("%1 reads no password.").arg(options.command_name);
        return false;
    }
    if (options.prompt_given && !sets_password(command)) {
        *v_error = Cli::tr("--prompt belongs to set-password and reset.");
        return false;
    }
    if (options.accept_licence && command != CLI_COMMAND_SET_PASSWORD) {
        *v_error = Cli::tr("--accept-licence belongs to set-password.");
        return false;
    }
    // --accept-licence also takes the spelling --accept-license.
    if (options.yes_wipe_data && command != CLI_COMMAND_RESET && command != CLI_COMMAND_FORMAT) {
        *v_error = Cli::tr("--yes-wipe-data belongs to reset and format.");
        return false;
    }
    *v_options = options;
    return true;
}
