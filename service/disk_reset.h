/*
 * The disk service's reset method: the secure disk's vendor reset, after
 * which the disk leaves the bus and comes back (unlocked, after a
 * successful verification).
 */
#ifndef SERVICE_DISK_RESET_H
#define SERVICE_DISK_RESET_H

#include <QByteArray>

#include "disk_access.h"
#include "disk_hold.h"

/* Takes the disk (its BSD lock, its identity) for the reset. Returns 65
 * without sending anything when another program holds the disk's lock or
 * has it open exclusively, or when a file system of the disk stays
 * mounted; 66 when the name no longer names the disk it was taken as;
 * otherwise vendor_reset_status's answer (0 when the disk took the reset,
 * 74 for a time-out, 75 for a lost command, 63 for a refusal, -1), 260 when
 * the device could not be opened, and the refusals of the name and
 * secure-disk checks (55, 58). */
int reset_disk(const disk_access *v_access, const QByteArray &v_devname);
/* The same on the disk open on v_handle (-1: opened by name). */
int reset_open_disk(const disk_access *v_access, const QByteArray &v_devname, int v_handle);

/* The reset of a disk already held (by format): unmounted, opened
 * exclusively, its identity checked, then the reset through the held
 * descriptor. The same answers as reset_disk. v_step names the operation in
 * the log. */
int reset_held_disk(const disk_access *v_access, held_disk *v_disk, const char *v_step);

#endif /* SERVICE_DISK_RESET_H */
