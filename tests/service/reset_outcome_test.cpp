// What the service makes of the vendor reset's completion: only a disk that
// answered GOOD or left the bus took it; a time-out or a command lost on
// the way is a failure with a status of its own, never success.
#include <gtest/gtest.h>

#include <errno.h>

#include "disk_access.h"
#include "protocol_type.h"

namespace {

TEST(ResetOutcome, OnlyGoodOrLeavingIsSuccess)
{
    const struct {
        const char *what;
        int error;
        unsigned host, driver, status;
        int expected;
    } cases[] = {
        {"GOOD", 0, 0, 0, 0, 0},
        {"the disk left while the command ran (ENODEV)", ENODEV, 0, 0, 0, 0},
        {"the disk left: DID_NO_CONNECT", 0, 0x01, 0, 0, 0},
        {"DID_TIME_OUT", 0, 0x03, 0, 0, PTL_ERR_RESET_TIMED_OUT},
        {"the driver's time-out", 0, 0, 0x06, 0, PTL_ERR_RESET_TIMED_OUT},
        {"DID_BUS_BUSY", 0, 0x02, 0, 0, PTL_STATUS(0x02, PTL_ERR_RESET_LOST)},
        {"DID_ERROR", 0, 0x07, 0, 0, PTL_STATUS(0x07, PTL_ERR_RESET_LOST)},
        {"DID_ABORT", 0, 0x05, 0, 0, PTL_STATUS(0x05, PTL_ERR_RESET_LOST)},
        {"a driver error", 0, 0, 0x04, 0, PTL_ERR_RESET_LOST},
        {"CHECK CONDITION with sense", 0, 0, 0x08, 0x02, PTL_STATUS(0x02, PTL_ERR_RESET_REFUSED)},
        {"BUSY", 0, 0, 0, 0x08, PTL_STATUS(0x08, PTL_ERR_RESET_REFUSED)},
        {"the ioctl failed (EIO)", EIO, 0, 0, 0, -1},
        {"the ioctl failed (EINVAL)", EINVAL, 0, 0, 0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vendor_reset_status(c.error, c.host, c.driver, c.status), c.expected) << c.what;
}

} // namespace
