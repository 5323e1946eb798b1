/*
 * zvsecurity-agent: the desktop session's watch for the ZV secure disk.
 * Started for every graphical session (/etc/xdg/autostart), it offers a
 * plugged-in secure disk in a notification whose action opens the desktop
 * program on it. Qt Core and D-Bus only; English, or Chinese under a
 * Chinese locale.
 *
 * Its log lines go to standard error, which the session hands to the
 * user's journal: a program that lives as long as the session, for every
 * user of the machine, keeps no file of its own.
 */
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

#include "dbus_interface.h"
#include "disk_agent.h"

namespace {

/* One session runs one agent. */
const char kAgentName[] = "com.varo.zvsecurity.agent";

void log_line(QtMsgType, const QMessageLogContext &, const QString &v_text)
{
    fprintf(stderr, "zvsecurity-agent: %s\n", qUtf8Printable(v_text));
}

/* A bus that drops the connection (the session ending) ends the agent. */
void end_with(QDBusConnection v_bus, QCoreApplication *v_app)
{
    v_bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                  QStringLiteral("Disconnected"), v_app, SLOT(quit()));
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(log_line);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zvsecurity-agent"));
    if (argc > 1) {
        fprintf(stderr, "usage: zvsecurity-agent\n");
        return 2;
    }

    // The language of the offers (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
    QTranslator translator;
    const QStringList languages = QLocale::system().uiLanguages();
    if (!languages.isEmpty() && QLocale(languages.first()).language() == QLocale::Chinese &&
        translator.load(QStringLiteral(":/agent/zvsecurity-agent_zh.qm")))
        app.installTranslator(&translator);

    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusConnection system = QDBusConnection::systemBus();
    if (!session.isConnected() || !system.isConnected()) {
        qInfo("no %s bus (%s): the agent ends.", session.isConnected() ? "system" : "session",
              qUtf8Printable(session.isConnected() ? system.lastError().message() : session.lastError().message()));
        return 1;
    }
    if (!session.registerService(QString::fromLatin1(kAgentName))) {
        qInfo("another zvsecurity-agent runs in this session: this one ends.");
        return 0;
    }
    end_with(session, &app);
    end_with(system, &app);

    /* It acts on its own, not at the user's request: polkit answers
     * without asking anyone for a password. */
    DbusInterface::GetInstance()->set_interactive_authorization(false);

    DiskAgent agent(system, session);
    agent.start();
    const int result = app.exec();
    qInfo("the session's bus is gone: the agent ends.");
    return result;
}
