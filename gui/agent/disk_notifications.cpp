/*
 * Notify, CloseNotification, ActionInvoked and NotificationClosed of the
 * freedesktop notification interface. The signals are taken only from the
 * owner of org.freedesktop.Notifications, and only for our own ids.
 */
#include "disk_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QLocale>
#include <QStringList>

namespace {

const char kNotifyService[] = "org.freedesktop.Notifications";
const char kNotifyPath[] = "/org/freedesktop/Notifications";
const char kNotifyInterface[] = "org.freedesktop.Notifications";
/* The key of the one action; "default" is the notification itself. */
const char kOpenAction[] = "open";
const char kDefaultAction[] = "default";

/* The size the disk presents, in IEC units (as the command line shows it). */
QString size_text(quint64 v_sectors)
{
    // Counts 512-byte sectors. For example, 2,097,152 sectors give 1,073,741,824 bytes, about 1.0
    // GiB with the one decimal asked for.
    return QLocale().formattedDataSize(static_cast<qint64>(v_sectors * 512u), 1, QLocale::DataSizeIecFormat);
}

} // namespace

DiskNotifications::DiskNotifications(const QDBusConnection &v_session_bus, QObject *parent)
    : QObject(parent), bus_(v_session_bus)
{
    // Both subscriptions name the well-known service. Each signal carries a notification id that
    // is matched against the ids stored in offers_.
    bus_.connect(kNotifyService, kNotifyPath, kNotifyInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(QDBusMessage)));
    bus_.connect(kNotifyService, kNotifyPath, kNotifyInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(QDBusMessage)));
}

// Chooses one of three texts from the disk's state: no password at all, a password with no tries
// left (both lead to set-up), or a locked disk with tries left.
DiskOfferText DiskNotifications::offer_text(const SecureDiskInfo &v_disk)
{
    /* Body markup is widely supported; a serial number is shown as it is. */
    const QString serial = v_disk.serial.toHtmlEscaped();
    const QString size = size_text(v_disk.sectors);
    DiskOfferText text;
    if (!v_disk.password_set) {
        text.summary = tr("The secure disk needs a password");
        text.body = tr("The ZV secure disk with serial number %1 (%2) has no password yet. Set one up to use "
                       "the disk; setting it up formats the disk.")
                        .arg(serial, size);
        text.action = tr("Set up…");
    } else if (v_disk.tries_left == 0) {
        text.summary = tr("The secure disk needs a password");
        text.body = tr("No password tries are left on the ZV secure disk with serial number %1 (%2), and its data "
                       "have been cleared. Set a new password to use the disk again.")
                        .arg(serial, size);
        text.action = tr("Set up…");
    } else {
        text.summary = tr("The secure disk is locked");
        text.body = tr("The ZV secure disk with serial number %1 (%2) is locked. Unlock it to reach your files.")
                        .arg(serial, size);
        text.action = tr("Unlock…");
    }
    return text;
}

void DiskNotifications::offer(const QString &v_object, const SecureDiskInfo &v_disk, const QString &v_argument)
{
    const DiskOfferText text = offer_text(v_disk);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zvsecurity"));
    hints.insert(QStringLiteral("category"), QStringLiteral("device.added"));
    // The freedesktop specification types urgency as a byte, hence the uchar; 1 is normal urgency.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(1)));
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface,
                                                       QStringLiteral("Notify"));
    // The arguments follow Notify's order: application name, replaces_id 0 (a new notification),
    // icon, summary, body, action key/label pairs, hints, and expire timeout -1 (the server
    // decides). "default" and "open" carry the same label, so clicking the notification and
    // pressing its button both start the program.
    call << tr("ZV Security") << 0u << QStringLiteral("zvsecurity") << text.summary << text.body
         << QStringList({QString::fromLatin1(kDefaultAction), text.action, QString::fromLatin1(kOpenAction),
                         text.action})
         << hints << -1;

    Offer entry;
    // The serial ties the asynchronous reply to this very offer, because the notification id is
    // known only once the reply arrives.
    entry.serial = next_serial_++;
    entry.argument = v_argument;
    /* An earlier offer of the object (it never left) is replaced. */
    withdraw(v_object);
    offers_.insert(v_object, entry);
    // The watcher is a child of this object and is released in shown once the reply is handled.
    QDBusPendingCallWatcher *pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const quint64 serial = entry.serial;
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, v_object, serial](QDBusPendingCallWatcher *v_call) { shown(v_object, serial, v_call); });
}

void DiskNotifications::shown(const QString &v_object, quint64 v_serial, QDBusPendingCallWatcher *v_call)
{
    v_call->deleteLater();
    QDBusPendingReply<uint> reply = *v_call;
    // current is false when the object left or was offered again after this call went out. For
    // example, if offer 3 was replaced by offer 4, the reply for 3 finds serial 4 and is not
    // current.
    const bool current = offers_.contains(v_object) && offers_.value(v_object).serial == v_serial;
    if (reply.isError()) {
        qInfo("the notification server did not show the offer (%s).", qUtf8Printable(reply.error().message()));
        // The entry is removed only when it is still this offer, so a newer offer of the object is
        // kept.
        if (current)
            offers_.remove(v_object);
        return;
    }
    if (!current) {
        /* The disk left while the offer was on its way. */
        close(reply.value());
        return;
    }
    // Only from here on can actionInvoked and notificationClosed match this offer by its id.
    offers_[v_object].id = reply.value();
}

void DiskNotifications::withdraw(const QString &v_object)
{
    if (!offers_.contains(v_object))
        return;
    const Offer offer = offers_.take(v_object);
    // An id of 0 means the reply has not come yet or the notification was already closed. In the
    // first case, shown closes the notification when its reply finds no entry.
    if (offer.id != 0)
        close(offer.id);
}

void DiskNotifications::close(uint v_id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface,
                                                       QStringLiteral("CloseNotification"));
    call << v_id;
    // Sent without waiting for or checking the reply.
    bus_.asyncCall(call);
}

void DiskNotifications::actionInvoked(const QDBusMessage &v_message)
{
    const QVariantList arguments = v_message.arguments();
    if (arguments.size() != 2)
        return;
    const uint id = arguments.at(0).toUInt();
    const QString key = arguments.at(1).toString();
    // Id 0 is refused because it marks offers that have no notification on screen.
    if (id == 0 || (key != QLatin1String(kOpenAction) && key != QLatin1String(kDefaultAction)))
        return;
    // The search is linear because the map is keyed by udisks2 object, not by notification id.
    for (auto it = offers_.constBegin(); it != offers_.constEnd(); ++it) {
        if (it.value().id == id) {
            emit taken(it.value().argument);
            return;
        }
    }
}

void DiskNotifications::notificationClosed(const QDBusMessage &v_message)
{
    const QVariantList arguments = v_message.arguments();
    if (arguments.isEmpty())
        return;
    const uint id = arguments.at(0).toUInt();
    /* Gone from the screen (expired, dismissed, or taken): the disk stays
     * offered, and is not offered again until it arrives again. */
    for (auto it = offers_.begin(); it != offers_.end(); ++it) {
        // Only the id and serial are cleared. The entry stays so that diskLeft still removes it,
        // and a later action for the old id matches nothing.
        if (it.value().id == id && id != 0) {
            it.value().id = 0;
            it.value().serial = 0;
            return;
        }
    }
}
