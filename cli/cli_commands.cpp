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

/* How long unlock waits for the disk to come back unlocked, so that its
 * new device path can be told. */
const int kUnlockedBackTimeoutMs = 30000;

QString size_text(quint64 v_sectors)
{
    return QLocale::c().formattedDataSize(static_cast<qint64>(v_sectors * 512u), 1, QLocale::DataSizeIecFormat);
}

QString not_authorized_text()
{
    return Cli::tr("The disk service does not let you do this: polkit refused it. Ask your administrator to "
                   "allow you to use the secure disk (over ssh, run pkttyagent to answer polkit's question).");
}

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

int CliCommands::run()
{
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
    case CLI_COMMAND_NONE:
        break;
    }
    return report_.finish(CLI_EXIT_USAGE, cli_usage());
}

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

QString CliCommands::disk_line(const SecureDiskInfo &v_disk) const
{
    const QString password = v_disk.password_set ? Cli::tr("password set") : Cli::tr("no password");
    const QString state = v_disk.unlocked ? Cli::tr("unlocked") : Cli::tr("locked");
    return Cli::tr("%1  serial %2  %3  %4, %5, tries left: %6")
        .arg(v_disk.device, v_disk.serial, size_text(v_disk.sectors), password, state)
        .arg(v_disk.tries_left);
}

int CliCommands::bus_verdict(int v_otherwise, QString *v_message)
{
    if (DbusInterface::GetInstance()->refused()) {
        *v_message = not_authorized_text();
        return CLI_EXIT_NOT_AUTHORIZED;
    }
    QString reason;
    if (!disk_service_reachable(&reason)) {
        *v_message = service_unreachable_text(reason);
        return CLI_EXIT_SERVICE_UNREACHABLE;
    }
    return v_otherwise;
}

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

int CliCommands::choose()
{
    ZVSecurityDisk *disk = ZVSecurityDisk::GetInstance();
    disk->set_drive(options_.disk);
    const int result = disk->init();
    if (result == ZV_DISK_OK)
        return CLI_EXIT_OK;
    QString message;
    int status = CLI_EXIT_DISK_UNREACHABLE;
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
                      : Cli::tr("No locked secure disk has the device path or serial number %1 "
                                "(zvsecurity-cli list shows every secure disk).")
                            .arg(options_.disk);
        status = CLI_EXIT_NO_DISK;
    } else {
        message = Cli::tr("The disk could not be reached; nothing was changed.");
    }
    status = bus_verdict(status, &message);
    return report_.finish(status, message);
}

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
        const bool same = input == INPUT_OK && again == *v_password;
        forget_secret(&again);
        if (input != INPUT_OK)
            return report_.finish(CLI_EXIT_USAGE, input_problem(input, what, hint));
        if (!same)
            return report_.finish(CLI_EXIT_USAGE, Cli::tr("The password is not the same twice."));
    }
    return CLI_EXIT_OK;
}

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
    if (v_prompt->trimmed().isEmpty())
        return report_.finish(CLI_EXIT_USAGE, Cli::tr("A password prompt is required."));
    if (v_prompt->toUtf8().size() > ZV_PROMPT_MAX_BYTES)
        return report_.finish(CLI_EXIT_USAGE,
                              Cli::tr("The password prompt is too long: the disk keeps at most %1 bytes of it.")
                                  .arg(ZV_PROMPT_MAX_BYTES));
    return CLI_EXIT_OK;
}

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
        if (disk->wait_for_disk(true, kUnlockedBackTimeoutMs) == 0) {
            const QString device = QString::fromUtf8(disk->get_disk_name());
            report_.set(QStringLiteral("device"), device);
            return report_.finish(CLI_EXIT_OK, Cli::tr("The disk is unlocked: %1").arg(device));
        }
        return report_.finish(CLI_EXIT_OK, Cli::tr("The disk is unlocked; it has not come back on the bus yet."));
    case ZV_DISK_ERR_VERIFY: {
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
    case ZV_DISK_ERR_PASSWORD_TOO_LONG:
        return report_.finish(CLI_EXIT_USAGE,
                              Cli::tr("The password is too long for the disk: it keeps at most %1 bytes. Nothing "
                                      "was sent.")
                                  .arg(ZVSecurityDisk::password_field_length()));
    case ZV_DISK_ERR_RESTART:
        return report_.finish(CLI_EXIT_DISK_UNREACHABLE,
                              Cli::tr("The password is right, but the disk could not be restarted. Please unplug "
                                      "the disk and plug it in again."));
    default:
        message = Cli::tr("The disk could not be reached; nothing was changed.");
        status = bus_verdict(CLI_EXIT_DISK_UNREACHABLE, &message);
        return report_.finish(status, message);
    }
}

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
    if (!v_reset && state.password_set != 0 && state.error_times != 0)
        return report_.finish(CLI_EXIT_USAGE,
                              Cli::tr("The disk %1 already has a password: unlock it, or replace a forgotten "
                                      "password with zvsecurity-cli reset (which wipes the disk).")
                                  .arg(device));
    if (v_reset && state.password_set == 0)
        return report_.finish(CLI_EXIT_USAGE,
                              Cli::tr("The disk %1 has no password yet: set one with zvsecurity-cli set-password.")
                                  .arg(device));

    // The questions come before the password: nothing is read that would
    // not be used.
    if (!v_reset && state.password_set == 0 && !options_.accept_licence) {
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
    if (v_reset && !options_.yes_wipe_data) {
        QString serial;
        QList<SecureDiskInfo> disks;
        disk->list_secure_disks(disks);
        for (const SecureDiskInfo &listed : disks)
            if (listed.device == device)
                serial = listed.serial;
        QString answer;
        const int input = ask_terminal(Cli::tr("All data on the disk %1 will be erased and cannot be recovered. "
                                               "Type its serial number (%2) to go on: ")
                                           .arg(device, serial),
                                       false, &answer);
        if (input == INPUT_NO_TERMINAL)
            return report_.finish(CLI_EXIT_USAGE, Cli::tr("The wipe must be confirmed: run on a terminal and type "
                                                          "the disk's serial number, or give --yes-wipe-data."));
        if (input != INPUT_OK || serial.isEmpty() || answer.trimmed() != serial)
            return report_.finish(CLI_EXIT_DECLINED, Cli::tr("The serial number was not typed; nothing was changed."));
    }

    QString password;
    status = read_password(true, &password);
    if (status != CLI_EXIT_OK)
        return status;
    QString prompt;
    if (!IsMatchRegX(password)) {
        status = report_.finish(CLI_EXIT_USAGE,
                                Cli::tr("Invalid password. Passwords must contain letters and numbers, and must be "
                                        "between 8 and 16 characters."));
    } else if (!ZVSecurityDisk::password_fits(password)) {
        status = report_.finish(CLI_EXIT_USAGE,
                                Cli::tr("The password is too long for the disk: it keeps at most %1 bytes, and a "
                                        "character outside A-Z, a-z and 0-9 takes two to four of them. Please "
                                        "choose a shorter password.")
                                    .arg(ZVSecurityDisk::password_field_length()));
    } else if ((status = read_prompt(&prompt)) == CLI_EXIT_OK && prompt.contains(password, Qt::CaseSensitive)) {
        status = report_.finish(CLI_EXIT_USAGE, Cli::tr("The password prompt contains the password."));
    }
    if (status != CLI_EXIT_OK) {
        forget_secret(&password);
        return status;
    }

    SetupChain chain;
    connect(&chain, &SetupChain::stepStarted, this, &CliCommands::step_started, Qt::DirectConnection);
    disk->set_watchdog(false);
    const int result = chain.run(password, prompt);
    forget_secret(&password);
    if (result == ZV_DISK_OK) {
        const QString now = QString::fromUtf8(disk->get_disk_name());
        report_.set(QStringLiteral("device"), now);
        return report_.finish(CLI_EXIT_OK,
                              Cli::tr("The disk is ready: its password is set, it is formatted and unlocked (%1).")
                                  .arg(now));
    }
    QString message;
    if (!disk_changed_) {
        // Nothing was changed: the password was not taken.
        if (result == ZV_DISK_ERR_NOT_AUTHORIZED)
            return report_.finish(CLI_EXIT_NOT_AUTHORIZED, not_authorized_text());
        message = Cli::tr("The password could not be set; nothing was changed.");
        status = bus_verdict(CLI_EXIT_DISK_UNREACHABLE, &message);
        return report_.finish(status, message);
    }
    QString reason;
    if (result == ZV_DISK_ERR_NOT_AUTHORIZED)
        reason = not_authorized_text();
    else if (!disk_service_reachable(&reason))
        reason = service_unreachable_text(reason);
    else if (result == ZV_DISK_ERR_RESTART)
        reason = Cli::tr("The disk took the password but could not be restarted.");
    message = Cli::tr("The set-up stopped after the new password was set: the disk is not ready. Please unplug "
                      "it, plug it in again and run zvsecurity-cli reset.");
    if (!reason.isEmpty())
        message = reason + QStringLiteral(" ") + message;
    return report_.finish(CLI_EXIT_SETUP_FAILED, message);
}
