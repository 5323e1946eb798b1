/*
 * The per-disk queues and the pool their jobs run on.
 */
#include "disk_workers.h"

#include <QByteArray>
#include <QMetaObject>

#include <sys/stat.h>

disk_workers::disk_workers(QObject *v_parent) : QObject(v_parent)
{
    pool_.setMaxThreadCount(SERVICE_DISK_WORKERS_MAX);
}

disk_workers::~disk_workers()
{
    // Waits for every running job to end, since each worker lambda captures this and would
    // otherwise touch a destroyed object.
    pool_.waitForDone();
}

void disk_workers::run(dev_t v_disk, const job &v_work, const answer &v_answer)
{
    std::deque<queued_job> &queue = queues_[v_disk];
    queue.push_back(queued_job{v_work, v_answer});
    // A size of 1 means no job of this disk was running, so it starts now; otherwise finished
    // starts it when the jobs ahead of it end.
    if (queue.size() == 1)
        start_front(v_disk);
}

void disk_workers::start_front(dev_t v_disk)
{
    /* The worker gets its own copy of the job: the queue is the event
     * loop's alone. */
    const job work = queues_[v_disk].front().work;
    pool_.start([this, v_disk, work]() {
        const QVariantList result = work();
        // The result goes back through a queued call, so finished and the queue run only on this
        // object's thread.
        QMetaObject::invokeMethod(this, [this, v_disk, result]() { finished(v_disk, result); },
                                  Qt::QueuedConnection);
    });
}

void disk_workers::finished(dev_t v_disk, const QVariantList &v_result)
{
    auto found = queues_.find(v_disk);
    if (found == queues_.end())
        return;
    const answer done = found->second.front().done;
    found->second.pop_front();
    if (found->second.empty())
        queues_.erase(found);
    else
        start_front(v_disk);
    // The answer runs after the queue is updated, so a run it calls queues correctly.
    done(v_result);
}

dev_t disk_of(const QByteArray &v_devname)
{
    struct stat st;
    // Empty names, failed stat calls and non-block files all give 0.
    if (v_devname.isEmpty() || stat(v_devname.constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    return st.st_rdev;
}
