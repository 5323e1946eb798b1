// The USB test of a block device's place in sysfs, on the links the kernel
// makes for the disks a user's machine has.
#include <gtest/gtest.h>

#include "linux/usb_disk.h"

namespace {

// One table row: name becomes the instance's suffix, link is a sysfs path of the kind the kernel's
// block links point to, and usb is the answer is_usb_sysfs_path must give for it.
struct PlaceCase {
    const char *name;
    const char *link;
    bool usb;
};

// Every true row has a component shaped like a USB interface (bus-port, optional dotted hub ports,
// colon, configuration dot interface) above the block node. The false rows cover other buses,
// virtual and pseudo hosts, a bare USB device with no interface, and look-alikes: no interface
// number, letters, an empty port, a trailing dot, and an empty link.
const PlaceCase kPlaces[] = {
    {"UsbStorageOnDummyHcd",
     "../../devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/block/sda", true},
    {"UsbStoragePartition",
     "../../devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/block/sda/sda1", true},
    {"BehindAHub", "../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4.3/2-1.4.3:1.0/host6/"
                   "target6:0:0/6:0:0:0/block/sdc", true},
    {"Uas", "../../devices/pci0000:00/0000:00:14.0/usb4/4-2/4-2:1.0/host7/target7:0:0/7:0:0:0/block/sdd", true},
    {"SataDisk", "../../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", false},
    {"VirtioDisk", "../../devices/pci0000:00/0000:00:04.0/virtio1/block/vda", false},
    {"NvmeDisk", "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", false},
    {"LoopDevice", "../../devices/virtual/block/loop3", false},
    {"Zram", "../../devices/virtual/block/zram0", false},
    {"ScsiDebug", "../../devices/pseudo_0/adapter0/host2/target2:0:0/2:0:0:0/block/sdb", false},
    {"TcmLoop", "../../devices/tcm_loop_0/tcm_loop_adapter_0/host3/target3:0:1/3:0:1:0/block/sde", false},
    // The USB device itself (no interface) and names that only look alike.
    {"UsbDeviceNotInterface", "../../devices/platform/dummy_hcd.0/usb1/1-1", false},
    {"ConfigWithoutInterface", "../../devices/x/1-1:1/block/sda", false},
    {"LettersInPlace", "../../devices/x/a-1:1.0/block/sda", false},
    {"EmptyPort", "../../devices/x/1-:1.0/block/sda", false},
    {"TrailingDot", "../../devices/x/1-1.:1.0/block/sda", false},
    {"Empty", "", false},
};

// A fixture with no state of its own; each kPlaces row becomes one instance.
class UsbPlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(UsbPlace, UnderAUsbInterfaceOnly)
{
    // The link is streamed on failure so the report shows which path was misjudged.
    EXPECT_EQ(is_usb_sysfs_path(GetParam().link), GetParam().usb) << GetParam().link;
}

// The generator returns each row's name, so names must stay unique and alphanumeric for gtest to
// accept them.
INSTANTIATE_TEST_SUITE_P(UsbDisk, UsbPlace, testing::ValuesIn(kPlaces),
                         [](const testing::TestParamInfo<PlaceCase> &info) { return info.param.name; });

// Paths that are not block devices must give false rather than fail: a character device, a node
// that does not exist, and a directory.
TEST(UsbDisk, WhatIsNoBlockDeviceIsNoUsbDisk)
{
    EXPECT_FALSE(is_usb_block_device("/dev/null"));
    EXPECT_FALSE(is_usb_block_device("/dev/sdqnosuchdisk"));
    EXPECT_FALSE(is_usb_block_device("/"));
}

}  // namespace
