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

/* Finds out who v_name is, without waiting for the bus daemon: one
 * question to it (GetConnectionCredentials), answered from the event loop,
 * and the answer kept for the name's lifetime, so that v_done may be called
 * at once. A caller the daemon does not tell about comes back unknown. A
 * blocking call here would let the bus library read the service's socket on
 * the wrong thread, where a large message switches reading off for good. */
void find_caller(const QDBusConnection &v_bus, const QString &v_name,
                 const std::function<void(const bus_caller &)> &v_done);

/* What polkit is told about the call besides the action: the device and
 * the serial number of the disk behind it, for an administrator's rule,
 * where udev or the kernel know it (the disk is asked nothing before
 * polkit answers; an empty serial is left out). */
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

/* A call refused before polkit was asked, in the system log: at most one
 * line a second, and the refusals left out meanwhile counted on the next,
 * so that a flood of calls cannot flood the log. */
void log_refusal(const char *v_method, const char *v_why);

/* One system-log line for a call that changes or unlocks a disk: method,
 * catalogue entry, device, caller's uid and pid, result. Never any data. */
void log_disk_call(const bus_caller &v_caller, const char *v_method, const char *v_command,
                   const QByteArray &v_devname, int v_result);

/* The line of the same call when its disk's worker takes it up (a format
 * or reset runs for seconds to minutes, after the calls queued before it
 * for that disk): with the result line, the log shows when each ran. */
void log_disk_call_started(const bus_caller &v_caller, const char *v_method, const char *v_command,
                           const QByteArray &v_devname);

#endif /* SERVICE_CALLER_CHECK_H */
