/*
 * The verification of one login.
 */
#include "verifypasswordthread.h"

#include <QtGlobal>

#include "app_codes.h"
#include "service_probe.h"
#include "zvsecurity_disk.h"

VerifyPasswordThread::VerifyPasswordThread(QObject *parent) : QThread(parent) {}

void VerifyPasswordThread::set_password(const QString &v_password)
{
    password = v_password;
}

void VerifyPasswordThread::run()
{
    ZVSecurityDisk *disk = ZVSecurityDisk::GetInstance();
    PasswordStatus status;
    status.password_set = -1;
    status.error_times = -1;
    int exit_code = disk->verify_password(password);
    /* The model tells what happened; the tries are read only to show them
     * after the disk refused the password. */
    if (exit_code == ZV_DISK_ERR_VERIFY && disk->get_password_status(&status) != 0)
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
