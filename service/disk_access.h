/*
 * How the disk service reaches a disk: the checks on a device name that
 * arrives over the bus, opening and closing it, the transport it uses and
 * the secure-disk test. The request handlers take these as a table so that
 * the fuzz target can put a fake device behind them.
 */
#ifndef SERVICE_DISK_ACCESS_H
#define SERVICE_DISK_ACCESS_H

#include <string>

#include <sys/types.h>

#include "protocol_type.h"

struct disk_access {
    /* 0 for a plain whole-disk block-device path under /dev of a disk
     * attached through USB; 260 when no such path exists (or the name is
     * empty); 67 for a whole disk that is not a USB disk; 55 for anything
     * else. */
    PROTOCOL_STATUS (*check_device)(const char *v_path);
    /* A descriptor opened read-write and shared, or -1. */
    int (*open)(const char *v_path);
    /* A descriptor opened read-write and exclusively (O_EXCL: no other
     * exclusive opener, no mounted partition), or -1 with errno. */
    int (*open_exclusive)(const char *v_path);
    void (*close)(int v_handle);
    /* The operation table of the SCSI-ATA transport. */
    PPROTOCOL_FUNC_S (*transport)(void);
    /* Sends the vendor reset command block; vendor_reset_status tells what
     * the answer means. */
    int (*send_reset)(int v_handle);
};

/* What became of the vendor reset, from SG_IO's errno (0 when the ioctl
 * returned 0) and the completion's host, driver and SCSI status: 0 when the
 * disk took it (it answered GOOD, or left the bus while the command was
 * under way: ENODEV, or the host status "no connection"); 74 when it timed
 * out; (host status * 256) + 75, or 75, for a command lost on the way (any
 * other host or driver status); (SCSI status * 256) + 63 when it refused
 * the block; -1 when the ioctl failed otherwise. */
int vendor_reset_status(int v_errno, unsigned v_host_status, unsigned v_driver_status, unsigned v_status);

/* The real disks of the machine. */
extern const disk_access g_system_disks;

/* Longest device path accepted: it must fit the GUI's 32-byte disk name. */
#define DEVICE_PATH_MAX 31

/* 0 when the open disk answers IDENTIFY DEVICE with the secure-disk
 * signature; 58 when it does not carry it or does not answer. */
PROTOCOL_STATUS check_secure_disk(const disk_access *v_access, int v_handle);

/* As check_secure_disk, keeping the 512-byte identify page in v_page. */
#define IDENTIFY_PAGE_SIZE 512
PROTOCOL_STATUS read_secure_identify(const disk_access *v_access, int v_handle, uint8_t *v_page);

/* The 512-byte identify page of any disk that answers IDENTIFY DEVICE: 0,
 * or the transport's status. */
PROTOCOL_STATUS read_identify_page(const disk_access *v_access, int v_handle, uint8_t *v_page);

/* The serial number in an identify page (bytes 20 to 39, ATA byte order),
 * as text: printable ASCII, without the padding; "" when blank. */
#define IDENTIFY_SERIAL_OFFSET 20
#define IDENTIFY_SERIAL_LEN    20
std::string ata_serial_of(const uint8_t *v_page);

/* The serial number of the disk v_disk as udev (ID_SERIAL_SHORT) or the
 * kernel (the USB device's serial attribute) already know it, without
 * sending the disk anything; "" when neither does. */
std::string known_serial_of(dev_t v_disk);

/* The character rule alone: "/dev/" and then a lower-case letter followed
 * by lower-case letters and digits, at most DEVICE_PATH_MAX in all. */
bool is_plain_device_path(const char *v_path);

#endif /* SERVICE_DISK_ACCESS_H */
