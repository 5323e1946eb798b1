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
#include <syslog.h>

#include <vector>

#include "caller_check.h"
#include "disk_format.h"
#include "disk_probe.h"
#include "disk_reset.h"

dbus::dbus(QObject *parent) : QObject(parent), catalogue_(installed_catalogue_path())
{
    idle_timer_.setSingleShot(true);
    idle_timer_.setInterval(SERVICE_IDLE_EXIT_MS);
    connect(&idle_timer_, &QTimer::timeout, this, [this]() {
        if (open_questions_ > 0)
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

/* What polkit is told about a disk: its name and, when it answers IDENTIFY,
 * its serial number. */
static call_details details_of(const QByteArray &v_devname)
{
    call_details details;
    details.device = QString::fromUtf8(v_devname);
    if (check_device_name(&g_system_disks, v_devname) != PTL_SUCCESS)
        return details;
    const int handle = g_system_disks.open(v_devname.constData());
    if (handle == -1)
        return details;
    uint8_t page[IDENTIFY_PAGE_SIZE];
    if (read_identify_page(&g_system_disks, handle, page) == PTL_SUCCESS)
        details.serial = QString::fromStdString(ata_serial_of(page));
    g_system_disks.close(handle);
    return details;
}

QVariantList dbus::authorized(service_action v_action, const char *v_method, const QByteArray &v_devname,
                              const std::function<QVariantList(const bus_caller &)> &v_work)
{
    if (!calledFromDBus())
        return {PTL_ERR_NOT_AUTHORIZED};
    called();
    const bus_caller caller = caller_of(connection(), message());
    if (caller.known && caller.uid == 0)
        return v_work(caller);

    setDelayedReply(true);
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    const call_details details = caller.known ? details_of(v_devname) : call_details();
    open_questions_++;
    ask_caller_may(bus, caller, v_action, v_method, call.isInteractiveAuthorizationAllowed(), details,
                   [this, bus, call, caller, v_action, v_work](bool v_yes) mutable {
                       open_questions_--;
                       called();
                       if (!v_yes) {
                           bus.send(call.createErrorReply(
                               QDBusError::AccessDenied,
                               QStringLiteral("Not authorized to %1")
                                   .arg(QString::fromLatin1(service_action_id(v_action)))));
                           return;
                       }
                       bus.send(call.createReply(v_work(caller)));
                   });
    return {PTL_ERR_NOT_AUTHORIZED};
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
    const QByteArray devname = v_devname.toUtf8();
    data_request request;
    int status = check_data_method(&g_system_disks, *commands, v_method, devname, v_inbuf, v_indata, request);
    if (status != PTL_SUCCESS) {
        wipe(v_indata);
        return status;
    }
    /* A copy of its own: the caller's bytes are zeroed below, while polkit
     * may not have answered yet. */
    const QByteArray indata(v_indata.constData(), v_indata.size());
    QVariantList answer =
        authorized(request.action, v_name, devname, [v_name, devname, request, indata](const bus_caller &v_caller) {
            data_request run = request;
            QByteArray outdata;
            const int result = execute_data_method(&g_system_disks, devname, run, indata, outdata);
            wipe(indata);
            if (run.action != ACTION_READ_STATE)
                log_disk_call(v_caller, v_name, run.subname.c_str(), devname, result);
            return QVariantList{result, outdata};
        });
    wipe(v_indata); /* refused or waiting: the copy for later is the lambda's */
    if (answer.size() == 2)
        v_outdata = answer.at(1).toByteArray();
    return answer.at(0).toInt();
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
                      int (*v_handler)(const disk_access *, const QByteArray &))
{
    const QByteArray name = v_devname.toUtf8();
    const QVariantList answer = authorized(v_action, v_name, name, [v_name, name, v_handler](const bus_caller &v_caller) {
        const int status = v_handler(&g_system_disks, name);
        log_disk_call(v_caller, v_name, v_name, name, status);
        return QVariantList{status};
    });
    return answer.at(0).toInt();
}

int dbus::reset(const QString &devname)
{
    return device_call(ACTION_UNLOCK, "reset", devname, reset_disk);
}

int dbus::format(const QString &devname)
{
    return device_call(ACTION_CHANGE, "format", devname, format_disk);
}

int dbus::probe(const QString &devname, bool &formatted)
{
    const QByteArray name = devname.toUtf8();
    const QVariantList answer = authorized(ACTION_READ_STATE, "probe", name, [name](const bus_caller &) {
        bool found = false;
        const int status = probe_file_system(&g_system_disks, name, &found);
        return QVariantList{status, found};
    });
    if (answer.size() == 2)
        formatted = answer.at(1).toBool();
    return answer.at(0).toInt();
}
