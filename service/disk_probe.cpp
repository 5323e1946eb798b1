/*
 * The file-system probe of an unlocked secure disk, with libblkid: the
 * same reading of partition tables and superblocks that udev and udisks2
 * use, so the answer holds for a real disk as for the simulated one.
 */
#include "disk_probe.h"

#include <blkid/blkid.h>
#include <string.h>
#include <syslog.h>

#include "disk_request.h"

/* Status for a disk libblkid could not read. */
#define PROBE_FAILED 4
/* A disk of at most this many bytes presents its public area. */
#define PUBLIC_AREA_MAX_BYTES (0x80000ll * 512)

/* Whether the bytes [v_start, v_start + v_size) of the open disk begin
 * with a file system libblkid knows. -1 when it could not read them. */
static int holds_file_system(int v_handle, blkid_loff_t v_start, blkid_loff_t v_size)
{
    blkid_probe probe = blkid_new_probe();
    if (probe == NULL)
        return -1;
    int result = -1;
    if (blkid_probe_set_device(probe, v_handle, v_start, v_size) == 0) {
        blkid_probe_enable_partitions(probe, 0);
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE);
        const int found = blkid_do_safeprobe(probe);
        const char *usage = NULL;
        /* 1: nothing found; -2: several signatures disagree, which no
         * system mounts either. */
        if (found == 0)
            result = blkid_probe_lookup_value(probe, "USAGE", &usage, NULL) == 0 &&
                     strcmp(usage, "filesystem") == 0;
        else if (found == 1 || found == -2)
            result = 0;
    }
    blkid_free_probe(probe);
    return result;
}

/* Probes the open disk: 0 with *v_formatted, 64 when it is locked, or
 * PROBE_FAILED. */
static int probe_open_disk(int v_handle, const char *v_devname, bool *v_formatted)
{
    blkid_probe probe = blkid_new_probe();
    if (probe == NULL)
        return PROBE_FAILED;
    int result = PROBE_FAILED;
    if (blkid_probe_set_device(probe, v_handle, 0, 0) != 0) {
        syslog(LOG_WARNING, "probe: %s cannot be read\n", v_devname);
    } else if (blkid_probe_get_size(probe) <= PUBLIC_AREA_MAX_BYTES) {
        result = PTL_ERR_DISK_LOCKED;
    } else {
        blkid_probe_enable_superblocks(probe, 0);
        blkid_probe_enable_partitions(probe, 1);
        /* No table (NULL) reads as no file system: the set-up stopped
         * before parted, or the disk was wiped. */
        blkid_partlist table = blkid_probe_get_partitions(probe);
        blkid_partition first = table != NULL ? blkid_partlist_get_partition_by_partno(table, 1) : NULL;
        int holds = 0;
        if (first != NULL) {
            const blkid_loff_t sector = 512;
            holds = holds_file_system(v_handle, blkid_partition_get_start(first) * sector,
                                      blkid_partition_get_size(first) * sector);
        }
        if (holds >= 0) {
            *v_formatted = holds == 1;
            result = PTL_SUCCESS;
        } else {
            syslog(LOG_WARNING, "probe: partition 1 of %s cannot be read\n", v_devname);
        }
    }
    blkid_free_probe(probe);
    return result;
}

int probe_file_system(const disk_access *v_access, const QByteArray &v_devname, int v_handle, bool *v_formatted)
{
    *v_formatted = false;
    int result = check_device_name(v_access, v_devname);
    if (result != PTL_SUCCESS)
        return result;
    const int handle = v_handle != -1 ? v_handle : v_access->open(v_devname.constData());
    if (handle == -1) {
        syslog(LOG_WARNING, "probe open disk handle failed\n");
        return PTL_SERVICE_OPEN_FAILED;
    }
    result = check_secure_disk(v_access, handle);
    if (result == PTL_SUCCESS)
        result = probe_open_disk(handle, v_devname.constData(), v_formatted);
    if (handle != v_handle)
        v_access->close(handle);
    return result;
}
