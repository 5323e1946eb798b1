/*
 * The object the disk service exports at "/" on the system bus. Its public
 * slots are the interface com.varo.zvsecurity.dbus
 * (com.varo.zvsecurity.dbus.xml); between calls it keeps only the parsed
 * catalogue and the polkit questions still open.
 *
 * Every call is checked before any device is touched: a data method's
 * record must be a command of the installed catalogue, and polkit must let
 * the sender do what the call does (com.varo.zvsecurity.policy). A caller
 * polkit refuses gets org.freedesktop.DBus.Error.AccessDenied. While polkit
 * considers one caller, the others are served; the device commands
 * themselves still run one at a time on the service's only thread.
 */
#ifndef SERVICE_DBUS_H
#define SERVICE_DBUS_H

#include <QByteArray>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "caller_check.h"
#include "disk_request.h"
#include "service_action.h"

/* How long the service waits for a call before it ends. */
#define SERVICE_IDLE_EXIT_MS 60000

class dbus : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.varo.zvsecurity.dbus")

public:
    explicit dbus(QObject *parent = nullptr);

signals:
    /* A minute passed without a call and no polkit question is open. */
    void idle();

public slots:
    /**
     * Reads the IDENTIFY DEVICE data of any whole disk.
     * @param devname block-device path, e.g. /dev/sdb
     * @param inbuf the 600-byte command record; its buffer_len is the length read
     * @param indata unused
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
     * as the data area in both directions.
     * @return 0 with outdata holding the first buffer_len bytes of the data
     *         area as the device left it, or a non-zero status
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
    int data_call(data_method v_method, const char *v_name, const QString &v_devname, const QByteArray &v_inbuf,
                  const QByteArray &v_indata, QByteArray &v_outdata);
    /* reset and format: polkit, the handler, the record in the log. */
    int device_call(service_action v_action, const char *v_name, const QString &v_devname,
                    int (*v_handler)(const disk_access *, const QByteArray &));
    /**
     * Runs v_work once polkit allowed the current message's sender the
     * action. Root is served at once: the result of v_work is the slot's
     * answer. Anyone else waits without holding up other callers: the reply
     * is delayed and sent when polkit answered (the D-Bus error
     * AccessDenied on a refusal), and the slot's own answer is not used.
     * v_work returns the reply's arguments, the status first.
     */
    QVariantList authorized(service_action v_action, const char *v_method, const QByteArray &v_devname,
                            const std::function<QVariantList(const bus_caller &)> &v_work);

    /* Every call starts the idle minute again. */
    void called();

    catalogue_cache catalogue_; /* the installed one */
    QTimer idle_timer_;
    int open_questions_ = 0;
};

#endif /* SERVICE_DBUS_H */
