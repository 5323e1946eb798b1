/*
 * Where the disk service does its disk work: one queue per disk, run one
 * job at a time in arrival order on a bounded pool of threads, so that a
 * disk whose bridge answers late, or whose format takes minutes, holds up
 * its own callers only. The event loop hands a job in and gets the job's
 * answer back on the event loop, where it replies to the caller.
 */
#ifndef SERVICE_DISK_WORKERS_H
#define SERVICE_DISK_WORKERS_H

#include <QObject>
#include <QThreadPool>
#include <QVariantList>

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>

/* How many disks the service works on at once; the jobs of further disks
 * wait for a free thread. */
#define SERVICE_DISK_WORKERS_MAX 8

class disk_workers : public QObject
{
    Q_OBJECT

public:
    /* Runs on a worker thread; returns the reply's arguments. */
    using job = std::function<QVariantList()>;
    /* Called on the event loop with the job's answer. */
    using answer = std::function<void(const QVariantList &)>;

    explicit disk_workers(QObject *v_parent = nullptr);
    ~disk_workers() override;

    /* Queues v_work behind the jobs of the disk v_disk (its device
     * number). */
    void run(dev_t v_disk, const job &v_work, const answer &v_answer);
    /* Whether any job is running or waiting. */
    bool busy() const { return !queues_.empty(); }

private:
    struct queued_job {
        job work;
        answer done;
    };
    void start_front(dev_t v_disk);
    void finished(dev_t v_disk, const QVariantList &v_result);

    std::map<dev_t, std::deque<queued_job>> queues_; /* the front job of each disk is running */
    QThreadPool pool_;
};

/* The disk a device name stands for now: its device number, or 0 when it
 * names no block device (its calls fail without touching a disk). */
dev_t disk_of(const QByteArray &v_devname);

#endif /* SERVICE_DISK_WORKERS_H */
