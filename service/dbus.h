/*
 * The object the disk service exports at "/" on the system bus. Its public
 * slots are the interface com.varo.zvsecurity.dbus
 * (com.varo.zvsecurity.dbus.xml); between calls it keeps only the parsed
 * catalogue and the polkit questions still open.
 *
 * Every call is checked before anything of it is kept or asked: the sizes
 * of its arguments, and a data method's record must be a command of the
 * installed catalogue. Then polkit must let the sender do what the call
 * does (com.varo.zvsecurity.policy); a caller polkit refuses gets
 * org.freedesktop.DBus.Error.AccessDenied, and one with too many questions
 * open org.freedesktop.DBus.Error.LimitsExceeded at once. The event loop
 * only receives, checks, asks and replies: the disk work runs on the
 * disk's worker (disk_workers.h) and the reply is sent when it is done.
 */
#ifndef SERVICE_DBUS_H
#define SERVICE_DBUS_H

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "caller_check.h"
#include "disk_request.h"
#include "disk_workers.h"
#include "service_action.h"

/* How long the service waits for a call before it ends. */
#define SERVICE_IDLE_EXIT_MS 60000
/* Calls that wait for polkit's answer, in all and of one uid, and calls of
 * one connection that wait for the bus daemon to tell who sent them. Each
 * keeps its message (a few hundred bytes once checked); a call past a cap
 * is refused at once. Root's calls never wait for polkit. */
#define SERVICE_OPEN_CALLS_MAX     64
#define SERVICE_OPEN_CALLS_PER_UID 16

class dbus : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.varo.zvsecurity.dbus")

public:
    explicit dbus(QObject *parent = nullptr);

signals:
    /* A minute passed without a call, no polkit question is open and no
     * disk work runs or waits. */
    void idle();

public slots:
    /**
     * Reads the IDENTIFY DEVICE data of any whole disk.
     * @param devname block-device path, e.g. /dev/sdb
     * @param inbuf the 600-byte command record; its buffer_len is the length read
     * @param indata must be empty
     * @param outdata receives buffer_len bytes on success
     * @return 0, or a status of the protocol library or the service
     */
    int getidentify(const QString &devname, QByteArray inbuf, QByteArray indata, QByteArray &outdata);

    /**
     * Runs the record's read-or-write command (direction from data_to) on the
     * secure disk with a zeroed data area of buffer_len bytes.
     * @return 0 with outdata holding buffer_len bytes, or a non-zero status
     */
    int read(const QString &devname, QByteArray inbuf, QByteArray indata, QByteArray &outdata);

    /**
     * Runs the record's read-or-write command on the secure disk with indata
     * as the data area. outdata stays empty.
     * @return 0, or a non-zero status
     */
    int write(const QString &devname, QByteArray inbuf, QByteArray indata, QByteArray &outdata);

    /**
     * Runs the record's pass-through command on the secure disk with indata
     * as the data area.
     * @return 0 with outdata holding the buffer_len bytes the device sent
     *         (empty for a command that sends data, such as a password), or
     *         a non-zero status
     */
    int send_cmd(const QString &devname, QByteArray inbuf, QByteArray indata, QByteArray &outdata);

    /**
     * Sends the vendor reset to the secure disk, unless a file system of it
     * is mounted.
     * @return 0 when the disk took it (answered GOOD or left the bus), 65
     *         for a mounted disk, 74 when it timed out, 75 for a lost
     *         command, 63 when the disk refused it, -1 when the ioctl
     *         failed, 260 when the device could not be opened, or a refusal
     *         of the checks
     */
    int reset(const QString &devname);

    /**
     * Partitions the secure disk and makes an NTFS file system labelled
     * 安全盘 on its first partition. Takes at least seven seconds.
     * @return 0 on success, or a non-zero status
     */
    int format(const QString &devname);

    /**
     * Reads, without writing, whether the unlocked secure disk holds a
     * file system in its first partition.
     * @param formatted receives the answer when the status is 0
     * @return 0, 64 for a locked disk, or another non-zero status
     */
    int probe(const QString &devname, bool &formatted);

private:
    /* A call's disk work, on the disk's worker: the caller, and the
     * descriptor opened before polkit was asked (-1: open the name). Returns
     * the reply's arguments. */
    using disk_work = std::function<QVariantList(const bus_caller &, int)>;
    struct opened_disk;

    /* A checked call on its way to its disk's worker. */
    struct disk_call {
        QDBusConnection bus = QDBusConnection(QString());
        QDBusMessage message;
        service_action action;
        const char *method;
        QByteArray devname;
        QVariantList tail; /* what follows the status in a reply the work did not make */
        disk_work work;
    };

    int data_call(data_method v_method, const char *v_name, const QString &v_devname, const QByteArray &v_inbuf,
                  const QByteArray &v_indata, QByteArray &v_outdata);
    /* reset and format: polkit, the handler, the record in the log. */
    int device_call(service_action v_action, const char *v_name, const QString &v_devname,
                    int (*v_handler)(const disk_access *, const QByteArray &, int));
    /**
     * Takes a checked call of the current message: a delayed reply, the
     * caller found out; but for root, the disk opened on its worker and
     * polkit asked; then the work queued on its disk's worker (route())
     * and the reply sent when it is done.
     */
    void accept(service_action v_action, const char *v_method, const QByteArray &v_devname, const QVariantList &v_tail,
                const disk_work &v_work);
    /* The one place where a call goes to its disk's worker. */
    void route(const disk_call &v_call, const bus_caller &v_caller, const std::shared_ptr<opened_disk> &v_disk);
    void refuse(const disk_call &v_call, const QString &v_error, const QString &v_text);
    void close_question(const bus_caller &v_caller);

    /* Every call starts the idle minute again. */
    void called();

    catalogue_cache catalogue_; /* the installed one */
    QTimer idle_timer_;
    disk_workers workers_;
    std::map<QString, int> unknown_calls_of_; /* waiting for the caller's credentials, by connection */
    int open_calls_ = 0;                      /* waiting for polkit */
    std::map<unsigned, int> open_calls_of_;   /* of these, by uid */
};

#endif /* SERVICE_DBUS_H */
