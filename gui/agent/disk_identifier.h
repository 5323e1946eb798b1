/*
 * The one question the agent asks about a disk: its IDENTIFY data, through
 * the disk model and the disk service (polkit's read-state decides). A
 * call may wait for polkit and the disk, so it runs on a thread of its own
 * and reports through a signal; questions are answered one after another,
 * as the service takes them.
 */
#ifndef GUI_AGENT_DISK_IDENTIFIER_H
#define GUI_AGENT_DISK_IDENTIFIER_H

#include <QObject>
#include <QString>
#include <QThread>

#include "zvsecurity_disk.h"

Q_DECLARE_METATYPE(SecureDiskInfo)

class DiskIdentifier : public QObject
{
    Q_OBJECT

public:
    DiskIdentifier();
    ~DiskIdentifier() override;

public slots:
    /* Asks once; answers with identified. v_arrival tells the answer's
     * arrival from a later one of the same object. */
    void identify(const QString &v_object, quint64 v_arrival, const QString &v_device);

signals:
    /* v_code: the model's code (0: v_disk is a secure disk). */
    void identified(const QString &v_object, quint64 v_arrival, int v_code, const SecureDiskInfo &v_disk);

private:
    QThread thread_;
};

#endif /* GUI_AGENT_DISK_IDENTIFIER_H */
