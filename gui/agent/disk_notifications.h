/*
 * The desktop notifications of the agent, through the session's
 * notification server (org.freedesktop.Notifications): one offer per
 * secure disk that needs the user, with one action that opens the program
 * on that disk, closed again when the disk leaves.
 */
#ifndef GUI_AGENT_DISK_NOTIFICATIONS_H
#define GUI_AGENT_DISK_NOTIFICATIONS_H

#include <QDBusConnection>
#include <QMap>
#include <QObject>
#include <QString>

#include "zvsecurity_disk.h"

class QDBusMessage;
class QDBusPendingCallWatcher;

/* What an offer says, in the session's language. */
struct DiskOfferText {
    QString summary;
    QString body;
    QString action;
};

class DiskNotifications : public QObject
{
    Q_OBJECT

public:
    explicit DiskNotifications(const QDBusConnection &v_session_bus, QObject *parent = nullptr);

    /* The offer for a secure disk in public status: unlock it (a password
     * with tries left) or set it up (no password, or no tries left). */
    static DiskOfferText offer_text(const SecureDiskInfo &v_disk);

    /* Shows the offer for the disk of that udisks2 object; v_argument is
     * what the program is started with when the user takes it. */
    void offer(const QString &v_object, const SecureDiskInfo &v_disk, const QString &v_argument);
    /* Closes the object's offer, if it has one (also one still being shown). */
    void withdraw(const QString &v_object);

signals:
    /* The user took the offer (its action or the notification itself). */
    void taken(const QString &v_argument);

private slots:
    void actionInvoked(const QDBusMessage &v_message);
    void notificationClosed(const QDBusMessage &v_message);

private:
    struct Offer {
        quint64 serial = 0; /* which Notify of ours it is */
        uint id = 0;        /* the server's id; 0 while Notify is under way */
        QString argument;
    };

    void shown(const QString &v_object, quint64 v_serial, QDBusPendingCallWatcher *v_call);
    void close(uint v_id);

    QDBusConnection bus_;
    QMap<QString, Offer> offers_; /* by udisks2 object */
    quint64 next_serial_ = 1;
};

#endif /* GUI_AGENT_DISK_NOTIFICATIONS_H */
