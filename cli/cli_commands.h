/*
 * The commands of zvsecurity-cli, each on the disk the user named (or the
 * only one), through the same disk model, set-up chain and service as the
 * desktop program.
 */
#ifndef CLI_COMMANDS_H
#define CLI_COMMANDS_H

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "cli_options.h"
#include "cli_report.h"

struct SecureDiskInfo;

class CliCommands : public QObject
{
    Q_OBJECT

public:
    CliCommands(const CliOptions &v_options, CliReport &v_report);

    /* Runs the command of the options: a CLI_EXIT_E status. */
    int run();

private slots:
    /* One progress line per step of the set-up. */
    void step_started(int step, int attempt);

private:
    int list();
    int status();
    int prompt();
    int unlock();
    /* set-password (v_reset false) and reset. */
    int set_up(bool v_reset);
    /* Finishes a stopped set-up: formats the unlocked disk. */
    int format();
    /* The wipe of the disk at v_device confirmed: --yes-wipe-data, or its
     * serial number typed. CLI_EXIT_OK or a refusal already reported. */
    int confirm_wipe(const QString &v_device);
    /* After an unlock: whether the disk holds a file system, told in the
     * answer ("formatted") and, when not, on standard error. */
    void report_formatted();
    /* Why a set-up (or its finishing) stopped, followed by a blank; empty
     * when no cause is known beyond the step. */
    QString setup_cause(int v_result);

    /**
     * Chooses the disk named on the command line, or the only one; with
     * several and none named, lists them.
     * @return CLI_EXIT_OK once chosen, else the status to end with
     */
    int choose();
    /* After a failed operation: polkit's refusal, an unreachable service,
     * else v_otherwise; v_message receives what to tell. */
    int bus_verdict(int v_otherwise, QString *v_message);
    /* The password of unlock, or the new one of set-password and reset
     * (v_twice: asked twice on the terminal). CLI_EXIT_OK or a failure
     * already reported. */
    int read_password(bool v_twice, QString *v_password);
    /* The prompt of set-password and reset: the option's, or asked. */
    int read_prompt(QString *v_prompt);
    /* The chosen disk as listed, for the answer. */
    void report_chosen_disk();
    QJsonObject disk_object(const SecureDiskInfo &v_disk) const;
    QString disk_line(const SecureDiskInfo &v_disk) const;

    CliOptions options_;
    CliReport &report_;
    /* The set-up has gone past setting the password. */
    bool disk_changed_ = false;
};

#endif /* CLI_COMMANDS_H */
