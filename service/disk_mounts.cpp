/*
 * Finding a disk's mounts in mountinfo and unmounting them.
 */
#include "disk_mounts.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>

#include <fstream>
#include <sstream>

#include "protocol_type.h"

/* The first line of a sysfs attribute of a block device ("" when absent). */
static std::string sysfs_attribute(dev_t v_dev, const char *v_relative)
{
    char path[128];
    snprintf(path, sizeof(path), "/sys/dev/block/%u:%u/%s", major(v_dev), minor(v_dev), v_relative);
    std::ifstream in(path);
    std::string line;
    // A missing attribute leaves the stream failed and the line empty, so the caller sees "".
    std::getline(in, line);
    return line;
}

static std::string number_text(dev_t v_dev)
{
    // Gives the same "major:minor" text that a sysfs dev attribute holds, for example "8:0".
    return std::to_string(major(v_dev)) + ":" + std::to_string(minor(v_dev));
}

bool is_partition_of(dev_t v_dev, dev_t v_disk, int v_number)
{
    if (v_dev == v_disk)
        return v_number == 0;
    // Only a partition has a "partition" attribute. Its "../dev" is its parent disk's number: for
    // 8:1 that gives partition "1" and parent "8:0", so it matches disk 8:0 with v_number 0 or 1.
    std::string number = sysfs_attribute(v_dev, "partition");
    if (number.empty() || sysfs_attribute(v_dev, "../dev") != number_text(v_disk))
        return false;
    return v_number == 0 || number == std::to_string(v_number);
}

/* mountinfo writes a space, tab, newline and backslash as \ooo. */
static std::string unescape_mount_point(const std::string &v_field)
{
    std::string out;
    for (size_t i = 0; i < v_field.size(); i++) {
        // Takes a backslash and exactly three following characters: "\040" gives 4*8 = 32, a
        // space. A backslash without three octal digits is copied as it stands.
        if (v_field[i] == '\\' && i + 3 < v_field.size()) {
            int value = 0;
            bool octal = true;
            for (size_t k = 1; k <= 3; k++) {
                char c = v_field[i + k];
                octal = octal && c >= '0' && c <= '7';
                value = value * 8 + (c - '0');
            }
            if (octal) {
                out += (char)value;
                i += 3;
                continue;
            }
        }
        out += v_field[i];
    }
    return out;
}

std::vector<std::string> mounts_of(dev_t v_disk)
{
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        // The first five mountinfo fields are mount id, parent id, major:minor, root and mount
        // point.
        if (!(fields >> id >> parent >> numbers >> root >> point))
            continue;
        unsigned int maj = 0, min = 0;
        // Entries with major 0 have no block device behind them and are skipped.
        if (sscanf(numbers.c_str(), "%u:%u", &maj, &min) != 2 || maj == 0)
            continue;
        if (is_partition_of(makedev(maj, min), v_disk, 0))
            points.push_back(unescape_mount_point(point));
    }
    return points;
}

int unmount_disk(dev_t v_disk, const char *v_devname, const char *v_step)
{
    std::vector<std::string> points = mounts_of(v_disk);
    // Unmounting in reverse mount order takes a mount nested on the disk off before the one
    // beneath it.
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        const char *point = it->c_str();
        /* The point, not followed if it is a link, must still hold a file
         * system of the disk. */
        struct stat st;
        // lstat does not follow a link, and st_dev of a mount point's root is the mounted file
        // system's device.
        if (lstat(point, &st) != 0 || !S_ISDIR(st.st_mode) || !is_partition_of(st.st_dev, v_disk, 0)) {
            syslog(LOG_WARNING, "%s: %s is no longer a mount of %s\n", v_step, point, v_devname);
            continue;
        }
        if (umount2(point, UMOUNT_NOFOLLOW) != 0)
            syslog(LOG_WARNING, "%s umount %s of %s: %s\n", v_step, point, v_devname, strerror(errno));
    }
    // mountinfo is read again, so a skipped point or a failed umount2 that left a mount gives 65.
    if (!mounts_of(v_disk).empty()) {
        syslog(LOG_WARNING, "%s: %s is in use\n", v_step, v_devname);
        return PTL_ERR_DISK_IN_USE;
    }
    return PTL_SUCCESS;
}
