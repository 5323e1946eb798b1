/*
 * The exported slots: each checks the call (arguments, catalogue, polkit),
 * hands it to its handler and puts the calls that change or unlock a disk
 * on record in the system log.
 */
#include "dbus.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <memory>
#include <vector>

#include "caller_check.h"
#include "disk_format.h"
#include "disk_probe.h"
#include "disk_reset.h"
#include "disk_workers.h"

dbus::dbus(QObject *parent) : QObject(parent), catalogue_(installed_catalogue_path())
{
    /* The transport's table is made on first use: here, before any worker
     * thread could race for it. */
    g_system_disks.transport();
    idle_timer_.setSingleShot(true);
    idle_timer_.setInterval(SERVICE_IDLE_EXIT_MS);
    connect(&idle_timer_, &QTimer::timeout, this, [this]() {
        if (open_calls_ > 0 || !unknown_calls_of_.empty() || workers_.busy())
            idle_timer_.start();
        else
            emit idle();
    });
    idle_timer_.start();
}

void dbus::called()
{
    idle_timer_.start();
}

/* The disk a call is about, opened on its worker before polkit is asked,
 * and the descriptor the call then runs on: polkit's answer covers exactly
 * the disk it was told about, whatever the name names later. Nothing is
 * sent to the disk before the answer. */
struct dbus::opened_disk {
    int handle = -1;

    ~opened_disk() { release(); }

    /* The status (0, or the name check's and the open's refusal) and, on
     * success, the serial number udev or the kernel know for it. */
    QVariantList open(const QByteArray &v_devname)
    {
        PROTOCOL_STATUS status = check_device_name(&g_system_disks, v_devname);
        if (status != PTL_SUCCESS)
            return {status};
        handle = g_system_disks.open(v_devname.constData());
        struct stat st;
        if (handle == -1 || fstat(handle, &st) != 0) {
            syslog(LOG_WARNING, "getFd info open disk handle failed");
            return {PTL_SERVICE_OPEN_FAILED};
        }
        return {PTL_SUCCESS, QString::fromStdString(known_serial_of(st.st_rdev))};
    }

    void release()
    {
        if (handle != -1)
            g_system_disks.close(handle);
        handle = -1;
    }
};

void dbus::accept(service_action v_action, const char *v_method, const QByteArray &v_devname, const QVariantList &v_tail,
                  const disk_work &v_work)
{
    called();
    const QString sender = message().service();
    if (unknown_calls_of_[sender] >= SERVICE_OPEN_CALLS_PER_UID) {
        log_refusal(v_method, "too many calls of one connection wait");
        sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("Too many calls wait for authorization"));
        return;
    }
    setDelayedReply(true);
    disk_call call;
    call.bus = connection();
    call.message = message();
    call.action = v_action;
    call.method = v_method;
    call.devname = v_devname;
    call.tail = v_tail;
    call.work = v_work;
    unknown_calls_of_[sender]++;
    find_caller(call.bus, sender, [this, call, sender](const bus_caller &v_caller) {
        auto unknown = unknown_calls_of_.find(sender);
        if (unknown != unknown_calls_of_.end() && --unknown->second <= 0)
            unknown_calls_of_.erase(unknown);
        called();
        if (!v_caller.known) {
            log_refusal(call.method, "the bus does not know the caller");
            refuse(call, QDBusError::errorString(QDBusError::AccessDenied),
                   QStringLiteral("Not authorized to %1").arg(QString::fromLatin1(service_action_id(call.action))));
            return;
        }
        if (v_caller.uid == 0) {
            route(call, v_caller, nullptr); /* no question: opened by name */
            return;
        }
        if (open_calls_ >= SERVICE_OPEN_CALLS_MAX || open_calls_of_[v_caller.uid] >= SERVICE_OPEN_CALLS_PER_UID) {
            log_refusal(call.method, "too many calls wait for polkit");
            refuse(call, QDBusError::errorString(QDBusError::LimitsExceeded),
                   QStringLiteral("Too many calls wait for authorization"));
            return;
        }
        open_calls_++;
        open_calls_of_[v_caller.uid]++;
        const std::shared_ptr<opened_disk> disk = std::make_shared<opened_disk>();
        const QByteArray devname = call.devname;
        workers_.run(
            disk_of(devname), [devname, disk]() { return disk->open(devname); },
            [this, call, v_caller, disk](const QVariantList &v_opened) {
                /* A disk that could not be opened is asked about all the
                 * same: what it is not is told only to whom polkit allows
                 * the call, and nothing is run by name afterwards. */
                const int status = v_opened.at(0).toInt();
                call_details details;
                details.device = QString::fromUtf8(call.devname);
                if (v_opened.size() > 1)
                    details.serial = v_opened.at(1).toString();
                ask_caller_may(call.bus, v_caller, call.action, call.method,
                               call.message.isInteractiveAuthorizationAllowed(), details,
                               [this, call, v_caller, disk, status](bool v_yes) {
                                   close_question(v_caller);
                                   if (!v_yes) {
                                       refuse(call, QDBusError::errorString(QDBusError::AccessDenied),
                                              QStringLiteral("Not authorized to %1")
                                                  .arg(QString::fromLatin1(service_action_id(call.action))));
                                       return;
                                   }
                                   if (status != PTL_SUCCESS) {
                                       QDBusConnection bus = call.bus;
                                       bus.send(call.message.createReply(QVariantList{status} + call.tail));
                                       return;
                                   }
                                   route(call, v_caller, disk);
                               });
            });
    });
}

void dbus::close_question(const bus_caller &v_caller)
{
    open_calls_--;
    called();
    auto found = open_calls_of_.find(v_caller.uid);
    if (found != open_calls_of_.end() && --found->second <= 0)
        open_calls_of_.erase(found);
}

void dbus::refuse(const disk_call &v_call, const QString &v_error, const QString &v_text)
{
    QDBusConnection bus = v_call.bus;
    bus.send(v_call.message.createErrorReply(v_error, v_text));
}

void dbus::route(const disk_call &v_call, const bus_caller &v_caller, const std::shared_ptr<opened_disk> &v_disk)
{
    const disk_work work = v_call.work;
    const QDBusMessage message = v_call.message;
    QDBusConnection bus = v_call.bus;
    workers_.run(
        disk_of(v_call.devname),
        [work, v_caller, v_disk]() {
            const QVariantList reply = work(v_caller, v_disk ? v_disk->handle : -1);
            if (v_disk)
                v_disk->release();
            return reply;
        },
        [this, bus, message](const QVariantList &v_reply) mutable {
            called();
            bus.send(message.createReply(v_reply));
        });
}

/* Zeroes the bytes of an argument that held a password or a prompt, in
 * every copy that shares them. */
static void wipe(const QByteArray &v_bytes)
{
    if (!v_bytes.isEmpty())
        explicit_bzero(const_cast<char *>(v_bytes.constData()), (size_t)v_bytes.size());
}

int dbus::data_call(data_method v_method, const char *v_name, const QString &v_devname, const QByteArray &v_inbuf,
                    const QByteArray &v_indata, QByteArray &v_outdata)
{
    called();
    const std::vector<catalogue_command> *commands = catalogue_.get();
    if (commands == NULL) {
        syslog(LOG_ERR, "%s refused: the command catalogue %s cannot be read", v_name, catalogue_.path().c_str());
        wipe(v_indata);
        return PTL_ERR_NO_CATALOGUE;
    }
    /* Longer in characters is longer in bytes: refused before any copy. */
    if (v_devname.size() > DEVICE_PATH_MAX) {
        wipe(v_indata);
        return PTL_ERR_BAD_DEVICE_NAME;
    }
    const QByteArray devname = v_devname.toUtf8();
    data_request request;
    int status = check_data_method(&g_system_disks, *commands, v_method, devname, v_inbuf, v_indata, request);
    if (status != PTL_SUCCESS) {
        wipe(v_indata);
        return status;
    }
    /* A copy of its own: the caller's bytes are zeroed below, while polkit
     * may not have answered yet. It is zeroed when the last holder lets
     * go, whether the command ran or the call was refused. */
    const std::shared_ptr<const QByteArray> indata(new QByteArray(v_indata.constData(), v_indata.size()),
                                                   [](const QByteArray *v_copy) {
                                                       wipe(*v_copy);
                                                       delete v_copy;
                                                   });
    accept(request.action, v_name, devname, {QByteArray()},
           [v_name, devname, request, indata](const bus_caller &v_caller, int v_handle) {
        data_request run = request;
        QByteArray outdata;
        const int result = v_handle != -1
                               ? execute_data_method_on(&g_system_disks, v_handle, run, *indata, outdata)
                               : execute_data_method(&g_system_disks, devname, run, *indata, outdata);
        if (run.action != ACTION_READ_STATE)
            log_disk_call(v_caller, v_name, run.subname.c_str(), devname, result);
        return QVariantList{result, outdata};
    });
    wipe(v_indata); /* the copy for later is the work's */
    v_outdata.clear();
    return PTL_SUCCESS; /* not sent: the reply is delayed, or an error */
}

int dbus::getidentify(const QString &devname, QByteArray inbuf, QByteArray indata, QByteArray &outdata)
{
    return data_call(METHOD_GETIDENTIFY, "getidentify", devname, inbuf, indata, outdata);
}

int dbus::read(const QString &devname, QByteArray inbuf, QByteArray indata, QByteArray &outdata)
{
    return data_call(METHOD_READ, "read", devname, inbuf, indata, outdata);
}

int dbus::write(const QString &devname, QByteArray inbuf, QByteArray indata, QByteArray &outdata)
{
    return data_call(METHOD_WRITE, "write", devname, inbuf, indata, outdata);
}

int dbus::send_cmd(const QString &devname, QByteArray inbuf, QByteArray indata, QByteArray &outdata)
{
    return data_call(METHOD_SEND_CMD, "send_cmd", devname, inbuf, indata, outdata);
}

int dbus::device_call(service_action v_action, const char *v_name, const QString &v_devname,
                      int (*v_handler)(const disk_access *, const QByteArray &, int))
{
    if (v_devname.size() > DEVICE_PATH_MAX)
        return PTL_ERR_BAD_DEVICE_NAME;
    const QByteArray name = v_devname.toUtf8();
    /* The name's size and characters before anything is kept or asked; an
     * empty name is the handler's to answer. */
    if (!name.isEmpty() &&
        (name.size() > DEVICE_PATH_MAX || name.contains('\0') || !is_plain_device_path(name.constData())))
        return PTL_ERR_BAD_DEVICE_NAME;
    /* An empty name touches no disk: the handler's answer at once. */
    if (name.isEmpty())
        return v_handler(&g_system_disks, name, -1);
    accept(v_action, v_name, name, {}, [v_name, name, v_handler](const bus_caller &v_caller, int v_handle) {
        log_disk_call_started(v_caller, v_name, v_name, name);
        const int status = v_handler(&g_system_disks, name, v_handle);
        log_disk_call(v_caller, v_name, v_name, name, status);
        return QVariantList{status};
    });
    return PTL_SUCCESS; /* not sent: the reply is delayed, or an error */
}

int dbus::reset(const QString &devname)
{
    return device_call(ACTION_UNLOCK, "reset", devname, reset_open_disk);
}

int dbus::format(const QString &devname)
{
    return device_call(ACTION_CHANGE, "format", devname, format_open_disk);
}

int dbus::probe(const QString &devname, bool &formatted)
{
    formatted = false;
    if (devname.size() > DEVICE_PATH_MAX)
        return PTL_ERR_BAD_DEVICE_NAME;
    const QByteArray name = devname.toUtf8();
    if (name.size() > DEVICE_PATH_MAX || name.contains('\0') || !is_plain_device_path(name.constData()))
        return PTL_ERR_BAD_DEVICE_NAME;
    accept(ACTION_READ_STATE, "probe", name, {false}, [name](const bus_caller &, int v_handle) {
        bool found = false;
        const int status = probe_file_system(&g_system_disks, name, v_handle, &found);
        return QVariantList{status, found};
    });
    return PTL_SUCCESS; /* not sent: the reply is delayed, or an error */
}
