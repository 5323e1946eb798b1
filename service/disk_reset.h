/*
 * The disk service's reset method: the secure disk's vendor reset, after
 * which the disk leaves the bus and comes back (unlocked, after a
 * successful verification).
 */
#ifndef SERVICE_DISK_RESET_H
#define SERVICE_DISK_RESET_H

#include <QByteArray>

#include "disk_access.h"

/* Returns 65 without sending anything when a file system of the disk is
 * mounted; otherwise vendor_reset_status's answer (0 when the disk took
 * the reset, 74 for a time-out, 75 for a lost command, 63 for a refusal,
 * -1), 260 when the device could not be opened, and the refusals of the
 * name and secure-disk checks (55, 58). */
int reset_disk(const disk_access *v_access, const QByteArray &v_devname);

#endif /* SERVICE_DISK_RESET_H */
