/*
 * The session agent's switchboard: a whole USB disk announced by udisks2
 * is identified once; a secure disk in public status is offered in one
 * notification, whose action starts the desktop program on that disk; the
 * offer is closed when the disk leaves. Nothing polls and nothing waits on
 * a timer: the agent only reacts to the buses.
 */
#ifndef GUI_AGENT_DISK_AGENT_H
#define GUI_AGENT_DISK_AGENT_H

#include <QDBusConnection>
#include <QMap>
#include <QObject>
#include <QString>

#include "disk_identifier.h"
#include "disk_notifications.h"
#include "udisks_watch.h"

/* The program the offer starts, looked up on PATH. */
#define ZV_AGENT_PROGRAM "zvsecurity"

class DiskAgent : public QObject
{
    Q_OBJECT

public:
    DiskAgent(const QDBusConnection &v_system_bus, const QDBusConnection &v_session_bus, QObject *parent = nullptr);

    void start();

    /* What the program is started with to open on the disk: its serial
     * number, or its device path when the serial number cannot name it (empty,
     * or read as an option). */
    static QString program_argument(const SecureDiskInfo &v_disk);

signals:
    void identifyRequested(const QString &v_object, quint64 v_arrival, const QString &v_device);

private slots:
    void diskArrived(const QString &v_object, const QString &v_device);
    void diskLeft(const QString &v_object);
    void identified(const QString &v_object, quint64 v_arrival, int v_code, const SecureDiskInfo &v_disk);
    void startProgram(const QString &v_argument);

private:
    UdisksWatch watch_;
    DiskIdentifier identifier_;
    DiskNotifications notifications_;
    struct Arrival {
        quint64 number;
        QString device;
    };
    QMap<QString, Arrival> arrivals_; /* USB disks present, by udisks2 object */
    quint64 next_arrival_ = 1;
};

#endif /* GUI_AGENT_DISK_AGENT_H */
