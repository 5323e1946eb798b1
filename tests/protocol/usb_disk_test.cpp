// The simulated secure disk presents itself as the USB disk it is where a
// program looks (its place in sysfs); a plain loop device beside it does not.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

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

}  // namespace
