/*
 * The mounts of a disk and their unmounting, for format and reset alike:
 * the service shares the desktop's mount namespace, so these are the
 * user's mounts (a desktop automounts the public partition).
 */
#ifndef SERVICE_DISK_MOUNTS_H
#define SERVICE_DISK_MOUNTS_H

#include <sys/types.h>

#include <string>
#include <vector>

/* Whether v_dev is partition v_number of the whole disk v_disk (0: the
 * disk itself or any of its partitions). */
bool is_partition_of(dev_t v_dev, dev_t v_disk, int v_number);

/* The mount points, in mount order, of the whole disk v_disk and its
 * partitions, in the service's mount namespace (the host's). */
std::vector<std::string> mounts_of(dev_t v_disk);

/* Unmounts every file system of the disk v_disk, the last mounted first,
 * with umount2 and UMOUNT_NOFOLLOW on the mount point found, after
 * checking again that the point still holds a file system of the disk: no
 * path is resolved through a link a user could have put there. v_step
 * names the operation in the log. Returns 0, or 65 when one stays mounted
 * (in use). */
int unmount_disk(dev_t v_disk, const char *v_devname, const char *v_step);

#endif /* SERVICE_DISK_MOUNTS_H */
