/*
 * udisks2's object manager, followed. Drives and blocks may arrive in
 * either order (and in one InterfacesAdded or several), so a block waits
 * until its drive is known before it is judged, and is judged once.
 */
#include "udisks_watch.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace {

const char kUdisksService[] = "org.freedesktop.UDisks2";
const char kUdisksPath[] = "/org/freedesktop/UDisks2";
const char kObjectManager[] = "org.freedesktop.DBus.ObjectManager";
const char kBlockInterface[] = "org.freedesktop.UDisks2.Block";
const char kPartitionInterface[] = "org.freedesktop.UDisks2.Partition";
const char kDriveInterface[] = "org.freedesktop.UDisks2.Drive";

/* A device path as udisks2 sends it: bytes with a terminating zero. */
QString device_path(const QVariant &v_value)
{
    // udisks2 sends Device as a byte array that may end in a zero byte; cutting at the first zero
    // drops it, so "/dev/sdb" followed by a zero byte becomes "/dev/sdb" before it is decoded in
    // the local 8-bit encoding.
    QByteArray bytes = v_value.toByteArray();
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    return QString::fromLocal8Bit(bytes);
}

QString object_path(const QVariant &v_value)
{
    // A value that holds no object path gives an empty path, which consider() then treats as a
    // block of no drive.
    return v_value.value<QDBusObjectPath>().path();
}

} // namespace

UdisksWatch::UdisksWatch(const QDBusConnection &v_system_bus, QObject *parent)
    : QObject(parent), bus_(v_system_bus),
      watcher_(QString::fromLatin1(kUdisksService), v_system_bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    // The watcher follows owner changes of the udisks2 name: a new owner triggers a fresh
    // GetManagedObjects, and a lost owner only marks it absent.
    connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, this, &UdisksWatch::udisksAppeared);
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &UdisksWatch::udisksVanished);
}

void UdisksWatch::start()
{
    // The signals are connected before the objects are asked for, so an object that arrives
    // between the answer and the connection is not missed. A block seen both in the answer and in
    // a signal is taken once, because take() keeps an existing entry and consider() skips a
    // decided one.
    bus_.connect(kUdisksService, kUdisksPath, kObjectManager, QStringLiteral("InterfacesAdded"), this,
                 SLOT(interfacesAdded(QDBusMessage)));
    bus_.connect(kUdisksService, kUdisksPath, kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                 SLOT(interfacesRemoved(QDBusMessage)));
    askForObjects();
}

void UdisksWatch::askForObjects()
{
    /* Asking also starts udisks2 where the bus can activate it. */
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kUdisksService, kUdisksPath, kObjectManager, QStringLiteral("GetManagedObjects"));
    // The watcher is a child of this object and is deleted in managedObjectsAnswered once the
    // answer has come.
    QDBusPendingCallWatcher *pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, &UdisksWatch::managedObjectsAnswered);
}

void UdisksWatch::managedObjectsAnswered(QDBusPendingCallWatcher *v_call)
{
    // deleteLater rather than delete, since this watcher is the sender of the finished signal
    // being handled.
    v_call->deleteLater();
    const QDBusMessage reply = v_call->reply();
    // An error reply, or a reply of another shape, is logged only while absence_told_ is false, so
    // repeated failures log one line until an answer succeeds.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a{oa{sa{sv}}}")) {
        if (!absence_told_)
            qInfo("udisks2 does not answer on the system bus (%s): no disk is offered until it does.",
                  qUtf8Printable(reply.errorMessage().isEmpty() ? reply.signature() : reply.errorMessage()));
        absence_told_ = true;
        return;
    }
    // Reset after a good answer, so that a later failure is logged again.
    absence_told_ = false;
    QMap<QString, UdisksInterfaces> objects;
    // The single argument is the map of object path to interfaces; each entry is read into objects
    // before anything is judged.
    const QDBusArgument argument = reply.arguments().at(0).value<QDBusArgument>();
    argument.beginMap();
    while (!argument.atEnd()) {
        QDBusObjectPath path;
        UdisksInterfaces interfaces;
        argument.beginMapEntry();
        argument >> path >> interfaces;
        argument.endMapEntry();
        objects.insert(path.path(), interfaces);
    }
    argument.endMap();

    /* A snapshot: what is known but no longer there has gone (udisks2 may
     * have been away meanwhile); what is still there stays as it was, so
     * that nothing is offered twice for one arrival. */
    const QStringList known = blocks_.keys();
    // forget() emits diskLeft only for blocks that were passed on; a path that stays but lost its
    // Block interface counts as gone.
    for (const QString &path : known)
        if (!objects.contains(path) || !objects.value(path).contains(kBlockInterface))
            forget(path);
    const QStringList drives = drive_buses_.keys();
    for (const QString &path : drives)
        if (!objects.contains(path))
            drive_buses_.remove(path);
    // take() leaves known blocks untouched, so their decided and passed_on flags survive a new
    // snapshot and no disk is offered twice.
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
        take(it.key(), it.value());
    // Blocks are judged only after every object has been taken: a block listed before its drive in
    // the map still finds that drive's bus.
    const QStringList blocks = blocks_.keys();
    for (const QString &path : blocks)
        consider(path);
}

void UdisksWatch::interfacesAdded(const QDBusMessage &v_message)
{
    // InterfacesAdded carries an object path and its interfaces; any other shape is ignored.
    if (v_message.arguments().size() != 2)
        return;
    const QString path = object_path(v_message.arguments().at(0));
    const UdisksInterfaces interfaces = qdbus_cast<UdisksInterfaces>(v_message.arguments().at(1));
    take(path, interfaces);
    // A drive arriving after its blocks releases the blocks that consider() left undecided while
    // the drive was unknown.
    if (interfaces.contains(kDriveInterface)) {
        /* Blocks that waited for this drive. */
        const QStringList blocks = blocks_.keys();
        for (const QString &block : blocks)
            if (blocks_.value(block).drive == path)
                consider(block);
    }
    if (blocks_.contains(path))
        consider(path);
}

void UdisksWatch::interfacesRemoved(const QDBusMessage &v_message)
{
    if (v_message.arguments().size() != 2)
        return;
    const QString path = object_path(v_message.arguments().at(0));
    // InterfacesRemoved names the interfaces removed as a list of strings.
    const QStringList interfaces = v_message.arguments().at(1).toStringList();
    if (interfaces.contains(kBlockInterface))
        forget(path);
    if (interfaces.contains(kDriveInterface))
        drive_buses_.remove(path);
}

void UdisksWatch::take(const QString &v_path, const UdisksInterfaces &v_interfaces)
{
    if (v_interfaces.contains(kDriveInterface))
        drive_buses_.insert(v_path, v_interfaces.value(kDriveInterface).value(QStringLiteral("ConnectionBus")).toString());
    // Only a block's first sighting creates its entry; later messages must not reset its flags.
    if (v_interfaces.contains(kBlockInterface) && !blocks_.contains(v_path)) {
        const QVariantMap block = v_interfaces.value(kBlockInterface);
        Block entry;
        entry.device = device_path(block.value(QStringLiteral("Device")));
        entry.drive = object_path(block.value(QStringLiteral("Drive")));
        blocks_.insert(v_path, entry);
    }
    // A Partition interface may come in a later message than the Block; it marks the block only if
    // the block is already known.
    if (v_interfaces.contains(kPartitionInterface) && blocks_.contains(v_path))
        blocks_[v_path].partition = true;
}

void UdisksWatch::consider(const QString &v_path)
{
    // Callers pass only paths already in blocks_, so operator[] finds an existing entry.
    Block &block = blocks_[v_path];
    if (block.decided)
        return;
    /* A partition, or a block of no drive (a loop device, a mapping). */
    if (block.partition || block.drive.isEmpty() || block.drive == QLatin1String("/") || block.device.isEmpty()) {
        block.decided = true;
        return;
    }
    // Left undecided on purpose: the drive's arrival in interfacesAdded or the next snapshot will
    // consider it again.
    if (!drive_buses_.contains(block.drive))
        return; /* its drive is still to come */
    // Marked decided before the bus test, so a block on a non-USB drive is never judged again.
    block.decided = true;
    if (drive_buses_.value(block.drive) != QLatin1String("usb"))
        return;
    // Recorded so that forget() knows to emit diskLeft for this block.
    block.passed_on = true;
    emit diskArrived(v_path, block.device);
}

void UdisksWatch::forget(const QString &v_path)
{
    if (!blocks_.contains(v_path))
        return;
    // take() removes the entry, so a block that comes back later is judged afresh as a new
    // arrival.
    if (blocks_.take(v_path).passed_on)
        emit diskLeft(v_path);
}

void UdisksWatch::udisksAppeared()
{
    qInfo("udisks2 is on the system bus.");
    // The new snapshot is reconciled with the tables kept from before udisks2 left.
    askForObjects();
}

void UdisksWatch::udisksVanished()
{
    qInfo("udisks2 left the system bus: no disk is offered until it is back.");
    // The tables are kept; the next snapshot drops what disappeared in the meantime. Setting the
    // flag also keeps a failing answer from being logged while udisks2 is away.
    absence_told_ = true;
}
