// Everything a caller can send the root service that the contract does not
// need is refused with its status, and neither the disk nor its data are
// touched, for root and for a user whom polkit allows everything alike.
// The bus lets any user call; only root owns the name.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>
#include <unistd.h>

#include "protocol_type.h"
#include "service_fixture.h"
#include "service_records.h"
#include "sim_disk.h"

namespace {

using namespace svctest;

// Each test gets a fresh simulated disk and private bus; the members are initialised in the order
// they are declared, so dev is read from disk, qdev is built from dev, and conn is made on bus
// only after each of them exists.
class HostileInputTest : public testing::Test {
protected:
    simtest::SimDisk disk;
    std::string dev = disk.dev();
    QString qdev = QString::fromStdString(dev);
    PrivateSystemBus bus;
    QDBusConnection conn = bus.connect();
};

TEST_F(HostileInputTest, RefusedWithTheirStatusAndNothingChanges)
{
    // Every polkit action is granted, so any refusal below comes from the service's input checks
    // and not from authorization.
    MockAuthority authority(bus);
    authority.allow_everything();
    ServiceProcess service(bus);
    // The prompt written here, "keep me", is checked again at the end to show that no refused call
    // overwrote it; commands_before is the baseline of non-IDENTIFY commands the disk has seen.
    ASSERT_EQ(call_data(conn, "write", qdev, prompt_record(DATA_TO_DEV), sector_with("keep me")), 0);
    const size_t commands_before = disk.commands_but_identify().size();

    // A record that is valid except for its buffer_len of 1024 * 1024 + 512 = 1049088 bytes, for
    // the "buffer past the cap" case.
    PROTOCOL_CMD_S big = zeroed();
    big.u.rw.lba = 0;
    big.u.rw.sectors = 1;
    big.data_to = DATA_TO_DEV;
    big.buffer_len = 1024 * 1024 + 512;
    big.timeout = 10;

    // A record whose only unusual field is its time limit of 601, used by the "time limit past the
    // cap" case.
    PROTOCOL_CMD_S slow = zeroed();
    slow.buffer_len = 512;
    slow.timeout = 601;

    // A send_cmd record with a WRITE (10) opcode and a command block length of 33, one more than
    // the 32 named by its case.
    PROTOCOL_CMD_S long_cdb = zeroed();
    long_cdb.u.send_cmd.type = SEND_CMD_CDB;
    long_cdb.u.send_cmd.sc.cc.cdb[0] = 0x2A; // WRITE (10)
    long_cdb.u.send_cmd.sc.cc.scsi_cdb_len = static_cast<SCSI_CDB_BYTE_LEN>(33);
    long_cdb.data_to = DATA_TO_DEV;
    long_cdb.buffer_len = 512;

    // One hostile call: the method and its three arguments, and the status the service must answer
    // with. what labels failures.
    struct Case {
        const char *what;
        const char *method;
        QString name;
        QByteArray inbuf;
        QByteArray indata;
        int expected;
    } cases[] = {
        {"shell syntax", "write", "/dev/sdq;reboot", prompt_record(DATA_TO_DEV), QByteArray(512, 'x'),
         PTL_ERR_BAD_DEVICE_NAME},
        {"command substitution", "send_cmd", "/dev/$(reboot)", password_record(0xFA), sector_with("x1234567"),
         PTL_ERR_BAD_DEVICE_NAME},
        {"path traversal", "write", "/dev/../dev/" + qdev.mid(5), prompt_record(DATA_TO_DEV), QByteArray(512, 'x'),
         PTL_ERR_BAD_DEVICE_NAME},
        {"relative path", "read", qdev.mid(1), prompt_record(DATA_FROM_DEV), QByteArray(), PTL_ERR_BAD_DEVICE_NAME},
        {"upper case", "read", qdev.toUpper(), prompt_record(DATA_FROM_DEV), QByteArray(), PTL_ERR_BAD_DEVICE_NAME},
        {"not a block device", "getidentify", "/dev/null", identify_record(), QByteArray(), PTL_ERR_BAD_DEVICE_NAME},
        {"regular file", "getidentify", "/tmp/zvsecurity-not-a-disk", identify_record(), QByteArray(),
         PTL_ERR_BAD_DEVICE_NAME},
        {"too long", "getidentify", "/dev/sdqaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", identify_record(), QByteArray(),
         PTL_ERR_BAD_DEVICE_NAME},
        {"record of 599 bytes", "write", qdev, prompt_record(DATA_TO_DEV).left(599), QByteArray(512, 'x'),
         PTL_ERR_BAD_RECORD},
        {"no record", "read", qdev, QByteArray(), QByteArray(), PTL_ERR_BAD_RECORD},
        {"time limit past the cap", "getidentify", qdev, record_bytes(slow), QByteArray(), PTL_ERR_BAD_RECORD},
        {"write longer than indata", "write", qdev, prompt_record(DATA_TO_DEV), QByteArray(511, 'x'),
         PTL_ERR_BAD_DATA_LENGTH},
        {"send_cmd longer than indata", "send_cmd", qdev, password_record(0xFA), QByteArray(100, 'x'),
         PTL_ERR_BAD_DATA_LENGTH},
        {"buffer past the cap", "read", qdev, record_bytes(big), QByteArray(), PTL_ERR_BAD_DATA_LENGTH},
        {"command block past 32 bytes", "send_cmd", qdev, record_bytes(long_cdb), QByteArray(512, 'x'),
         PTL_ERR_NOT_IN_CATALOGUE},
    };
    // The regular file for the "regular file" case must exist before the loop, so the name is
    // refused for its kind and not because the file is missing.
    std::ofstream("/tmp/zvsecurity-not-a-disk") << "data";
    for (const Case &c : cases) {
        // out starts non-empty because call_data only writes it when a proper two-argument reply
        // comes back; an empty out therefore proves the refusal was a real reply with empty data.
        QByteArray out("untouched");
        EXPECT_EQ(call_data(conn, c.method, c.name, c.inbuf, c.indata, &out), c.expected) << c.what;
        EXPECT_TRUE(out.isEmpty()) << c.what;
        // A user whom polkit allows everything gets the same refusals.
        GdbusAnswer user = gdbus_call(bus, c.method, {c.name.toStdString(), gvariant_bytes(c.inbuf),
                                                      gvariant_bytes(c.indata)}, as_nobody());
        // The same 15 calls made through gdbus as uid 65534 must get the same status; user.text
        // carries gdbus's own output into the failure message.
        EXPECT_EQ(user.status, c.expected) << c.what << " as a user: " << user.text;
        EXPECT_TRUE(user.data.empty()) << c.what << " as a user";
    }
    std::remove("/tmp/zvsecurity-not-a-disk");

    // Across all 30 calls (15 cases, two callers), the count of disk commands other than IDENTIFY
    // must not have grown.
    EXPECT_EQ(disk.commands_but_identify().size(), commands_before) << "nothing but IDENTIFY reached the disk";
    std::map<std::string, std::string> state = disk.show();
    // password_set still "0" shows that the 0xFA password record in the "command substitution"
    // case never reached the disk.
    EXPECT_EQ(state.at("prompt"), "keep me");
    EXPECT_EQ(state.at("password_set"), "0");
}

// A disk that is not attached through USB: a plain loop device with a
// partition. The service sends it nothing, not even IDENTIFY, whatever the
// method, and its bytes stay as they were.
TEST_F(HostileInputTest, OnlyUsbDisksAreServed)
{
    // losetup and parted need root, so other runs skip this test.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a loop device of a root run";
    std::string image = disk.dir() + "/plain.img";
    // An 8 MiB sparse image backs the loop device.
    ASSERT_EQ(run_program({"truncate", "-s", "8M", image}), 0);
    std::string loop;
    // With --show, losetup prints the name of the device it attached, followed by a newline.
    ASSERT_EQ(run_program({"losetup", "-f", "--show", image}, {}, &loop), 0);
    // Trims the trailing newline, e.g. "/dev/loop3\n" becomes "/dev/loop3".
    loop.erase(loop.find_last_not_of('\n') + 1);
    // Detaches the loop device when the test leaves its scope, including when a later ASSERT
    // returns early.
    struct Detach {
        std::string dev;
        ~Detach() { run_program({"losetup", "-d", dev}); }
    } detach{loop};
    // parted registers the partition with the kernel itself (loopNp1).
    ASSERT_EQ(run_program({"parted", "-s", loop, "mklabel", "msdos", "mkpart", "primary", "1M", "100%"}), 0);
    std::string sum_before, sum_after;
    // A checksum of the image taken before any call; it is compared after the service has stopped.
    run_program({"sha256sum", image}, {}, &sum_before);

    {
        // The service lives only in this block, so it has stopped before the image is checksummed
        // again.
        ServiceProcess service(bus);
        QString plain = QString::fromStdString(loop);
        QByteArray out;
        EXPECT_EQ(call_data(conn, "getidentify", plain, identify_record(), QByteArray(), &out),
                  PTL_ERR_NOT_USB_DISK);
        EXPECT_EQ(call_data(conn, "write", plain, prompt_record(DATA_TO_DEV), QByteArray(512, 'x')),
                  PTL_ERR_NOT_USB_DISK);
        EXPECT_EQ(call_data(conn, "read", plain, prompt_record(DATA_FROM_DEV), QByteArray()), PTL_ERR_NOT_USB_DISK);
        EXPECT_EQ(call_data(conn, "send_cmd", plain, password_record(0xFA), sector_with("x")),
                  PTL_ERR_NOT_USB_DISK);
        EXPECT_EQ(call_simple(conn, "reset", plain), PTL_ERR_NOT_USB_DISK);
        EXPECT_EQ(call_simple(conn, "format", plain), PTL_ERR_NOT_USB_DISK);
        // A partition name is refused as a bad name before the USB check gives its answer.
        EXPECT_EQ(call_simple(conn, "format", plain + "p1"), PTL_ERR_BAD_DEVICE_NAME) << "a partition";
        // The simulated secure disk beside it presents itself as the USB disk it is.
        EXPECT_EQ(call_data(conn, "getidentify", qdev, identify_record(), QByteArray(), &out), 0);
    }
    // Flushes pending writes to the image so the second checksum sees every byte that was written.
    run_program({"sync"});
    run_program({"sha256sum", image}, {}, &sum_after);
    EXPECT_EQ(sum_after, sum_before);
}

// The machine's own disks (the system disk of a virtual machine, zram):
// whole disks the service answers with the not-USB status.
TEST_F(HostileInputTest, TheSystemDiskIsNotServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the service's checks need a root run";
    // Names of machine-own disks; only those present here are tried.
    std::vector<QString> own;
    for (const char *name : {"/dev/vda", "/dev/nvme0n1", "/dev/zram0", "/dev/xvda"})
        if (access(name, F_OK) == 0) own.push_back(QString::fromLatin1(name));
    if (own.empty())
        GTEST_SKIP() << "no virtio, NVMe, zram or Xen disk on this machine";
    ServiceProcess service(bus);
    for (const QString &name : own) {
        QByteArray out;
        EXPECT_EQ(call_data(conn, "getidentify", name, identify_record(), QByteArray(), &out), PTL_ERR_NOT_USB_DISK)
            << name.toStdString();
        EXPECT_EQ(call_simple(conn, "format", name), PTL_ERR_NOT_USB_DISK) << name.toStdString();
    }
}

TEST_F(HostileInputTest, AnyUserReachesTheServiceOnlyRootOwnsIt)
{
    // No MockAuthority is started in this test.
    ServiceProcess service(bus);
    // No polkit authority on this bus: the service, not the bus, refuses.
    GdbusAnswer nobody = gdbus_call(bus, "reset", {"/dev/sdqnosuchdisk"}, as_nobody());
    // The call as uid 65534 must fail with AccessDenied, and the message must name the unlock
    // action.
    EXPECT_NE(nobody.exit_status, 0);
    EXPECT_NE(nobody.text.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << nobody.text;
    EXPECT_NE(nobody.text.find("Not authorized to com.varo.zvsecurity.unlock"), std::string::npos) << nobody.text;
    // As root the same call returns a normal status and not a bus error.
    GdbusAnswer root = gdbus_call(bus, "reset", {"/dev/sdqnosuchdisk"}, {"--reuid=0", "--regid=0", "--clear-groups"});
    EXPECT_EQ(root.exit_status, 0);
    EXPECT_EQ(root.text, "(260,)\n");

    // Runs the service itself as uid 65534 in group plugdev; it must exit with 1 because the bus
    // does not let it own its name.
    std::vector<std::string> own = {"setpriv", "--reuid=65534", "--regid=65534", "--groups=plugdev",
                                    service_program()};
    // detect_leaks=0 keeps a leak report from replacing the exit status being checked.
    EXPECT_EQ(run_program(own, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()},
                                {"ASAN_OPTIONS", "detect_leaks=0"}}),
              1)
        << "only root may own the service's name";
}

} // namespace
