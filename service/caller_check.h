/*
 * Who called the disk service, and whether polkit lets them do what the
 * call does. The caller's uid and pid come from the bus daemon, never from
 * the message's contents. polkit is asked without waiting for it: a caller
 * whose authentication agent never answers holds up nobody but itself.
 */
#ifndef SERVICE_CALLER_CHECK_H
#define SERVICE_CALLER_CHECK_H

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <functional>

#include "protocol_type.h"
#include "service_action.h"

struct bus_caller {
    QString name;      /* unique bus name of the sender */
    bool known;        /* the bus daemon told uid and pid */
    unsigned uid;
    unsigned pid;
};

/* The sender of the message; the credentials in one question to the bus
 * daemon (GetConnectionCredentials), kept for the name's lifetime. */
bus_caller caller_of(const QDBusConnection &v_bus, const QDBusMessage &v_message);
bus_caller caller_named(const QDBusConnection &v_bus, const QString &v_name);

/* What polkit is told about the call besides the action: the device and
 * the serial number of the disk behind it, for an administrator's rule. */
struct call_details {
    QString device;
    QString serial;
};

/**
 * Asks polkit whether the caller may do the action and calls v_done once
 * with the answer, from the event loop (or at once for root, who needs no
 * check, and for a caller the bus daemon does not know, who is refused).
 * An authentication agent may ask the user only when v_interactive (the
 * caller's message allowed interactive authorization). A refusal, an
 * authority that cannot be reached or errs, no answer within
 * PTL_AUTHORIZATION_BOUND_MS and the caller leaving the bus all mean no; all
 * but a plain refusal are logged.
 */
void ask_caller_may(const QDBusConnection &v_bus, const bus_caller &v_caller, service_action v_action,
                    const char *v_method, bool v_interactive, const call_details &v_details,
                    const std::function<void(bool)> &v_done);

/* One system-log line for a call that changes or unlocks a disk: method,
 * catalogue entry, device, caller's uid and pid, result. Never any data. */
void log_disk_call(const bus_caller &v_caller, const char *v_method, const char *v_command,
                   const QByteArray &v_devname, int v_result);

#endif /* SERVICE_CALLER_CHECK_H */
