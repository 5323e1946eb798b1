/*
 * The verification of one login.
 */
#include "verifypasswordthread.h"

#include <QtGlobal>

#include "app_codes.h"
#include "secret_memory.h"
#include "service_probe.h"
#include "zvsecurity_disk.h"

VerifyPasswordThread::VerifyPasswordThread(QObject *parent) : QThread(parent) {}

void VerifyPasswordThread::set_password(const QString &v_password)
{
    /* A copy of its own, not shared with the login field's text: it is
     * zeroed once the login has run. */
    forget_secret(&password);
    password = QString(v_password.constData(), v_password.size());
}

void VerifyPasswordThread::run()
{
    ZVSecurityDisk *disk = ZVSecurityDisk::GetInstance();
    PasswordStatus status;
    status.password_set = -1;
    status.error_times = -1;
    int exit_code = disk->verify_password(password);
    forget_secret(&password);
    /* An unlocked disk without a file system: its set-up stopped after the
     * password was set, and the user is offered to finish it. */
    bool formatted = true;
    if (exit_code == ZV_DISK_OK && disk->wait_for_disk(true, ZV_UNLOCKED_BACK_TIMEOUT_MS) == 0 &&
        disk->disk_formatted(&formatted) == ZV_DISK_OK && !formatted)
        exit_code = ZV_APP_SETUP_UNFINISHED;
    /* The model tells what happened; the tries are read only to show them
     * after the disk refused the password, or when it did not answer (it
     * may have counted the try). */
    if ((exit_code == ZV_DISK_ERR_VERIFY || exit_code == ZV_DISK_ERR_NO_ANSWER) &&
        disk->get_password_status(&status) != 0)
        status.error_times = -1;
    QString reason;
    const bool unexplained = exit_code == ZV_DISK_ERR_UNREACHABLE ||
                             (exit_code == ZV_DISK_ERR_VERIFY && status.error_times < 0);
    if (unexplained && !disk_service_reachable(&reason)) {
        qCritical("disk service unreachable: %s", qUtf8Printable(reason));
        exit_code = ZV_APP_SERVICE_UNREACHABLE;
    }
    emit resultReady(exit_code, status.error_times);
}
