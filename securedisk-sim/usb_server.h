// The disk as the USB flash disk it is: a USB mass-storage device (Bulk-Only
// Transport) served through FunctionFS on a gadget of the kernel's configfs,
// bound to a USB device controller (dummy_hcd's in a test kernel), so that
// the same kernel's usb-storage drives it as a USB disk. Every command block
// arrives whole in a command block wrapper and runs through the same bridge
// and controller as the preload and the TCMU ring. The vendor reset
// disconnects the gadget from its controller and connects it again after
// the re-enumeration time.
#pragma once

#include <string>

namespace zvsim {

struct UsbServeOptions {
    std::string dir;          // the disk's state directory
    std::string name;         // gadget and FunctionFS name; empty: "zv" + the serial, lower case
    std::string udc;          // device controller; empty: the first free one of /sys/class/udc
    std::string configfs = "/sys/kernel/config/usb_gadget";
    std::string mount_base = "/run/securedisk-sim";   // FunctionFS mounted at BASE/NAME
    // Rewritten with "generation=N" each time the gadget is connected and
    // the host has configured it (N: the state's generation then).
    std::string ready_file;
};

// Serves until SIGTERM or SIGINT, then disconnects the gadget and removes
// every configfs object and mount it made. Returns the exit status.
int serve_usb_disk(const UsbServeOptions &opts);

}  // namespace zvsim
