// The simulated secure disk presents itself as the USB disk it is where a
// program looks (its place in sysfs); a plain loop device beside it does not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "linux/usb_disk.h"
#include "device_helpers.h"

namespace {

TEST(UsbDisk, TheSimulatedDiskAndItsPartitionsAreUsbDisks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "block nodes of the simulated disk need a root run";
    simtest::SimDisk disk;
    if (simtest::SimDisk::on_kernel()) {
        EXPECT_TRUE(is_usb_block_device(disk.dev().c_str())) << "the kernel's own USB disk";
        return;
    }
    ASSERT_TRUE(is_usb_block_device(disk.dev().c_str())) << disk.dev();
    int status = 0;
    simtest::shell("parted -s " + simtest::shell_quote(disk.dev()) + " mklabel msdos mkpart primary 1M 100%",
                   &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(disk.tool("replug " + simtest::shell_quote(disk.dir())), 0) << "presented anew, with its partition";
    const std::string part = disk.dev() + "1";
    ASSERT_EQ(access(part.c_str(), F_OK), 0) << part;
    EXPECT_TRUE(is_usb_block_device(part.c_str())) << part;

}

TEST(UsbDisk, APlainLoopDeviceIsNoUsbDisk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a loop device of a root run";
    simtest::SimDisk disk;   // a simulated disk in SECUREDISK_SIM changes nothing for others
    char image[] = "/tmp/zv-plain-XXXXXX";
    int fd = mkstemp(image);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4 << 20), 0);
    close(fd);
    int status = 0;
    std::string loop = simtest::shell("losetup -f --show " + std::string(image), &status);
    ASSERT_EQ(status, 0);
    loop.erase(loop.find_last_not_of('\n') + 1);
    EXPECT_FALSE(is_usb_block_device(loop.c_str())) << loop;
    simtest::shell("losetup -d " + loop);
    unlink(image);
}

// The serial number the kernel read from a block device's USB device, or
// "" when it has none.
std::string usb_serial_text(const std::string &dev)
{
    struct stat st;
    char serial[64];
    if (stat(dev.c_str(), &st) != 0 || !usb_serial_of(st.st_rdev, serial, sizeof(serial)))
        return "";
    return serial;
}

// Each disk is a USB device of its own that carries the disk's serial
// number, which a program reads without asking the disk anything; a plain
// loop device has none.
TEST(UsbDisk, EachDisksUsbDeviceCarriesItsSerialNumber)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "block nodes of the simulated disk need a root run";
    simtest::SimDiskOptions first_opts;
    first_opts.serial = "ZVUSBSERIAL01";
    simtest::SimDisk first(first_opts);
    EXPECT_EQ(usb_serial_text(first.dev()), "ZVUSBSERIAL01") << first.dev();
    if (simtest::SimDisk::on_kernel())
        return; // one disk on the guest's bus
    simtest::SimDiskOptions second_opts;
    second_opts.serial = "ZVUSBSERIAL02";
    simtest::SimDisk second(second_opts);
    EXPECT_EQ(usb_serial_text(second.dev()), "ZVUSBSERIAL02") << second.dev();
    EXPECT_EQ(usb_serial_text(first.dev()), "ZVUSBSERIAL01") << "each disk its own";
    EXPECT_EQ(usb_serial_text("/dev/null"), "");
}

// The disk sequence number of a disk, through a descriptor of its node.
uint64_t sequence_of(const std::string &dev)
{
    int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t seq = 0;
    if (fd >= 0) {
        disk_sequence_of(fd, &seq);
        close(fd);
    }
    return seq;
}

// What the search showed the predicate: how each disk was opened.
struct Looked {
    uint64_t wanted = 0; // 0: any disk
    std::vector<int> access_modes;
};

bool is_wanted(int fd, void *context)
{
    Looked *looked = static_cast<Looked *>(context);
    looked->access_modes.push_back(fcntl(fd, F_GETFL) & O_ACCMODE);
    uint64_t seq = 0;
    return disk_sequence_of(fd, &seq) && (looked->wanted == 0 || seq == looked->wanted);
}

// The search after a reset looks only at disks that appeared after the
// mark (a newer disk sequence number), and only reads them.
TEST(UsbDisk, TheSearchTakesOnlyDisksNewerThanItsMarkOpenedReadOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "block nodes of the simulated disk need a root run";
    simtest::SimDisk older;
    simtest::SimDisk newer;
    const uint64_t older_seq = sequence_of(older.dev());
    const uint64_t newer_seq = sequence_of(newer.dev());
    ASSERT_NE(older_seq, 0u) << "the kernel gives loop devices a disk sequence number";
    ASSERT_GT(newer_seq, older_seq) << "made later, numbered later";

    Looked looked;
    usb_disk_found found;
    looked.wanted = older_seq;
    ASSERT_TRUE(find_usb_disk_after(0, is_wanted, &looked, &found));
    EXPECT_EQ(std::string(found.path), older.dev());
    EXPECT_EQ(found.seq, older_seq);
    EXPECT_FALSE(find_usb_disk_after(older_seq, is_wanted, &looked, &found)) << "an equal number is no newer";

    looked.wanted = newer_seq;
    ASSERT_TRUE(find_usb_disk_after(older_seq, is_wanted, &looked, &found));
    EXPECT_EQ(std::string(found.path), newer.dev());

    looked.wanted = 0;
    if (find_usb_disk_after(newer_seq, is_wanted, &looked, &found)) {
        EXPECT_NE(std::string(found.path), older.dev());
        EXPECT_NE(std::string(found.path), newer.dev());
    }
    ASSERT_FALSE(looked.access_modes.empty());
    for (int mode : looked.access_modes)
        EXPECT_EQ(mode, O_RDONLY) << "every disk looked at was opened read-only";
}

}  // namespace
