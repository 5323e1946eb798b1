/*
 * Whether an unlocked secure disk holds a file system: the test that tells
 * a finished set-up from one that stopped after the new password was set
 * (the disk then unlocks onto a private area without a partition table or
 * without a file system in its first partition).
 */
#ifndef SERVICE_DISK_PROBE_H
#define SERVICE_DISK_PROBE_H

#include <QByteArray>

#include "disk_access.h"

/* Reads, with libblkid through v_handle (or, when it is -1, a descriptor
 * of v_devname opened here), the partition
 * table of the unlocked secure disk and the file-system signature of its
 * first partition. Nothing is written. Returns 0 with *v_formatted true
 * when partition 1 holds a file system libblkid recognises, false when
 * there is no partition table, no partition 1, or none on it; 64 for a disk
 * that presents its public area (locked); 58 for a disk that is not a
 * secure disk; 260 when it cannot be opened; the refusals of the name
 * check; 4 when libblkid could not read it. */
int probe_file_system(const disk_access *v_access, const QByteArray &v_devname, int v_handle, bool *v_formatted);

#endif /* SERVICE_DISK_PROBE_H */
