/*
 * The question which secure disk to work on, when several are plugged in:
 * each is shown by its serial number, size and device, and nothing is sent
 * to any of them before the user has chosen.
 */
#ifndef GUI_DISKCHOOSER_H
#define GUI_DISKCHOOSER_H

#include <QDialog>
#include <QList>
#include <QString>

#include "zvsecurity_disk.h"

class QListWidget;

class diskchooser : public QDialog
{
    Q_OBJECT

public:
    diskchooser(QWidget *parent, const QList<SecureDiskInfo> &disks);

    /* The line that names a disk in the list. */
    static QString describe(const SecureDiskInfo &disk);
    /* The device path of the chosen disk; empty when the user chose none. */
    QString chosen() const;

    /* Asks the user: the device path chosen, or empty. */
    static QString ask(QWidget *parent, const QList<SecureDiskInfo> &disks);

private:
    QListWidget *list;
    QList<SecureDiskInfo> shown;
};

#endif /* GUI_DISKCHOOSER_H */
