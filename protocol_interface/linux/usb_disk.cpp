/*
 * The USB test of a block device: the device's place in the sysfs device
 * tree, read from the link /sys/dev/block/MAJ:MIN, which names every parent
 * from the controller down. A disk driven by usb-storage or uas has a USB
 * interface among those parents; a SATA, NVMe, virtio, loop or zram disk
 * has none.
 */
#include "usb_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* Digits from *v_pos on; false when there is none. */
static bool skip_digits(const char **v_pos, const char *v_end)
{
    const char *start = *v_pos;
    while (*v_pos < v_end && **v_pos >= '0' && **v_pos <= '9')
        (*v_pos)++;
    return *v_pos > start;
}

/* "BUS-PORT[.PORT...]:CONFIG.INTERFACE", the whole of [v_begin, v_end). */
static bool is_interface_name(const char *v_begin, const char *v_end)
{
    const char *pos = v_begin;
    if (!skip_digits(&pos, v_end) || pos == v_end || *pos++ != '-')
        return false;
    if (!skip_digits(&pos, v_end))
        return false;
    while (pos < v_end && *pos == '.') {
        pos++;
        if (!skip_digits(&pos, v_end))
            return false;
    }
    if (pos == v_end || *pos++ != ':')
        return false;
    if (!skip_digits(&pos, v_end) || pos == v_end || *pos++ != '.')
        return false;
    return skip_digits(&pos, v_end) && pos == v_end;
}

bool is_usb_sysfs_path(const char *v_link)
{
    const char *pos = v_link;
    while (*pos != '\0') {
        const char *end = strchr(pos, '/');
        if (end == NULL)
            end = pos + strlen(pos);
        if (is_interface_name(pos, end))
            return true;
        pos = *end == '/' ? end + 1 : end;
    }
    return false;
}

/* The target of the block device's link /sys/dev/block/MAJ:MIN: its
 * place in the sysfs device tree. */
static ssize_t sysfs_place(dev_t v_rdev, char *v_link, size_t v_size)
{
    char name[64];
    snprintf(name, sizeof(name), "/sys/dev/block/%u:%u", major(v_rdev), minor(v_rdev));
    ssize_t len = readlink(name, v_link, v_size - 1);
    if (len > 0)
        v_link[len] = '\0';
    return len;
}

bool usb_serial_of(dev_t v_rdev, char *v_serial, size_t v_size)
{
    if (v_size == 0)
        return false;
    v_serial[0] = '\0';
    char link[4096];
    ssize_t len = sysfs_place(v_rdev, link, sizeof(link));
    if (len <= 0)
        return false;
    /* The USB device is the parent of its interface: the link up to the
     * interface's component. */
    for (char *pos = link; *pos != '\0';) {
        char *end = strchr(pos, '/');
        if (end == NULL)
            end = pos + strlen(pos);
        if (is_interface_name(pos, end)) {
            *pos = '\0';
            break;
        }
        pos = *end == '/' ? end + 1 : end;
    }
    if (strlen(link) == (size_t)len)
        return false;
    char attr[4200];
    snprintf(attr, sizeof(attr), "/sys/dev/block/%sserial", link);
    int fd = open(attr, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[128];
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0)
        return false;
    size_t kept = 0;
    for (ssize_t i = 0; i < n && text[i] != '\n' && kept + 1 < v_size; i++)
        if (text[i] > 0x20 && text[i] < 0x7F)
            v_serial[kept++] = text[i];
    v_serial[kept] = '\0';
    return kept > 0;
}

bool is_usb_block_number(dev_t v_rdev)
{
    char link[4096];
    return sysfs_place(v_rdev, link, sizeof(link)) > 0 && is_usb_sysfs_path(link);
}

bool is_usb_block_device(const char *v_path)
{
    struct stat st;
    if (stat(v_path, &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    return is_usb_block_number(st.st_rdev);
}

bool disk_sequence_of(int v_fd, uint64_t *v_seq)
{
    __u64 seq = 0;
    if (ioctl(v_fd, BLKGETDISKSEQ, &seq) != 0 || seq == 0)
        return false;
    *v_seq = seq;
    return true;
}

/* A whole disk (no "partition" attribute in sysfs) attached through USB. */
static bool is_whole_usb_disk(const char *v_path)
{
    struct stat st;
    if (stat(v_path, &st) != 0 || !S_ISBLK(st.st_mode) || !is_usb_block_number(st.st_rdev))
        return false;
    char attr[64];
    snprintf(attr, sizeof(attr), "/sys/dev/block/%u:%u/partition", major(st.st_rdev), minor(st.st_rdev));
    return access(attr, F_OK) != 0;
}

bool find_usb_disk_after(uint64_t v_newer_than, bool (*v_match)(int v_fd, void *v_context), void *v_context,
                         usb_disk_found *v_found)
{
    DIR *dir = opendir("/dev");
    if (dir == NULL)
        return false;
    bool found = false;
    for (struct dirent *entry = readdir(dir); entry != NULL && !found; entry = readdir(dir)) {
        char path[sizeof(v_found->path)];
        if (strncmp(entry->d_name, "sd", 2) != 0 ||
            snprintf(path, sizeof(path), "/dev/%s", entry->d_name) >= (int)sizeof(path) || !is_whole_usb_disk(path))
            continue;
        /* Read-only: the search writes nothing to a disk it is not sure of. */
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        uint64_t seq = 0;
        if (disk_sequence_of(fd, &seq) && seq > v_newer_than && v_match(fd, v_context)) {
            memcpy(v_found->path, path, sizeof(path));
            v_found->seq = seq;
            found = true;
        }
        close(fd);
    }
    closedir(dir);
    return found;
}
