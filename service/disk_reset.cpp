/*
 * Sending the vendor reset to the secure disk.
 */
#include "disk_reset.h"

#include <syslog.h>

#include "disk_hold.h"
#include "disk_mounts.h"

int reset_held_disk(const disk_access *v_access, held_disk *v_disk, const char *v_step)
{
    /* The disk leaves the bus: a mounted file system of it would lose
     * whatever is not written yet. It is unmounted first (written out);
     * one that something holds keeps the disk where it is. */
    int result = unmount_disk(v_disk->number, v_disk->name.constData(), v_step);
    if (result == PTL_SUCCESS)
        result = hold_exclusive(v_access, v_disk);
    if (result == PTL_SUCCESS)
        result = check_held_disk(v_access, v_disk, v_step);
    if (result == PTL_SUCCESS)
        result = v_access->send_reset(v_disk->handle);
    return result;
}

int reset_disk(const disk_access *v_access, const QByteArray &v_devname)
{
    return reset_open_disk(v_access, v_devname, -1);
}

int reset_open_disk(const disk_access *v_access, const QByteArray &v_devname, int v_handle)
{
    held_disk disk;
    int result = hold_open_disk(v_access, v_devname, v_handle, &disk);
    if (result == PTL_SERVICE_OPEN_FAILED)
        syslog(LOG_WARNING, "reset open disk handle failed");
    if (result != PTL_SUCCESS)
        return result;
    result = reset_held_disk(v_access, &disk, "reset");
    release_disk(v_access, &disk);
    return result;
}
