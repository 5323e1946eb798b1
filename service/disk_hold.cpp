/*
 * Holding the disk that format and reset write, and checking that it is
 * still the disk they meant.
 */
#include "disk_hold.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "disk_request.h"
#include "linux/usb_disk.h"

/* udev holds a disk's lock (shared) while it looks at a disk that just
 * appeared or changed (the program calls format as soon as the disk is
 * back, and a slow stick takes udev seconds): the lock is waited for this
 * long before the disk counts as another program's. */
#define LOCK_WAIT_MS 10000
#define LOCK_POLL_MS 50
/* After parted, udev looks at the disk and its new partition, under
 * emulation for several seconds. */
#define RELOCK_WAIT_MS 30000

/* The BSD lock on the whole disk; false with errno (EWOULDBLOCK: another
 * program keeps it). */
static bool lock_disk(int v_handle, int v_wait_ms)
{
    for (int waited = 0;; waited += LOCK_POLL_MS) {
        if (flock(v_handle, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK || waited >= v_wait_ms)
            return false;
        usleep(LOCK_POLL_MS * 1000);
    }
}

std::string diskseq_link(uint64_t v_seq, const char *v_suffix, dev_t v_number)
{
    char link[80];
    snprintf(link, sizeof(link), "/dev/disk/by-diskseq/%llu%s", (unsigned long long)v_seq, v_suffix);
    struct stat st;
    if (stat(link, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != v_number)
        return std::string();
    return link;
}

bool same_serial(const uint8_t *v_page, const uint8_t *v_other)
{
    return memcmp(v_page + IDENTIFY_SERIAL_OFFSET, v_other + IDENTIFY_SERIAL_OFFSET, IDENTIFY_SERIAL_LEN) == 0;
}

bool node_of_disk(const disk_access *v_access, const char *v_node, uint64_t v_seq)
{
    int fd = v_access->open(v_node);
    if (fd == -1)
        return false;
    uint64_t seq = 0;
    bool same = disk_sequence_of(fd, &seq) && seq == v_seq;
    v_access->close(fd);
    return same;
}

int hold_disk(const disk_access *v_access, const QByteArray &v_name, held_disk *v_disk)
{
    return hold_open_disk(v_access, v_name, -1, v_disk);
}

int hold_open_disk(const disk_access *v_access, const QByteArray &v_name, int v_handle, held_disk *v_disk)
{
    PROTOCOL_STATUS status = check_device_name(v_access, v_name);
    if (status != PTL_SUCCESS)
        return status;
    held_disk disk;
    disk.name = v_name;
    /* A descriptor of its own on the same open disk: released as any other. */
    disk.handle = v_handle != -1 ? fcntl(v_handle, F_DUPFD_CLOEXEC, 0) : v_access->open(v_name.constData());
    if (disk.handle == -1)
        return PTL_SERVICE_OPEN_FAILED;
    struct stat st;
    if (!lock_disk(disk.handle, LOCK_WAIT_MS)) {
        status = errno == EWOULDBLOCK ? PTL_ERR_DISK_IN_USE : PTL_SERVICE_OPEN_FAILED;
        if (status == PTL_ERR_DISK_IN_USE)
            syslog(LOG_WARNING, "%s is locked by another program\n", v_name.constData());
    } else if (!disk_sequence_of(disk.handle, &disk.seq) || fstat(disk.handle, &st) != 0) {
        syslog(LOG_WARNING, "%s has no disk sequence number\n", v_name.constData());
        status = PTL_SERVICE_OPEN_FAILED;
    } else {
        disk.number = st.st_rdev;
        status = read_secure_identify(v_access, disk.handle, disk.page);
    }
    if (status != PTL_SUCCESS) {
        release_disk(v_access, &disk);
        return status;
    }
    disk.node = diskseq_link(disk.seq, "", disk.number);
    if (disk.node.empty())
        disk.node = v_name.constData();
    *v_disk = disk;
    return PTL_SUCCESS;
}

void release_disk(const disk_access *v_access, held_disk *v_disk)
{
    drop_exclusive(v_access, v_disk);
    if (v_disk->handle != -1)
        v_access->close(v_disk->handle);
    v_disk->handle = -1;
}

int check_held_disk(const disk_access *v_access, const held_disk *v_disk, const char *v_step)
{
    uint8_t page[IDENTIFY_PAGE_SIZE];
    bool same = node_of_disk(v_access, v_disk->node.c_str(), v_disk->seq) &&
                read_identify_page(v_access, v_disk->handle, page) == PTL_SUCCESS &&
                same_serial(page, v_disk->page);
    if (same)
        return PTL_SUCCESS;
    syslog(LOG_WARNING, "%s: %s is no longer the disk it was (disk sequence number %llu)\n", v_step,
           v_disk->node.c_str(), (unsigned long long)v_disk->seq);
    return PTL_ERR_DISK_NOT_BACK;
}

int hold_exclusive(const disk_access *v_access, held_disk *v_disk)
{
    if (v_disk->exclusive != -1)
        return PTL_SUCCESS;
    int fd = v_access->open_exclusive(v_disk->node.c_str());
    if (fd == -1) {
        int error = errno;
        syslog(LOG_WARNING, "%s cannot be opened exclusively: %s\n", v_disk->node.c_str(), strerror(error));
        return error == EBUSY ? PTL_ERR_DISK_IN_USE : PTL_ERR_DISK_NOT_BACK;
    }
    uint64_t seq = 0;
    if (!disk_sequence_of(fd, &seq) || seq != v_disk->seq) {
        v_access->close(fd);
        return PTL_ERR_DISK_NOT_BACK;
    }
    v_disk->exclusive = fd;
    return PTL_SUCCESS;
}

void drop_exclusive(const disk_access *v_access, held_disk *v_disk)
{
    if (v_disk->exclusive != -1)
        v_access->close(v_disk->exclusive);
    v_disk->exclusive = -1;
}

void unlock_disk(const held_disk *v_disk)
{
    flock(v_disk->handle, LOCK_UN);
}

int relock_disk(const held_disk *v_disk)
{
    if (lock_disk(v_disk->handle, RELOCK_WAIT_MS))
        return PTL_SUCCESS;
    syslog(LOG_WARNING, "%s: the lock could not be taken again\n", v_disk->node.c_str());
    return PTL_ERR_DISK_IN_USE;
}
