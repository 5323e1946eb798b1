/*
 * The disk service's format method: a new partition table with one
 * partition over the secure disk's data area, and an NTFS file system on it.
 */
#ifndef SERVICE_DISK_FORMAT_H
#define SERVICE_DISK_FORMAT_H

#include <QByteArray>

#include <sys/types.h>

#include <string>
#include <vector>

#include "disk_access.h"

/* The volume label of a formatted secure disk ("secure disk"). */
#define FORMAT_VOLUME_LABEL "\xE5\xAE\x89\xE5\x85\xA8\xE7\x9B\x98" /* 安全盘 in UTF-8 */

/* Formats the unlocked secure disk v_devname, held (BSD-locked, and opened
 * exclusively where the tools allow) for every step, its identity (disk
 * sequence number and serial number) checked before and after each step
 * that writes. Returns 0 on success. 4: empty name, or a tool that cannot
 * be started; 64 for a disk that presents its public area (locked, or no
 * password verified); 65 when another program holds the disk's lock or has
 * it open exclusively, or a mounted file system of it cannot be unmounted;
 * (exit status * 256) + 59 when mkfs.exfat, parted or mkfs.ntfs failed, 59
 * when parted left no partition; the reset's status when the reset step
 * fails; 66 when the disk (or its first partition) was not found again
 * after the reset, or when its name came to name another disk between two
 * steps (nothing more is written then); the length of the mkfs.ntfs
 * command line when it printed nothing; the refusals of the name and
 * secure-disk checks. */
int format_disk(const disk_access *v_access, const QByteArray &v_devname);
/* The same on the disk open on v_handle (-1: opened by name). */
int format_open_disk(const disk_access *v_access, const QByteArray &v_devname, int v_handle);

#endif /* SERVICE_DISK_FORMAT_H */
