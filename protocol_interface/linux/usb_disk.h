/*
 * Whether a block device is a disk attached through USB. The secure disk is
 * a USB flash disk: the service and the desktop program touch no other disk
 * (not the system disk, not an NVMe or virtio disk), so both ask this one
 * question before they send a disk anything.
 */
#ifndef USB_DISK_H
#define USB_DISK_H

#include <stdbool.h>
#include <sys/types.h>

/* True when v_link, the target of a block device's /sys/dev/block/MAJ:MIN
 * link (or any sysfs device path), passes through a USB interface: a
 * component named as the kernel names interfaces, "BUS-PORT[.PORT...]:CONFIG.INTERFACE". */
bool is_usb_sysfs_path(const char *v_link);

/* True when the block device with these numbers (a disk or a partition)
 * sits under a USB interface in sysfs. */
bool is_usb_block_number(dev_t v_rdev);

/* True when v_path is a block device (a disk or a partition) attached
 * through USB; false for anything else, and when it cannot be looked up. */
bool is_usb_block_device(const char *v_path);

#endif /* USB_DISK_H */
