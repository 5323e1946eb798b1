// Asks the disk-service probe once, as whichever user runs it: prints
// "reachable" or "unreachable: <reason>". Each "--reset DEV" first asks the
// service for the vendor reset of DEV, as the login does, and each
// "--probe DEV" for the file-system probe of DEV, in the order given.
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

#include "dbus_interface.h"
#include "service_probe.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString dev = QString::fromUtf8(argv[i + 1]);
        bool formatted = false;
        if (strcmp(argv[i], "--reset") == 0)
            printf("reset: %d\n", DbusInterface::GetInstance()->reset(dev));
        else if (strcmp(argv[i], "--probe") == 0)
            printf("probe: %d\n", DbusInterface::GetInstance()->probe(dev, formatted));
    }
    QString reason;
    if (disk_service_reachable(&reason))
        printf("reachable\n");
    else
        printf("unreachable: %s\n", qUtf8Printable(reason));
    return 0;
}
