/*
 * zvsecurity-dbus: the disk service. Owns com.varo.zvsecurity.dbus on the
 * system bus, exports the dbus object at "/" and serves calls one after
 * another on its only thread. Ends with status 1 when it cannot take the
 * name or register the object, and with 0 after a minute without calls
 * (the bus starts it again for the next one). Passwords pass through its
 * memory, so it cannot be dumped or traced by another process of root's
 * uid that lacks CAP_SYS_PTRACE, and leaves no core.
 */
#include <QCoreApplication>
#include <QDBusConnection>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <syslog.h>

#include "dbus.h"

#define SERVICE_NAME "com.varo.zvsecurity.dbus"
#define LOG_IDENTITY "com.varo.zvsecurity"

int main(int argc, char *argv[])
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    QCoreApplication app(argc, argv);
    dbus service;
    QDBusConnection bus = QDBusConnection::systemBus();

    /* The log stays open while serving, so that every line of the methods
     * carries the service's identity. */
    openlog(LOG_IDENTITY, LOG_PID | LOG_CONS, 0);
    syslog(LOG_WARNING, "connection status '%d'", bus.isConnected() ? 1 : 0);

    if (!bus.registerService(SERVICE_NAME) ||
        !bus.registerObject("/", &service,
                            QDBusConnection::ExportAllContents)) {
        QCoreApplication::exit(1);
        return 1;
    }
    QObject::connect(&service, &dbus::idle, &app, [&bus]() {
        /* New calls go to the next instance from now on. */
        bus.unregisterService(SERVICE_NAME);
        QCoreApplication::quit();
    });
    int status = app.exec();
    closelog();
    return status;
}
