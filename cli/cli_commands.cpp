/*
 * The commands of zvsecurity-cli. Every disk operation is the model's
 * (ZVSecurityDisk, SetupChain); this file asks the user, reads the
 * model's outcome and tells it, with its exit status.
 */
#include "cli_commands.h"

#include <QFile>
#include <QJsonArray>
#include <QLocale>

#include "cli_exit.h"
#include "cli_text.h"
#include "dbus_interface.h"
#include "password_rule.h"
#include "service_probe.h"
#include "setup_chain.h"
#include "terminal_input.h"
#include "zvsecurity_disk.h"

namespace {

// Converts sectors to bytes at 512 bytes a sector, then formats them in the C locale with one
// decimal and IEC units. For example, 2048 sectors give 1048576 bytes, shown as "1.0 MiB". The
// product is taken in quint64 before the cast to qint64.
QString size_text(quint64 v_sectors)
{
    return QLocale::c().formattedDataSize(static_cast<qint64>(v_sectors * 512u), 1, QLocale::DataSizeIecFormat);
}

// The text for a polkit refusal. It is used both when the bus client reports refused() and when a
// disk call returns ZV_DISK_ERR_NOT_AUTHORIZED.
QString not_authorized_text()
{
    return Cli::tr("The disk service does not let you do this: polkit refused it. Ask your administrator to "
                   "allow you to use the secure disk (over ssh, run pkttyagent to answer polkit's question).");
}

// The text for a service that turned the request away at once because too many authorizations were
// waiting. bus_verdict pairs it with CLI_EXIT_DISK_UNREACHABLE, not with a separate exit status.
QString service_busy_text()
{
    return Cli::tr("The disk service is busy: too many requests are waiting for authorization, so it refused this "
                   "one at once. Nothing was sent to the disk. Please finish or cancel the authorization requests "
                   "that are waiting, then try again.");
}

// The text names the file that ZVSecurityDisk::catalogue_file() reports, so the user sees which
// path is missing.
QString no_catalogue_text()
{
    return Cli::tr("The command catalogue %1 cannot be read: the program is not installed completely. Nothing was "
                   "sent to the disk. Please reinstall zvsecurity.")
        .arg(ZVSecurityDisk::catalogue_file());
}

QString disk_in_use_text()
{
    return Cli::tr("The disk is in use: a file system on it is still open. Close the files and programs that "
                   "use it and try again.");
}

// v_reason is the reason that disk_service_reachable filled in. It is shown in the parentheses as
// it was given.
QString service_unreachable_text(const QString &v_reason)
{
    return Cli::tr("The disk service zvsecurity-dbus is not reachable on the system bus (%1). Please start it, "
                   "or ask your administrator.")
        .arg(v_reason);
}

/* What is wrong with the input for v_what; v_hint says what to use when
 * there is no terminal to ask on. */
QString input_problem(int v_status, const QString &v_what, const QString &v_hint)
{
    // Only INPUT_NO_TERMINAL adds v_hint, because only then can another way of giving the input
    // help. INPUT_OK and any unknown code give an empty string.
    switch (v_status) {
    case INPUT_NO_TERMINAL:
        return Cli::tr("There is no terminal to ask for %1 on.").arg(v_what) + QLatin1Char(' ') + v_hint;
    case INPUT_READ_FAILED:
        return Cli::tr("Could not read %1.").arg(v_what);
    case INPUT_EMPTY:
        return Cli::tr("No %1 was given.").arg(v_what);
    case INPUT_NOT_UTF8:
        return Cli::tr("Refused %1: it is not valid UTF-8 text, or it holds a zero byte. Nothing was sent.")
            .arg(v_what);
    case INPUT_TOO_LONG:
        return Cli::tr("Refused %1: it is too long.").arg(v_what);
    default:
        return QString();
    }
}

} // namespace

CliCommands::CliCommands(const CliOptions &v_options, CliReport &v_report) : options_(v_options), report_(v_report)
{
}

// Dispatches the parsed command. set-password and reset share set_up and differ only in its flag.
// CLI_COMMAND_NONE skips the catalogue check and falls through to the usage text.
int CliCommands::run()
{
    // Without the catalogue no command can be built, and every disk would
    // look absent: said as it is, before anything is sent.
    if (options_.command != CLI_COMMAND_NONE && !ZVSecurityDisk::catalogue_readable())
        return report_.finish(CLI_EXIT_DISK_UNREACHABLE, no_catalogue_text());
    switch (options_.command) {
    case CLI_COMMAND_LIST:
        return list();
    case CLI_COMMAND_STATUS:
        return status();
    case CLI_COMMAND_PROMPT:
        return prompt();
    case CLI_COMMAND_UNLOCK:
        return unlock();
    case CLI_COMMAND_SET_PASSWORD:
        return set_up(false);
    case CLI_COMMAND_RESET:
        return set_up(true);
    case CLI_COMMAND_FORMAT:
        return format();
    case CLI_COMMAND_NONE:
        break;
    }
    return report_.finish(CLI_EXIT_USAGE, cli_usage());
}

// Builds the JSON form of one disk. size_bytes is sectors times 512, and "locked" is the inverse
// of the model's unlocked flag. list, choose and report_chosen_disk all use it, so their JSON keys
// always match.
QJsonObject CliCommands::disk_object(const SecureDiskInfo &v_disk) const
{
    QJsonObject disk;
    disk.insert(QStringLiteral("device"), v_disk.device);
    disk.insert(QStringLiteral("serial"), v_disk.serial);
    disk.insert(QStringLiteral("sectors"), static_cast<qint64>(v_disk.sectors));
    disk.insert(QStringLiteral("size_bytes"), static_cast<qint64>(v_disk.sectors * 512u));
    disk.insert(QStringLiteral("password_set"), v_disk.password_set);
    disk.insert(QStringLiteral("locked"), !v_disk.unlocked);
    disk.insert(QStringLiteral("tries_left"), v_disk.tries_left);
    return disk;
}

// Builds the one-line text form of a disk, for example "/dev/sdb  serial X1  1.0 MiB  password
// set, locked, tries left: 3". tries_left goes through a second arg() because it is an int, not a
// string.
QString CliCommands::disk_line(const SecureDiskInfo &v_disk) const
{
    const QString password = v_disk.password_set ? Cli::tr("password set") : Cli::tr("no password");
    const QString state = v_disk.unlocked ? Cli::tr("unlocked") : Cli::tr("locked");
    return Cli::tr("%1  serial %2  %3  %4, %5, tries left: %6")
        .arg(v_disk.device, v_disk.serial, size_text(v_disk.sectors), password, state)
        .arg(v_disk.tries_left);
}

// Explains a failure by what the bus reports, in a fixed order: a polkit refusal first, then a
// busy service, then an unreachable service. *v_message is overwritten only when one of these
// matches. Otherwise the caller's message stays and v_otherwise is returned, so callers set their
// own message before calling.
int CliCommands::bus_verdict(int v_otherwise, QString *v_message)
{
    if (DbusInterface::GetInstance()->refused()) {
        *v_message = not_authorized_text();
        return CLI_EXIT_NOT_AUTHORIZED;
    }
    if (DbusInterface::GetInstance()->busy()) {
        *v_message = service_busy_text();
        return CLI_EXIT_DISK_UNREACHABLE;
    }
    QString reason;
    if (!disk_service_reachable(&reason)) {
        *v_message = service_unreachable_text(reason);
        return CLI_EXIT_SERVICE_UNREACHABLE;
    }
    return v_otherwise;
}

// Each listed disk goes both into the "disks" array and into a text line. An empty list is not a
// success: it ends with CLI_EXIT_NO_DISK, unless bus_verdict finds a cause on the bus.
int CliCommands::list()
{
    QList<SecureDiskInfo> disks;
    ZVSecurityDisk::GetInstance()->list_secure_disks(disks);
    QJsonArray array;
    for (const SecureDiskInfo &disk : disks) {
        array.append(disk_object(disk));
        report_.say(disk_line(disk));
    }
    report_.set(QStringLiteral("disks"), array);
    if (!disks.isEmpty())
        return report_.finish(CLI_EXIT_OK);
    QString message = Cli::tr("No secure disk was found.");
    const int status = bus_verdict(CLI_EXIT_NO_DISK, &message);
    return report_.finish(status, message);
}

// Picks the disk the command works on, from options_.disk, which may be empty. It returns
// CLI_EXIT_OK without finishing the report; every other outcome finishes it. So the callers go on
// only on CLI_EXIT_OK and otherwise return the status as it is.
int CliCommands::choose()
{
    ZVSecurityDisk *disk = ZVSecurityDisk::GetInstance();
    disk->set_drive(options_.disk);
    const int result = disk->init();
    if (result == ZV_DISK_OK)
        return CLI_EXIT_OK;
    QString message;
    int status = CLI_EXIT_DISK_UNREACHABLE;
    // With several candidates, every secure disk is listed so the user can pick one. The example
    // command takes the first disk's serial, or nothing when the list is empty. This case skips
    // bus_verdict because the bus did answer.
    if (result == ZV_DISK_ERR_SEVERAL_DISKS) {
        QList<SecureDiskInfo> disks;
        disk->list_secure_disks(disks);
        QJsonArray array;
        for (const SecureDiskInfo &listed : disks) {
            array.append(disk_object(listed));
            report_.say(disk_line(listed));
        }
        report_.set(QStringLiteral("disks"), array);
        return report_.finish(CLI_EXIT_SEVERAL_DISKS,
                              Cli::tr("There are several locked secure disks: name one by its device path or its "
                                      "serial number, for example: zvsecurity-cli %1 %2")
                                  .arg(options_.command_name, disks.isEmpty() ? QString() : disks.first().serial));
    }
    if (result == ZV_DISK_ERR_NO_DISK) {
        message = options_.disk.isEmpty()
                      ? Cli::tr("No locked secure disk was found (zvsecurity-cli list shows every secure disk).")
                      // Not repeated: a password typed in the wrong place lands here.
                      : Cli::tr("No locked secure disk has the device path or serial number given "
                                "(zvsecurity-cli list shows every secure disk).");
        status = CLI_EXIT_NO_DISK;
    } else {
        message = Cli::tr("The disk could not be reached; nothing was changed.");
    }
    status = bus_verdict(status, &message);
    return report_.finish(status, message);
}

// Looks up the model's chosen device among the listed disks by device path, then reports that disk
// as JSON and as labelled lines. If the chosen device is not in the list, nothing is reported.
void CliCommands::report_chosen_disk()
{
    ZVSecurityDisk *disk = ZVSecurityDisk::GetInstance();
    const QString chosen = QString::fromUtf8(disk->get_disk_name());
    QList<SecureDiskInfo> disks;
    disk->list_secure_disks(disks);
    for (const SecureDiskInfo &listed : disks) {
        if (listed.device != chosen)
            continue;
        report_.set(QStringLiteral("disk"), disk_object(listed));
        report_.say(Cli::tr("Device:        %1").arg(listed.device));
        report_.say(Cli::tr("Serial number: %1").arg(listed.serial));
        report_.say(Cli::tr("Size:          %1 (%2 sectors)").arg(size_text(listed.sectors)).arg(listed.sectors));
        report_.say(Cli::tr("Password:      %1").arg(listed.password_set ? Cli::tr("set") : Cli::tr("not set")));
        report_.say(Cli::tr("State:         %1").arg(listed.unlocked ? Cli::tr("unlocked") : Cli::tr("locked")));
        report_.say(Cli::tr("Tries left:    %1").arg(listed.tries_left));
        return;
    }
}

// The state is preset to -1 so that a value the disk did not fill stays recognisable. Here the
// call's success decides the outcome: the printed fields come from the disk list through
// report_chosen_disk.
int CliCommands::status()
{
    int status = choose();
    if (status != CLI_EXIT_OK)
        return status;
    PasswordStatus state;
    state.password_set = -1;
    state.error_times = -1;
    if (ZVSecurityDisk::GetInstance()->get_password_status(&state) != ZV_DISK_OK) {
        QString message = Cli::tr("The disk could not be reached; nothing was changed.");
        status = bus_verdict(CLI_EXIT_DISK_UNREACHABLE, &message);
        return report_.finish(status, message);
    }
    report_chosen_disk();
    return report_.finish(CLI_EXIT_OK);
}

// Reads the disk's password prompt and reports it under "prompt", together with the chosen
// device's name. A failed read is explained through bus_verdict.
int CliCommands::prompt()
{
    int status = choose();
    if (status != CLI_EXIT_OK)
        return status;
    QString text;
    if (ZVSecurityDisk::GetInstance()->get_password_prompt(text) != ZV_DISK_OK) {
        QString message = Cli::tr("The password prompt could not be read from the disk.");
        status = bus_verdict(CLI_EXIT_DISK_UNREACHABLE, &message);
        return report_.finish(status, message);
    }
    report_.set(QStringLiteral("device"), QString::fromUtf8(ZVSecurityDisk::GetInstance()->get_disk_name()));
    report_.set(QStringLiteral("prompt"), text);
    report_.say(text);
    return report_.finish(CLI_EXIT_OK);
}

// The password comes from stdin (fd 0), from the fd given with --password-fd, or from a hidden
// terminal question. The raw line buffer is wiped with forget_secret before any check, whatever
// the read returned. v_twice asks a second time only on a terminal: a piped or fd source gives one
// line.
int CliCommands::read_password(bool v_twice, QString *v_password)
{
    const QString what = Cli::tr("the password");
    QByteArray line;
    int input = INPUT_OK;
    if (options_.secret_source == CLI_SECRET_STDIN)
        input = read_line_from_fd(0, &line, v_password);
    else if (options_.secret_source == CLI_SECRET_FD)
        input = read_line_from_fd(options_.secret_fd, &line, v_password);
    else
        input = ask_terminal(v_twice ? Cli::tr("New password: ") : Cli::tr("Password: "), true, v_password);
    forget_secret(&line);
    const QString hint = Cli::tr("Use --password-stdin or --password-fd.");
    if (input != INPUT_OK)
        return report_.finish(CLI_EXIT_USAGE, input_problem(input, what, hint));
    if (v_password->isEmpty())
        return report_.finish(CLI_EXIT_USAGE, Cli::tr("The password is empty."));
    if (v_twice && options_.secret_source == CLI_SECRET_TERMINAL) {
        QString again;
        input = ask_terminal(Cli::tr("The new password again: "), true, &again);
        // The comparison is made before the second copy is wiped, so that copy never outlives this
        // block.
        const bool same = input == INPUT_OK && again == *v_password;
        forget_secret(&again);
        if (input != INPUT_OK)
            return report_.finish(CLI_EXIT_USAGE, input_problem(input, what, hint));
        if (!same)
            return report_.finish(CLI_EXIT_USAGE, Cli::tr("The password is not the same twice."));
    }
    return CLI_EXIT_OK;
}

// A prompt from --prompt is used as given; otherwise it is asked on the terminal without hiding
// the input. Both paths pass through prompt_follows_rule, so the prompt is checked the same way
// whatever its source.
int CliCommands::read_prompt(QString *v_prompt)
{
    if (options_.prompt_given) {
        *v_prompt = options_.prompt;
    } else {
        const int input = ask_terminal(Cli::tr("Password prompt (a hint that is shown before a login): "), false,
                                       v_prompt);
        if (input != INPUT_OK)
            return report_.finish(CLI_EXIT_USAGE,
                                  input_problem(input, Cli::tr("the password prompt"), Cli::tr("Use --prompt TEXT.")));
    }
    // The set-password page's rule: what one program sets, the other shows.
    if (!prompt_follows_rule(*v_prompt))
        return report_.finish(CLI_EXIT_USAGE, Cli::tr("Refused the password prompt: it may hold at most %1 "
                                                      "characters, and no control characters. Nothing was sent.")
                                                  .arg(ZV_PROMPT_MAX_CHARS));
    return CLI_EXIT_OK;
}

// Order: choose the disk, record its device, read the password, verify it, then wipe the password
// at once so that no branch below holds it.
int CliCommands::unlock()
{
    int status = choose();
    if (status != CLI_EXIT_OK)
        return status;
    ZVSecurityDisk *disk = ZVSecurityDisk::GetInstance();
    report_.set(QStringLiteral("device"), QString::fromUtf8(disk->get_disk_name()));
    QString password;
    status = read_password(false, &password);
    if (status != CLI_EXIT_OK)
        return status;
    const int result = disk->verify_password(password);
    forget_secret(&password);
    QString message;
    switch (result) {
    case ZV_DISK_OK:
        // After a right password the disk restarts. The wait gives it until
        // ZV_UNLOCKED_BACK_TIMEOUT_MS to come back unlocked. Either way the exit is CLI_EXIT_OK;
        // only the message and the formatted check differ.
        if (disk->wait_for_disk(true, ZV_UNLOCKED_BACK_TIMEOUT_MS) == 0) {
            // The name is read again after the wait and set over the one recorded before, so the
            // report shows the device as it came back.
            const QString device = QString::fromUtf8(disk->get_disk_name());
            report_.set(QStringLiteral("device"), device);
            report_formatted();
            return report_.finish(CLI_EXIT_OK, Cli::tr("The disk is unlocked: %1").arg(device));
        }
        return report_.finish(CLI_EXIT_OK, Cli::tr("The disk is unlocked; it has not come back on the bus yet."));
    case ZV_DISK_ERR_VERIFY: {
        // error_times stays -1 if the status cannot be read, and then the message gives no count.
        // A count of 0 means the disk has cleared its data, so the user is sent to set-password.
        PasswordStatus state;
        state.password_set = -1;
        state.error_times = -1;
        disk->get_password_status(&state);
        report_.set(QStringLiteral("tries_left"), state.error_times);
        if (state.error_times == 0)
            message = Cli::tr("The password is wrong. No tries are left: the disk has cleared its data. Set a new "
                              "password with zvsecurity-cli set-password.");
        else if (state.error_times > 0)
            message = Cli::tr("The password is wrong. Tries left: %1.").arg(state.error_times);
        else
            message = Cli::tr("The password is wrong.");
        return report_.finish(CLI_EXIT_WRONG_PASSWORD, message);
    }
    case ZV_DISK_ERR_NOT_AUTHORIZED:
        return report_.finish(CLI_EXIT_NOT_AUTHORIZED, not_authorized_text());
    case ZV_DISK_ERR_NO_CATALOGUE:
        return report_.finish(CLI_EXIT_DISK_UNREACHABLE, no_catalogue_text());
    case ZV_DISK_ERR_PASSWORD_TOO_LONG:
        return report_.finish(CLI_EXIT_USAGE,
                              Cli::tr("The password is too long for the disk: it keeps at most %1 bytes. Nothing "
                                      "was sent.")
                                  .arg(ZVSecurityDisk::password_field_length()));
    case ZV_DISK_ERR_IN_USE:
        return report_.finish(CLI_EXIT_DISK_UNREACHABLE, Cli::tr("The password is right, but the disk was not "
                                                                 "restarted.") +
                                                             QLatin1Char(' ') + disk_in_use_text());
    case ZV_DISK_ERR_RESTART:
        return report_.finish(CLI_EXIT_DISK_UNREACHABLE,
                              Cli::tr("The password is right, but the disk could not be restarted. Please unplug "
                                      "the disk and plug it in again."));
    case ZV_DISK_ERR_NO_ANSWER: {
        // Sent, but not answered: the disk may have counted the try.
        PasswordStatus state;
        state.password_set = -1;
        state.error_times = -1;
        disk->get_password_status(&state);
        message = Cli::tr("The disk did not answer in time, so it is not known whether it took the password.");
        // A tries count is added only when the status call filled it in, that is, 0 or more.
        if (state.error_times >= 0) {
            report_.set(QStringLiteral("tries_left"), state.error_times);
            message += QLatin1Char(' ') + Cli::tr("It now shows %1 tries left.").arg(state.error_times);
        }
        return report_.finish(CLI_EXIT_DISK_UNREACHABLE, message);
    }
    // For any other result, bus_verdict may replace the generic message with a bus cause.
    default:
        message = Cli::tr("The disk could not be reached; nothing was changed.");
        status = bus_verdict(CLI_EXIT_DISK_UNREACHABLE, &message);
        return report_.finish(status, message);
    }
}

// Runs inline on each step the chain starts, through the DirectConnection made in set_up and
// format. Any step past the password one means the password was taken, so a failure after it has
// changed the disk. attempt > 1 on the wait step marks the wait that comes after formatting.
void CliCommands::step_started(int step, int attempt)
{
    // The chain goes on past its first step only once the password is set.
    if (step != FORMAT_STEP_PASSWORD)
        disk_changed_ = true;
    switch (step) {
    case FORMAT_STEP_PASSWORD:
        report_.progress(Cli::tr("Setting the password..."));
        break;
    case FORMAT_STEP_PROMPT:
        report_.progress(Cli::tr("Writing the password prompt..."));
        break;
    case FORMAT_STEP_UNLOCK:
        report_.progress(Cli::tr("Unlocking the disk..."));
        break;
    case FORMAT_STEP_WAIT_DISK:
        report_.progress(attempt > 1 ? Cli::tr("Waiting for the formatted disk...")
                                     : Cli::tr("Waiting for the disk to come back..."));
        break;
    case FORMAT_STEP_FORMAT:
        report_.progress(Cli::tr("Formatting the disk..."));
        break;
    case FORMAT_STEP_UNLOCK_AGAIN:
        report_.progress(Cli::tr("Unlocking the formatted disk..."));
        break;
    default:
        break;
    }
}

// Order: choose the disk, read its password state, refuse a mismatched command, ask the licence or
// wipe question, read and check the password, read the prompt, and only then run the chain.
int CliCommands::set_up(bool v_reset)
{
    int status = choose();
    if (status != CLI_EXIT_OK)
        return status;
    ZVSecurityDisk *disk = ZVSecurityDisk::GetInstance();
    PasswordStatus state;
    state.password_set = -1;
    state.error_times = -1;
    if (disk->get_password_status(&state) != ZV_DISK_OK) {
        QString message = Cli::tr("The disk could not be reached; nothing was changed.");
        status = bus_verdict(CLI_EXIT_DISK_UNREACHABLE, &message);
        return report_.finish(status, message);
    }
    report_chosen_disk();
    const QString device = QString::fromUtf8(disk->get_disk_name());
    // set-password is refused for a disk that has a password with tries left. A disk at 0 tries,
    // whose data has been cleared, may get a new password without reset.
    if (!v_reset && state.password_set != 0 && state.error_times != 0)
        return report_.finish(CLI_EXIT_USAGE,
                              Cli::tr("The disk %1 already has a password: unlock it, or replace a forgotten "
                                      "password with zvsecurity-cli reset (which wipes the disk).")
                                  .arg(device));
    // reset is refused only for a disk that reports no password at all.
    if (v_reset && state.password_set == 0)
        return report_.finish(CLI_EXIT_USAGE,
                              Cli::tr("The disk %1 has no password yet: set one with zvsecurity-cli set-password.")
                                  .arg(device));

    // The questions come before the password: nothing is read that would
    // not be used.
    if (!v_reset && state.password_set == 0 && !options_.accept_licence) {
        // The licence is asked only on a first set-password, not on reset or on a disk whose tries
        // ran out. The answer counts when, trimmed, it is "yes" or the translated yes. Any read
        // failure other than a missing terminal counts as a decline.
        QFile licence(QStringLiteral(":/cli/licence.txt"));
        licence.open(QIODevice::ReadOnly);
        QString answer;
        const int input = ask_terminal(QString::fromUtf8(licence.readAll()) + QStringLiteral("\n") +
                                           Cli::tr("Type yes to accept the licence agreement: "),
                                       false, &answer);
        if (input == INPUT_NO_TERMINAL)
            return report_.finish(CLI_EXIT_USAGE, Cli::tr("The licence agreement must be accepted: run on a "
                                                          "terminal, or give --accept-licence."));
        if (input != INPUT_OK || (answer.trimmed() != QLatin1String("yes") && answer.trimmed() != Cli::tr("yes")))
            return report_.finish(CLI_EXIT_DECLINED,
                                  Cli::tr("The licence agreement was not accepted; nothing was changed."));
    }
    // A reset wipes the disk, so the serial number must be confirmed first, unless --yes-wipe-data
    // was given.
    if (v_reset && (status = confirm_wipe(device)) != CLI_EXIT_OK)
        return status;

    QString password;
    status = read_password(true, &password);
    if (status != CLI_EXIT_OK)
        return status;
    QString prompt;
    // The catalogue is checked again here, after the questions and before anything is sent.
    if (!ZVSecurityDisk::catalogue_readable()) {
        status = report_.finish(CLI_EXIT_DISK_UNREACHABLE, no_catalogue_text());
    } else if (!IsMatchRegX(password)) {
        status = report_.finish(CLI_EXIT_USAGE,
                                Cli::tr("Invalid password. Passwords must contain letters and numbers, and must be "
                                        "between 8 and 16 characters that a keyboard types without an input "
                                        "method (the login field takes no Chinese, Japanese or Korean "
                                        "characters)."));
    } else if (!ZVSecurityDisk::password_fits(password)) {
        // A password can pass the character rule and still be too long in bytes for the disk's
        // field, since non-ASCII characters take several bytes.
        status = report_.finish(CLI_EXIT_USAGE,
                                Cli::tr("The password is too long for the disk: it keeps at most %1 bytes, and a "
                                        "character outside A-Z, a-z and 0-9 takes two to four of them. Please "
                                        "choose a shorter password.")
                                    .arg(ZVSecurityDisk::password_field_length()));
    } else if ((status = read_prompt(&prompt)) == CLI_EXIT_OK && prompt.contains(password, Qt::CaseSensitive)) {
        // read_prompt has already finished the report if it failed, and status holds its code.
        // This branch adds only the check that the prompt does not reveal the password.
        status = report_.finish(CLI_EXIT_USAGE, Cli::tr("The password prompt contains the password."));
    }
    // Every refusal after the password was read wipes it before returning.
    if (status != CLI_EXIT_OK) {
        forget_secret(&password);
        return status;
    }

    SetupChain chain;
    // DirectConnection makes step_started run before the chain moves on, so disk_changed_ is
    // current when run returns.
    connect(&chain, &SetupChain::stepStarted, this, &CliCommands::step_started, Qt::DirectConnection);
    disk->set_watchdog(false);
    // The chain gets the password and prompt, and the password is wiped as soon as run returns.
    const int result = chain.run(password, prompt);
    forget_secret(&password);
    if (result == ZV_DISK_OK) {
        // The device name is read again because the disk has been re-enumerated during the set-up.
        const QString now = QString::fromUtf8(disk->get_disk_name());
        report_.set(QStringLiteral("device"), now);
        return report_.finish(CLI_EXIT_OK,
                              Cli::tr("The disk is ready: its password is set, it is formatted and unlocked (%1).")
                                  .arg(now));
    }
    QString message;
    // disk_changed_ is still false only if the chain failed at the password step. Then the disk is
    // as it was, and the failure is explained as a refusal or through bus_verdict.
    if (!disk_changed_) {
        // Nothing was changed: the password was not taken.
        if (result == ZV_DISK_ERR_NOT_AUTHORIZED)
            return report_.finish(CLI_EXIT_NOT_AUTHORIZED, not_authorized_text());
        message = Cli::tr("The password could not be set; nothing was changed.");
        status = bus_verdict(CLI_EXIT_DISK_UNREACHABLE, &message);
        return report_.finish(status, message);
    }
    // setup_cause puts any known reason in front of the guidance. When there is none, it returns
    // an empty string and the guidance stands alone.
    message = setup_cause(result) + Cli::tr("The new password is set, but the set-up did not finish. To finish "
                                            "it, unlock the disk with the new password (zvsecurity-cli unlock); "
                                            "if it says the disk is not formatted, run zvsecurity-cli format.");
    return report_.finish(CLI_EXIT_SETUP_FAILED, message);
}

// --yes-wipe-data skips the question. Otherwise the user must type the device's serial as found in
// the disk list. If the device is not listed, the serial stays empty and the wipe can never be
// confirmed: it ends as declined.
int CliCommands::confirm_wipe(const QString &v_device)
{
    if (options_.yes_wipe_data)
        return CLI_EXIT_OK;
    QString serial;
    QList<SecureDiskInfo> disks;
    ZVSecurityDisk::GetInstance()->list_secure_disks(disks);
    for (const SecureDiskInfo &listed : disks)
        if (listed.device == v_device)
            serial = listed.serial;
    QString answer;
    const int input = ask_terminal(Cli::tr("All data on the disk %1 will be erased and cannot be recovered. "
                                           "Type its serial number (%2) to go on: ")
                                       .arg(v_device, serial),
                                   false, &answer);
    if (input == INPUT_NO_TERMINAL)
        return report_.finish(CLI_EXIT_USAGE, Cli::tr("The wipe must be confirmed: run on a terminal and type "
                                                      "the disk's serial number, or give --yes-wipe-data."));
    if (input != INPUT_OK || serial.isEmpty() || answer.trimmed() != serial)
        return report_.finish(CLI_EXIT_DECLINED, Cli::tr("The serial number was not typed; nothing was changed."));
    return CLI_EXIT_OK;
}

// Adds "formatted" to the report and warns when the unlocked disk holds no file system. If the
// check itself fails, it reports nothing and stays silent.
void CliCommands::report_formatted()
{
    bool formatted = false;
    if (ZVSecurityDisk::GetInstance()->disk_formatted(&formatted) != ZV_DISK_OK)
        return;
    report_.set(QStringLiteral("formatted"), formatted);
    if (!formatted)
        report_.warn(Cli::tr("The disk is unlocked, but its set-up did not finish: it holds no file system. "
                                 "To finish it, run zvsecurity-cli format %1 (this wipes the disk).")
                             .arg(QString::fromUtf8(ZVSecurityDisk::GetInstance()->get_disk_name())));
}

// format works on an unlocked disk and reads no password. It runs only the chain's finish, after
// the wipe is confirmed. Only the no-disk and unreachable outcomes go through bus_verdict; a
// locked disk or several disks are answered directly.
int CliCommands::format()
{
    ZVSecurityDisk *disk = ZVSecurityDisk::GetInstance();
    const int chosen = disk->choose_unlocked_disk(options_.disk);
    QString message;
    int status = CLI_EXIT_NO_DISK;
    switch (chosen) {
    case ZV_DISK_OK:
        status = CLI_EXIT_OK;
        break;
    case ZV_DISK_ERR_LOCKED:
        return report_.finish(CLI_EXIT_USAGE, Cli::tr("The disk is locked: unlock it first with zvsecurity-cli "
                                                      "unlock. Nothing was sent."));
    case ZV_DISK_ERR_SEVERAL_DISKS:
        return report_.finish(CLI_EXIT_SEVERAL_DISKS, Cli::tr("There are several unlocked secure disks: name one "
                                                              "by its device path or its serial number."));
    case ZV_DISK_ERR_NO_DISK:
        message = Cli::tr("No unlocked secure disk was found (zvsecurity-cli list shows every secure disk).");
        break;
    default:
        message = Cli::tr("The disk could not be reached; nothing was changed.");
        status = CLI_EXIT_DISK_UNREACHABLE;
        break;
    }
    if (status != CLI_EXIT_OK)
        return report_.finish(bus_verdict(status, &message), message);
    report_chosen_disk();
    const QString device = QString::fromUtf8(disk->get_disk_name());
    if ((status = confirm_wipe(device)) != CLI_EXIT_OK)
        return status;
    SetupChain chain;
    connect(&chain, &SetupChain::stepStarted, this, &CliCommands::step_started, Qt::DirectConnection);
    // step_started still reports the finishing steps. disk_changed_ is not read on this path.
    const int result = chain.finish();
    if (result == ZV_DISK_OK) {
        const QString now = QString::fromUtf8(disk->get_disk_name());
        report_.set(QStringLiteral("device"), now);
        report_.set(QStringLiteral("formatted"), true);
        return report_.finish(CLI_EXIT_OK, Cli::tr("The disk is ready: it is formatted and unlocked (%1).").arg(now));
    }
    // Refused while a file system of it is open: nothing was written.
    if (result == ZV_DISK_ERR_IN_USE)
        return report_.finish(CLI_EXIT_SETUP_FAILED, disk_in_use_text() + QLatin1Char(' ') +
                                                         Cli::tr("Nothing was changed on the disk."));
    message = setup_cause(result) + Cli::tr("The disk is not formatted yet. Unlock it again with its password "
                                            "(zvsecurity-cli unlock), then run zvsecurity-cli format again.");
    return report_.finish(CLI_EXIT_SETUP_FAILED, message);
}

// Chooses one cause in a fixed order: polkit refusal, unreachable service, busy service, disk in
// use, failed restart. A non-empty reason gets a trailing space so it joins the sentence that
// follows.
QString CliCommands::setup_cause(int v_result)
{
    QString reason;
    if (v_result == ZV_DISK_ERR_NOT_AUTHORIZED)
        reason = not_authorized_text();
    else if (!disk_service_reachable(&reason))
        reason = service_unreachable_text(reason);
    else if (v_result == ZV_DISK_ERR_SERVICE_BUSY)
        reason = service_busy_text();
    else if (v_result == ZV_DISK_ERR_IN_USE)
        reason = disk_in_use_text();
    else if (v_result == ZV_DISK_ERR_RESTART)
        reason = Cli::tr("The disk took the password but could not be restarted.");
    return reason.isEmpty() ? reason : reason + QLatin1Char(' ');
}
