/*
 * The agent's decisions, and the log line of each.
 */
#include "disk_agent.h"

#include <QDebug>
#include <QProcess>

// The identify request and its answer cross threads over queued connections. identify runs on the
// identifier's own thread, and identified comes back on this object's thread, where arrivals_ is
// read and changed.
DiskAgent::DiskAgent(const QDBusConnection &v_system_bus, const QDBusConnection &v_session_bus, QObject *parent)
    : QObject(parent), watch_(v_system_bus), notifications_(v_session_bus)
{
    connect(&watch_, &UdisksWatch::diskArrived, this, &DiskAgent::diskArrived);
    connect(&watch_, &UdisksWatch::diskLeft, this, &DiskAgent::diskLeft);
    connect(this, &DiskAgent::identifyRequested, &identifier_, &DiskIdentifier::identify, Qt::QueuedConnection);
    connect(&identifier_, &DiskIdentifier::identified, this, &DiskAgent::identified, Qt::QueuedConnection);
    connect(&notifications_, &DiskNotifications::taken, this, &DiskAgent::startProgram);
}

void DiskAgent::start()
{
    watch_.start();
}

QString DiskAgent::program_argument(const SecureDiskInfo &v_disk)
{
    // A serial number starting with '-' would be read as an option by the started program, so the
    // device path is used instead. For example, serial "-A1" on /dev/sdb gives "/dev/sdb", while
    // serial "A1" gives "A1".
    if (v_disk.serial.isEmpty() || v_disk.serial.startsWith(QLatin1Char('-')))
        return v_disk.device;
    return v_disk.serial;
}

void DiskAgent::diskArrived(const QString &v_object, const QString &v_device)
{
    // Each arrival gets a fresh number. If object X arrives as 1, leaves and arrives again as 2,
    // the late answer tagged 1 no longer matches the stored 2 and is dropped by identified.
    const quint64 arrival = next_arrival_++;
    // insert replaces any earlier entry of the same object.
    arrivals_.insert(v_object, Arrival{arrival, v_device});
    qInfo("USB disk %s arrived: asking the disk service for its identity.", qUtf8Printable(v_device));
    emit identifyRequested(v_object, arrival, v_device);
}

void DiskAgent::diskLeft(const QString &v_object)
{
    // Without its entry, an identify answer still in flight for this object is ignored; an offer
    // already made is closed.
    arrivals_.remove(v_object);
    notifications_.withdraw(v_object);
}

void DiskAgent::identified(const QString &v_object, quint64 v_arrival, int v_code, const SecureDiskInfo &v_disk)
{
    /* The disk left (or left and came back) while it was being identified. */
    if (!arrivals_.contains(v_object) || arrivals_.value(v_object).number != v_arrival)
        return;
    const QByteArray device = arrivals_.value(v_object).device.toUtf8();
    switch (v_code) {
    case ZV_DISK_OK:
        break;
    case ZV_DISK_ERR_NOT_AUTHORIZED:
        qInfo("the disk service did not let this session read the identity of %s (polkit): nothing is offered.",
              device.constData());
        return;
    case ZV_DISK_ERR_UNREACHABLE:
        qInfo("the disk service is not reachable on the system bus: %s is not offered.", device.constData());
        return;
    case ZV_DISK_ERR_NOT_SECURITY_DISK:
        qInfo("%s is no ZV secure disk: nothing is offered.", device.constData());
        return;
    default:
        qInfo("%s did not answer its identify command (%d): nothing is offered.", device.constData(), v_code);
        return;
    }
    // An unlocked disk needs no action, so no notification is shown.
    if (v_disk.unlocked) {
        qInfo("secure disk %s (serial number %s) is unlocked: nothing to offer.", device.constData(),
              qUtf8Printable(v_disk.serial));
        return;
    }
    const QString argument = program_argument(v_disk);
    // The same test offer_text uses to choose its wording: no password, or no tries left, means
    // set-up; otherwise unlock.
    qInfo("secure disk %s (serial number %s) offered: %s.", device.constData(), qUtf8Printable(v_disk.serial),
          !v_disk.password_set || v_disk.tries_left == 0 ? "set up" : "unlock");
    notifications_.offer(v_object, v_disk, argument);
}

void DiskAgent::startProgram(const QString &v_argument)
{
    // startDetached passes the argument as one argv entry without a shell, and the started program
    // keeps running independently of the agent.
    if (QProcess::startDetached(QStringLiteral(ZV_AGENT_PROGRAM), {v_argument}))
        qInfo("started " ZV_AGENT_PROGRAM " %s.", qUtf8Printable(v_argument));
    else
        qInfo("could not start " ZV_AGENT_PROGRAM " (is it on PATH?).");
}
