/*
 * Whether a block device is a disk attached through USB. The secure disk is
 * a USB flash disk: the service and the desktop program touch no other disk
 * (not the system disk, not an NVMe or virtio disk), so both ask this one
 * question before they send a disk anything.
 */
#ifndef USB_DISK_H
#define USB_DISK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* True when v_link, the target of a block device's /sys/dev/block/MAJ:MIN
 * link (or any sysfs device path), passes through a USB interface: a
 * component named as the kernel names interfaces, "BUS-PORT[.PORT...]:CONFIG.INTERFACE". */
bool is_usb_sysfs_path(const char *v_link);

/* True when the block device with these numbers (a disk or a partition)
 * sits under a USB interface in sysfs. */
bool is_usb_block_number(dev_t v_rdev);

/* The serial number of the USB device that the block device with these
 * numbers sits on, as the kernel read it from the device's descriptor (its
 * "serial" attribute in sysfs): printable ASCII, at most v_size - 1 bytes.
 * False when it has none. Nothing is sent to the disk. */
bool usb_serial_of(dev_t v_rdev, char *v_serial, size_t v_size);

/* True when v_path is a block device (a disk or a partition) attached
 * through USB; false for anything else, and when it cannot be looked up. */
bool is_usb_block_device(const char *v_path);

/* The kernel's disk sequence number of the disk that the open block device
 * v_fd (the disk or one of its partitions) belongs to. It names one disk
 * for its whole life and is never given again until the machine restarts,
 * whereas names and device numbers are reused. False when the kernel has
 * none for it. */
bool disk_sequence_of(int v_fd, uint64_t *v_seq);

/* A disk that a search took: its path and its disk sequence number. */
struct usb_disk_found {
    char path[64];
    uint64_t seq;
};

/* The one search for a disk after it left the bus and came back: among
 * the whole USB disks under /dev ("sd" names) whose disk sequence number is
 * above v_newer_than (they appeared after the one looked for left), each
 * opened read-only and handed to v_match, the first that v_match accepts.
 * True with *v_found filled in; false when none does. */
bool find_usb_disk_after(uint64_t v_newer_than, bool (*v_match)(int v_fd, void *v_context), void *v_context,
                         usb_disk_found *v_found);

#endif /* USB_DISK_H */
