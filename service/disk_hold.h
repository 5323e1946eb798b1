/*
 * The whole disk held by the service while format or reset writes it: one
 * descriptor, BSD-locked as partitioning tools lock a disk (udev leaves a
 * locked disk alone), and the disk's identity, its disk sequence number and
 * serial number, checked again around every step that writes. Names and
 * device numbers are reused by the kernel; a disk that takes the name of
 * ours between two steps must never get what was meant for ours.
 */
#ifndef SERVICE_DISK_HOLD_H
#define SERVICE_DISK_HOLD_H

#include <QByteArray>

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "disk_access.h"

struct held_disk {
    QByteArray name;                 /* the checked name under /dev */
    std::string node;                /* what a tool is given: /dev/disk/by-diskseq/N, or the name */
    int handle = -1;                 /* read-write, shared, BSD-locked */
    int exclusive = -1;              /* the same disk opened exclusively, or -1 */
    uint64_t seq = 0;                /* the kernel's disk sequence number */
    dev_t number = 0;
    uint8_t page[IDENTIFY_PAGE_SIZE] = {0}; /* its identify page when it was taken */
};

/* Whether two identify pages carry the same serial number. */
bool same_serial(const uint8_t *v_page, const uint8_t *v_other);

/* Takes the disk v_name: the name check, a read-write open, the BSD lock
 * (without waiting), the disk sequence number and the secure-disk
 * signature. Returns 0; 65 when another process holds the lock; 260 when
 * it cannot be opened, or has no disk sequence number; the refusals of the
 * name check; 58 without the signature. On failure nothing is held. */
int hold_disk(const disk_access *v_access, const QByteArray &v_name, held_disk *v_disk);

/* The same with the disk already open on v_handle (a descriptor of the
 * caller's, which it keeps): the disk held is the one opened then,
 * whatever v_name names now. */
int hold_open_disk(const disk_access *v_access, const QByteArray &v_name, int v_handle, held_disk *v_disk);

/* Closes both descriptors; the lock goes with the last. */
void release_disk(const disk_access *v_access, held_disk *v_disk);

/* Whether the held disk is still the one that answers to its node: the
 * node opened afresh has the held disk sequence number, and the held
 * descriptor still answers IDENTIFY with the serial number it had. v_step
 * names the step in the log. Returns 0, or 66 (the disk is gone, or
 * another disk has its name). */
int check_held_disk(const disk_access *v_access, const held_disk *v_disk, const char *v_step);

/* Whether v_node, opened afresh, belongs to the disk with the sequence
 * number v_seq (a partition belongs to its disk). */
bool node_of_disk(const disk_access *v_access, const char *v_node, uint64_t v_seq);

/* The udev link /dev/disk/by-diskseq/N (with v_suffix, e.g. "-part1") when
 * it exists and names the block device v_number; else "". */
std::string diskseq_link(uint64_t v_seq, const char *v_suffix, dev_t v_number);

/* Opens the held disk a second time, exclusively (no other exclusive
 * opener, no mounted partition), and checks that it is the same disk.
 * Returns 0; 65 when another holds it exclusively or a partition of it is
 * mounted; 66 when the node no longer names the held disk (or is gone). */
int hold_exclusive(const disk_access *v_access, held_disk *v_disk);

/* Lets go of the BSD lock, the disk still held open (exclusively where it
 * was): libparted waits for udev to settle after it writes, and udev keeps
 * a locked disk's events queued, so parted would wait out udev's time
 * limit while we hold the lock. */
void unlock_disk(const held_disk *v_disk);

/* Takes the lock again once udev has looked at the disk. 0, or 65. */
int relock_disk(const held_disk *v_disk);

/* Closes the exclusive descriptor: some tools open the disk exclusively
 * themselves. */
void drop_exclusive(const disk_access *v_access, held_disk *v_disk);

#endif /* SERVICE_DISK_HOLD_H */
