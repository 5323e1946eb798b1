/*
 * Formatting the secure disk. The steps and their order: the disk must be
 * the unlocked secure disk (it presents its private area); every mounted
 * file system of the disk is unmounted; mkfs.exfat over the whole disk; a
 * new partition table with one primary partition from 2M to the end, read
 * back before going on; the vendor reset, after which the disk leaves the
 * bus and comes back, possibly under another name, so it is found again by
 * its serial number and signature; its first partition, whatever its name,
 * is unmounted if something mounted it, and gets the NTFS file system. Each
 * tool runs from an argument vector; the command lines below are what is
 * logged and what the result of a silent mkfs.ntfs counts.
 */
#include "disk_format.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "disk_hold.h"
#include "disk_mounts.h"
#include "disk_request.h"
#include "disk_reset.h"
#include "linux/usb_disk.h"
#include "tool_runner.h"

#define FORMAT_CMDLINE_MAX 512
#define FORMAT_FAILED 4

/* Identify data: the presented sector count. */
#define IDENTIFY_SECTORS_OFFSET 200
/* A disk presenting at most this many sectors shows its public area. */
#define PUBLIC_AREA_MAX_SECTORS 0x80000ull

/* How long the disk may take to leave the bus after the reset, to come
 * back, and for its partition to appear; how often to look. */
#define DEPARTURE_WAIT_MS 30000
#define RETURN_WAIT_MS    60000
#define PARTITION_WAIT_MS 10000
#define POLL_MS           200

/* How long each tool may take before it is killed and its step fails: a
 * hung tool or disk costs its own disk's call, never the service. mkfs
 * over a large slow stick takes minutes. */
#define PARTED_LIMIT_S 120
#define MKFS_LIMIT_S   600

/* The MBR that parted writes: the boot signature and the first entry. */
#define MBR_SIZE            512
#define MBR_ENTRY1_TYPE     450
#define MBR_ENTRY1_SECTORS  458
#define MBR_SIGNATURE       510

/* Formats a command line into the 512-byte buffer; false when it does not fit. */
static bool build_cmdline(char *v_cmdline, const char *v_format, const char *v_a, const char *v_b = NULL)
{
    int n = v_b != NULL ? snprintf(v_cmdline, FORMAT_CMDLINE_MAX, v_format, v_a, v_b)
                        : snprintf(v_cmdline, FORMAT_CMDLINE_MAX, v_format, v_a);
    return n > 0 && n < FORMAT_CMDLINE_MAX;
}

static int finish(int v_result, const char *v_output)
{
    syslog(LOG_INFO, "format ret:%d, buf:%s\n", v_result, v_output);
    return v_result;
}

static void sleep_ms(int v_ms)
{
    struct timespec ts = {v_ms / 1000, (v_ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

/* The sector count an identify page presents. */
static uint64_t presented_sectors(const uint8_t *v_page)
{
    uint64_t sectors = 0;
    for (int i = 7; i >= 0; i--)
        sectors = (sectors << 8) | v_page[IDENTIFY_SECTORS_OFFSET + i];
    return sectors;
}

static bool block_device_number(const char *v_path, dev_t *v_dev)
{
    struct stat st;
    if (stat(v_path, &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    *v_dev = st.st_rdev;
    return true;
}

/* parted's answer read back through the held descriptor: a valid MBR whose
 * first entry holds a partition. */
static bool has_first_partition(int v_handle)
{
    uint8_t mbr[MBR_SIZE];
    if (pread(v_handle, mbr, sizeof(mbr), 0) != (ssize_t)sizeof(mbr))
        return false;
    if (mbr[MBR_SIGNATURE] != 0x55 || mbr[MBR_SIGNATURE + 1] != 0xAA)
        return false;
    uint32_t sectors = (uint32_t)mbr[MBR_ENTRY1_SECTORS] | ((uint32_t)mbr[MBR_ENTRY1_SECTORS + 1] << 8) |
                       ((uint32_t)mbr[MBR_ENTRY1_SECTORS + 2] << 16) | ((uint32_t)mbr[MBR_ENTRY1_SECTORS + 3] << 24);
    return mbr[MBR_ENTRY1_TYPE] != 0 && sectors != 0;
}

/* Waits until the descriptor held from before the reset no longer reaches
 * the disk: then it has left the bus. Bounded; a disk that never leaves is
 * looked for again all the same. */
static void wait_for_departure(const disk_access *v_access, int v_handle)
{
    uint8_t page[IDENTIFY_PAGE_SIZE];
    for (int waited = 0; waited < DEPARTURE_WAIT_MS; waited += POLL_MS) {
        if (read_secure_identify(v_access, v_handle, page) != PTL_SUCCESS)
            return;
        sleep_ms(POLL_MS);
    }
}

/* What the search after the reset looks for: the secure disk with the
 * serial number of this identify page. */
struct wanted_disk {
    const disk_access *access;
    const uint8_t *page;
};

static bool is_wanted_disk(int v_fd, void *v_context)
{
    const wanted_disk *wanted = static_cast<const wanted_disk *>(v_context);
    uint8_t page[IDENTIFY_PAGE_SIZE];
    return read_secure_identify(wanted->access, v_fd, page) == PTL_SUCCESS && same_serial(page, wanted->page);
}

/* The disk after its reset, whatever its name: found among the disks that
 * appeared after it left (a newer disk sequence number) by serial number
 * and signature, and held again. 0, or 66 when it did not come back in
 * time. */
static int find_disk_again(const disk_access *v_access, const held_disk &v_before, held_disk *v_after)
{
    wanted_disk wanted = {v_access, v_before.page};
    for (int waited = 0; waited <= RETURN_WAIT_MS; waited += POLL_MS) {
        usb_disk_found found;
        if (find_usb_disk_after(v_before.seq, is_wanted_disk, &wanted, &found)) {
            held_disk again;
            if (hold_disk(v_access, QByteArray(found.path), &again) == PTL_SUCCESS) {
                if (again.seq == found.seq && same_serial(again.page, v_before.page)) {
                    *v_after = again;
                    return PTL_SUCCESS;
                }
                release_disk(v_access, &again);
            }
        }
        sleep_ms(POLL_MS);
    }
    return PTL_ERR_DISK_NOT_BACK;
}

/* The first partition's node: the udev link of the held disk's first
 * partition, or "1" after the disk's name ("p1" after a name that ends in a
 * digit). It must be partition 1 of that very disk. */
static int find_first_partition(const disk_access *v_access, const held_disk &v_disk, std::string *v_partition)
{
    std::string name = v_disk.name.constData();
    bool digit = !name.empty() && name.back() >= '0' && name.back() <= '9';
    for (int waited = 0; waited <= PARTITION_WAIT_MS; waited += POLL_MS) {
        dev_t part;
        std::string path = name + (digit ? "p1" : "1");
        if (block_device_number(path.c_str(), &part) && is_partition_of(part, v_disk.number, 1)) {
            std::string link = diskseq_link(v_disk.seq, "-part1", part);
            *v_partition = link.empty() ? path : link;
            if (node_of_disk(v_access, v_partition->c_str(), v_disk.seq))
                return PTL_SUCCESS;
        }
        sleep_ms(POLL_MS);
    }
    return PTL_ERR_DISK_NOT_BACK;
}

/* A tool that ran and failed: (exit status * 256) + 59. */
static int tool_failure(const tool_result &v_tool)
{
    return PTL_STATUS(v_tool.exit_status < 0 ? 0xFF : v_tool.exit_status, PTL_ERR_FORMAT_TOOL);
}

/* Whether the held disk (and v_partition of it, when given) is still the
 * disk it was. */
static int check_identity(const disk_access *v_access, const held_disk &v_disk, const char *v_partition)
{
    int result = check_held_disk(v_access, &v_disk, "format");
    if (result == PTL_SUCCESS && v_partition != NULL && !node_of_disk(v_access, v_partition, v_disk.seq)) {
        syslog(LOG_WARNING, "format: %s is no longer a partition of %s\n", v_partition, v_disk.node.c_str());
        result = PTL_ERR_DISK_NOT_BACK;
    }
    return result;
}

/* Runs a tool that writes the held disk: its identity checked before the
 * tool starts and again when it is done. 0; 66 when the disk changed; 4
 * when the tool could not be started; the tool's failure. */
static int run_on_disk(const disk_access *v_access, const held_disk &v_disk, const char *v_partition,
                       const char *const *v_argv, int v_limit_s, tool_result *v_tool)
{
    v_tool->output[0] = '\0';
    int result = check_identity(v_access, v_disk, v_partition);
    if (result != PTL_SUCCESS)
        return result;
    int error = run_tool(v_argv, v_limit_s, v_tool);
    if (error != 0) {
        syslog(LOG_WARNING, "popen %s, errno=%d\n", v_argv[0], error);
        return FORMAT_FAILED;
    }
    if (v_tool->timed_out)
        syslog(LOG_WARNING, "format: %s on %s killed after %d s\n", v_argv[0], v_disk.node.c_str(), v_limit_s);
    result = check_identity(v_access, v_disk, v_partition);
    if (result != PTL_SUCCESS)
        return result;
    return v_tool->exit_status != 0 ? tool_failure(*v_tool) : PTL_SUCCESS;
}

/* Every step of format on the held disk; it is held again after its reset. */
static int format_held_disk(const disk_access *v_access, held_disk *v_disk)
{
    /* A locked disk (or one without a password) presents its public area,
     * which carries the desktop program: never rewritten. */
    if (presented_sectors(v_disk->page) <= PUBLIC_AREA_MAX_SECTORS) {
        syslog(LOG_WARNING, "format refused: %s presents its public area\n", v_disk->name.constData());
        return finish(PTL_ERR_DISK_LOCKED, "");
    }
    /* Nobody else may have the disk open exclusively (a tool at work on
     * it), and nothing of it may stay mounted. */
    int result = unmount_disk(v_disk->number, v_disk->name.constData(), "format");
    if (result == PTL_SUCCESS)
        result = hold_exclusive(v_access, v_disk);
    if (result != PTL_SUCCESS)
        return finish(result, "");

    const char *dev = v_disk->node.c_str();
    char cmdline[FORMAT_CMDLINE_MAX];
    tool_result tool;

    /* mkfs.exfat opens the disk exclusively itself (and fails while we
     * do): only the lock is ours meanwhile. */
    if (!build_cmdline(cmdline, "mkfs.exfat %s 2>/dev/null", dev)) {
        syslog(LOG_WARNING, "generate mkfs.exfat cmd failed\n");
        return finish(FORMAT_FAILED, "");
    }
    drop_exclusive(v_access, v_disk);
    const char *const exfat[] = {"mkfs.exfat", dev, NULL};
    result = run_on_disk(v_access, *v_disk, NULL, exfat, MKFS_LIMIT_S, &tool);
    if (result != PTL_SUCCESS)
        return finish(result, tool.output);

    /* A fresh disk label first: parted cannot add a partition to a disk
     * that has none, and the whole disk now holds the exFAT file system. */
    if (!build_cmdline(cmdline, "parted -s %s mklabel msdos mkpart primary ntfs 2M 100%% 2>/dev/null", dev)) {
        syslog(LOG_WARNING, "generate parted failed: %s\n", dev);
        return finish(FORMAT_FAILED, tool.output);
    }
    result = hold_exclusive(v_access, v_disk);
    if (result != PTL_SUCCESS)
        return finish(result, tool.output);
    const char *const parted[] = {"parted", "-s", dev, "mklabel", "msdos", "mkpart", "primary", "ntfs", "2M",
                                  "100%", NULL};
    /* parted waits for udev, which waits for our lock: parted runs with
     * the disk unlocked but still open exclusively (no mount and no other
     * exclusive opener meanwhile), its identity checked around it. */
    unlock_disk(v_disk);
    result = run_on_disk(v_access, *v_disk, NULL, parted, PARTED_LIMIT_S, &tool);
    if (result == PTL_SUCCESS)
        result = relock_disk(v_disk);
    if (result != PTL_SUCCESS)
        return finish(result, tool.output);
    if (!has_first_partition(v_disk->handle)) {
        syslog(LOG_WARNING, "format: no partition on %s after parted\n", dev);
        return finish(PTL_STATUS(0, PTL_ERR_FORMAT_TOOL), tool.output);
    }

    /* The held descriptor tells when the disk has left. */
    result = reset_held_disk(v_access, v_disk, "format");
    if (result != PTL_SUCCESS) {
        syslog(LOG_WARNING, "format reset failed: %s, ret:%d\n", dev, result);
        return finish(result, tool.output);
    }
    wait_for_departure(v_access, v_disk->handle);
    held_disk before = *v_disk;
    release_disk(v_access, v_disk);

    result = find_disk_again(v_access, before, v_disk);
    if (result != PTL_SUCCESS) {
        syslog(LOG_WARNING, "format: %s did not come back after its reset\n", before.name.constData());
        return finish(result, tool.output);
    }
    if (v_disk->name != before.name)
        syslog(LOG_INFO, "format: %s came back as %s\n", before.name.constData(), v_disk->name.constData());
    if (presented_sectors(v_disk->page) <= PUBLIC_AREA_MAX_SECTORS)
        return finish(PTL_ERR_DISK_LOCKED, tool.output);
    std::string partition;
    result = find_first_partition(v_access, *v_disk, &partition);
    if (result != PTL_SUCCESS) {
        syslog(LOG_WARNING, "format: no first partition on %s\n", v_disk->name.constData());
        return finish(result, tool.output);
    }
    result = unmount_disk(v_disk->number, v_disk->name.constData(), "format");
    if (result == PTL_SUCCESS)
        result = hold_exclusive(v_access, v_disk);
    if (result != PTL_SUCCESS)
        return finish(result, tool.output);

    if (!build_cmdline(cmdline, "mkfs.ntfs -f -L %s %s 2>/dev/null", FORMAT_VOLUME_LABEL, partition.c_str())) {
        syslog(LOG_WARNING, "generate mkfs.ntfs cmd failed: %s\n", dev);
        return finish(FORMAT_FAILED, tool.output);
    }
    const char *const ntfs[] = {"mkfs.ntfs", "-f", "-L", FORMAT_VOLUME_LABEL, partition.c_str(), NULL};
    result = run_on_disk(v_access, *v_disk, partition.c_str(), ntfs, MKFS_LIMIT_S, &tool);
    if (result == PTL_SUCCESS && tool.output[0] == '\0')
        result = (int)strlen(cmdline);
    return finish(result, tool.output);
}

int format_disk(const disk_access *v_access, const QByteArray &v_devname)
{
    return format_open_disk(v_access, v_devname, -1);
}

int format_open_disk(const disk_access *v_access, const QByteArray &v_devname, int v_handle)
{
    if (v_devname.isEmpty()) {
        syslog(LOG_WARNING, "format disk failed,devname is empty");
        return finish(FORMAT_FAILED, "");
    }
    held_disk disk;
    int result = hold_open_disk(v_access, v_devname, v_handle, &disk);
    if (result != PTL_SUCCESS)
        return finish(result, "");
    result = format_held_disk(v_access, &disk);
    release_disk(v_access, &disk);
    return result;
}
