/*
 * The machine's disks as udisks2 announces them on the system bus, the way
 * the desktop's own automounter learns of them: its object manager at
 * /org/freedesktop/UDisks2 (GetManagedObjects when udisks2 is there, then
 * InterfacesAdded and InterfacesRemoved). Of all its objects only one kind
 * is passed on: a whole disk (a Block without a Partition) whose Drive is
 * attached through USB, as the secure disk is. Everything else is ignored
 * without a command to any disk.
 */
#ifndef GUI_AGENT_UDISKS_WATCH_H
#define GUI_AGENT_UDISKS_WATCH_H

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusMessage;
class QDBusPendingCallWatcher;

/* One object's interfaces with their properties, as the object manager
 * sends them (a{sa{sv}}). */
typedef QMap<QString, QVariantMap> UdisksInterfaces;

class UdisksWatch : public QObject
{
    Q_OBJECT

public:
    explicit UdisksWatch(const QDBusConnection &v_system_bus, QObject *parent = nullptr);

    /* Listens for the object manager's signals and asks for its objects;
     * when udisks2 is absent, says so once and waits for its name. */
    void start();

signals:
    /* A whole USB disk arrived (or was there when udisks2 was first asked):
     * its udisks2 object and device path. Once per arrival. */
    void diskArrived(const QString &v_object, const QString &v_device);
    /* A disk passed on by diskArrived has gone. */
    void diskLeft(const QString &v_object);

private slots:
    void interfacesAdded(const QDBusMessage &v_message);
    void interfacesRemoved(const QDBusMessage &v_message);
    void managedObjectsAnswered(QDBusPendingCallWatcher *v_call);
    void udisksAppeared();
    void udisksVanished();

private:
    struct Block {
        QString device;
        QString drive;
        bool partition = false;
        bool decided = false;   /* passed on, or found not to be a candidate */
        bool passed_on = false; /* diskArrived was emitted for it */
    };

    void askForObjects();
    /* Takes one object's interfaces into the tables. */
    void take(const QString &v_path, const UdisksInterfaces &v_interfaces);
    /* Passes the block on once everything about it is known. */
    void consider(const QString &v_path);
    void forget(const QString &v_path);

    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    QMap<QString, Block> blocks_;
    QMap<QString, QString> drive_buses_; /* Drive object → ConnectionBus */
    bool absence_told_ = false;
};

#endif /* GUI_AGENT_UDISKS_WATCH_H */
