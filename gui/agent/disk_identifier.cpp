/*
 * The identify worker: the object lives on its own thread, so a queued
 * call of identify runs there and blocks nobody but it.
 */
#include "disk_identifier.h"

DiskIdentifier::DiskIdentifier()
{
    qRegisterMetaType<SecureDiskInfo>();
    thread_.setObjectName(QStringLiteral("identify"));
    moveToThread(&thread_);
    thread_.start();
}

DiskIdentifier::~DiskIdentifier()
{
    thread_.quit();
    thread_.wait();
}

void DiskIdentifier::identify(const QString &v_object, quint64 v_arrival, const QString &v_device)
{
    SecureDiskInfo disk = SecureDiskInfo();
    const int code = ZVSecurityDisk::GetInstance()->identify_disk(v_device.toUtf8().constData(), &disk);
    emit identified(v_object, v_arrival, code, disk);
}
