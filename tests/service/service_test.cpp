// The disk service through real D-Bus calls on a private system bus, with
// the simulated secure disk behind it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QFile>
#include <QXmlStreamReader>

#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "protocol_type.h"
#include "service_fixture.h"
#include "service_records.h"
#include "sim_disk.h"

namespace {

using svctest::call_data;
using svctest::call_simple;

using svctest::identify_record;
using svctest::password_record;
using svctest::prompt_record;
using svctest::record_bytes;
using svctest::sector_with;
using svctest::zeroed;

class ServiceTest : public testing::Test {
protected:
    simtest::SimDisk disk;
    // dev reads disk, and conn below reads bus, so these members must stay declared after what
    // they read. Members are built in declaration order, and reordering them would use an object
    // before it is constructed.
    std::string dev = disk.dev();
    svctest::PrivateSystemBus bus;
    QDBusConnection conn = bus.connect();
    QString qdev = QString::fromStdString(dev);
};

TEST_F(ServiceTest, IntrospectionIsTheInterfaceFile)
{
    svctest::ServiceProcess service(bus);
    // Reduces an introspection document to sorted strings of the form "method: arg/type/direction
    // ..." for the interface com.varo.zvsecurity.dbus alone, so other interfaces (such as
    // Introspectable) and element order don't affect the comparison.
    auto methods_of = [](const QString &xml) {
        QStringList methods;
        QXmlStreamReader r(xml);
        // ours is set again at each interface start element, so methods and args of every other
        // interface are skipped.
        bool ours = false;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("interface"))
                ours = r.attributes().value("name") == QLatin1String("com.varo.zvsecurity.dbus");
            if (ours && r.isStartElement() && r.name() == QLatin1String("method"))
                methods << r.attributes().value("name").toString() + ":";
            // An arg is appended to the last method seen, so each method's string keeps its
            // arguments in their declared order.
            if (ours && r.isStartElement() && r.name() == QLatin1String("arg"))
                methods.last() += QString(" %1/%2/%3")
                                      .arg(r.attributes().value("name").toString(),
                                           r.attributes().value("type").toString(),
                                           r.attributes().value("direction").toString());
        }
        // Sorting removes method order from the comparison, but a method whose arguments were
        // reordered still compares unequal.
        methods.sort();
        return methods;
    };
    // Introspects the root object path "/" under the service's bus name.
    QDBusMessage msg = QDBusMessage::createMethodCall("com.varo.zvsecurity.dbus", "/",
                                                      "org.freedesktop.DBus.Introspectable", "Introspect");
    QDBusMessage reply = conn.call(msg);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    QFile file(ZV_DBUS_INTERFACE_XML);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList expected = methods_of(QString::fromUtf8(file.readAll()));
    // Requiring seven methods keeps the test from passing when the parser finds nothing in both
    // documents.
    EXPECT_EQ(expected.size(), 7);
    EXPECT_EQ(methods_of(reply.arguments().at(0).toString()), expected);
}

TEST_F(ServiceTest, GetidentifyAnswersTheWholePage)
{
    svctest::ServiceProcess service(bus);
    QByteArray out;
    ASSERT_EQ(call_data(conn, "getidentify", qdev, identify_record(), QByteArray(), &out), 0);
    // The reply is a whole 512-byte page, and two fixed bytes at offsets 262 and 263 check its
    // content as well as its length.
    ASSERT_EQ(out.size(), 512);
    EXPECT_EQ(static_cast<uint8_t>(out[262]), 0x44);
    EXPECT_EQ(static_cast<uint8_t>(out[263]), 0x53);

    out.clear();
    // identify_record(0) is refused with PTL_ERR_PAST_CATALOGUE, and a refused call must return no
    // data at all.
    EXPECT_EQ(call_data(conn, "getidentify", qdev, identify_record(0), QByteArray(), &out), PTL_ERR_PAST_CATALOGUE);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(ServiceTest, MissingDeviceIs260AndLeavesNoDescriptorOpen)
{
    svctest::ServiceProcess service(bus);
    // Counting descriptors before and after the failed calls shows that every failed open is
    // closed again.
    int before = service.open_descriptors();
    for (const char *method : {"getidentify", "read", "write", "send_cmd"}) {
        // The buffer starts non-empty, so the empty check below proves call_data replaced it with
        // the service's empty answer.
        QByteArray out("untouched");
        // write and send_cmd carry a 512-byte data area in, while read and getidentify send none.
        const bool sends = strcmp(method, "write") == 0 || strcmp(method, "send_cmd") == 0;
        EXPECT_EQ(call_data(conn, method, "/dev/sdqnosuchdisk", identify_record(), sends ? QByteArray(512, 0) : QByteArray(),
                            &out),
                  260)
            << method;
        EXPECT_TRUE(out.isEmpty()) << method;
    }
    EXPECT_EQ(call_simple(conn, "reset", "/dev/sdqnosuchdisk"), 260);
    // getidentify with only a device name has the wrong D-Bus signature, so the bus rejects it and
    // no service status comes back.
    EXPECT_EQ(call_simple(conn, "getidentify", ""), svctest::kNoAnswer) << "wrong signature is a bus error";
    QByteArray out;
    // With the right signature, an empty device name is treated like a missing disk and gives 260.
    EXPECT_EQ(call_data(conn, "getidentify", "", identify_record(), QByteArray(), &out), 260) << "empty name";
    EXPECT_EQ(service.open_descriptors(), before);
}

TEST_F(ServiceTest, ReadWriteAndSendCmdData)
{
    svctest::ServiceProcess service(bus);
    QByteArray out("x");
    // The written sector holds "my hint"; reading it back and disk.show() both confirm the
    // simulated disk stored it as its prompt.
    EXPECT_EQ(call_data(conn, "write", qdev, prompt_record(DATA_TO_DEV), sector_with("my hint"), &out), 0);
    EXPECT_TRUE(out.isEmpty()) << "write never returns data";

    EXPECT_EQ(call_data(conn, "read", qdev, prompt_record(DATA_FROM_DEV), QByteArray(), &out), 0);
    EXPECT_EQ(out, sector_with("my hint"));
    EXPECT_EQ(disk.show().at("prompt"), "my hint");

    // A data area longer than the catalogue's entry is refused before the disk is opened.
    out = "untouched";
    EXPECT_EQ(call_data(conn, "read", qdev, prompt_record(DATA_FROM_DEV, 1024), QByteArray(), &out),
              PTL_ERR_PAST_CATALOGUE);
    EXPECT_TRUE(out.isEmpty());

    // send_cmd that reads: the device's bytes replace what was sent.
    PROTOCOL_CMD_S id = zeroed();
    id.u.send_cmd.type = SEND_CMD_PROTOCOL;
    id.u.send_cmd.sc.scsi_ata.protocol = PIO_DATA_IN;
    id.u.send_cmd.sc.scsi_ata.sectors = 1;
    id.u.send_cmd.sc.scsi_ata.ata_command = 0xEC;
    id.data_to = DATA_FROM_DEV;
    id.buffer_len = 512;
    id.timeout = 10;
    EXPECT_EQ(call_data(conn, "send_cmd", qdev, record_bytes(id), QByteArray(512, '\x77'), &out), 0);
    ASSERT_EQ(out.size(), 512);
    // This is the same byte that getidentify's page carries, so the returned bytes are the
    // device's and not the 0x77 fill sent in.
    EXPECT_EQ(static_cast<uint8_t>(out[262]), 0x44);

    // send_cmd that only sends (SET and VERIFY PASSWORD): the password
    // stays in the service, nothing comes back.
    out = "untouched";
    EXPECT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFA), sector_with("Passw0rd1"), &out), 0);
    EXPECT_TRUE(out.isEmpty()) << "SET PASSWORD answered with data";
    // The simulated disk records that SET PASSWORD took effect.
    EXPECT_EQ(disk.show().at("password_set"), "1");
    out = "untouched";
    EXPECT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFB), sector_with("Passw0rd1"), &out), 0);
    EXPECT_TRUE(out.isEmpty()) << "VERIFY PASSWORD answered with data";
}

TEST_F(ServiceTest, ClientHandleAndBufferHaveNoEffect)
{
    svctest::ServiceProcess service(bus);
    PROTOCOL_CMD_S cmd = zeroed();
    cmd.handle = 0; // stdin of the service: must be replaced
    // A pointer that is no valid address: the call succeeding with 512 bytes shows the service
    // ignores the client's buffer field and supplies its own.
    cmd.buffer = reinterpret_cast<uint8_t *>(0xDEADBEEF);
    cmd.buffer_len = 512;
    cmd.timeout = 10;
    QByteArray out;
    EXPECT_EQ(call_data(conn, "getidentify", qdev, record_bytes(cmd), QByteArray(), &out), 0);
    EXPECT_EQ(out.size(), 512);
    // A handle of -1 must not make the call fail either.
    cmd.handle = -1;
    EXPECT_EQ(call_data(conn, "getidentify", qdev, record_bytes(cmd), QByteArray(), &out), 0);
}

TEST_F(ServiceTest, WrongPasswordThroughTheServiceCostsATry)
{
    svctest::ServiceProcess service(bus);
    ASSERT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFA), sector_with("Passw0rd1"), nullptr), 0);
    // tries_left is read after the password is set, as the baseline for the counts below.
    int tries = std::stoi(disk.show().at("tries_left"));
    // A wrong password fails with PTL_ERR_SG_STATUS under status 0x02 and costs exactly one try.
    EXPECT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFB), sector_with("wrong1234"), nullptr),
              PTL_STATUS(0x02, PTL_ERR_SG_STATUS));
    EXPECT_EQ(std::stoi(disk.show().at("tries_left")), tries - 1);
    // The right password brings tries_left back to the baseline, so the counter is restored on
    // success and does not only fall.
    EXPECT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFB), sector_with("Passw0rd1"), nullptr), 0);
    EXPECT_EQ(std::stoi(disk.show().at("tries_left")), tries);
}

TEST_F(ServiceTest, ResetAfterVerificationUnlocksTheDisk)
{
    svctest::ServiceProcess service(bus);
    ASSERT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFA), sector_with("Passw0rd1"), nullptr), 0);
    ASSERT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFB), sector_with("Passw0rd1"), nullptr), 0);
    EXPECT_EQ(call_simple(conn, "reset", qdev), 0);
    // Gone for the re-enumeration time, then back unlocked.
    QByteArray out;
    // Straight after reset the disk is gone, so the call reports a missing device (260);
    // wait_present then waits for it to return.
    EXPECT_EQ(call_data(conn, "getidentify", qdev, identify_record(), QByteArray(), &out), 260);
    ASSERT_TRUE(svctest::wait_present(disk));
    std::map<std::string, std::string> state = disk.show();
    EXPECT_EQ(state.at("locked"), "0");
    ASSERT_EQ(call_data(conn, "getidentify", qdev, identify_record(), QByteArray(), &out), 0);
    // presented_sectors is checked from the state read once the disk was back and unlocked.
    EXPECT_GT(std::stoull(state.at("presented_sectors")), 0x80000u);
}

TEST_F(ServiceTest, ResetRefusedByTheDiskIsAFailure)
{
    svctest::ServiceProcess service(bus);
    ASSERT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFA), sector_with("Passw0rd1"), nullptr), 0);
    ASSERT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFB), sector_with("Passw0rd1"), nullptr), 0);
    // Makes the simulated disk refuse the next reset.
    disk.set("reset_refused=1");
    // CHECK CONDITION: the disk did not reset, and says so.
    EXPECT_EQ(call_simple(conn, "reset", qdev), PTL_STATUS(0x02, PTL_ERR_RESET_REFUSED));
    // A refused reset leaves the disk present and locked.
    EXPECT_EQ(disk.show().at("present"), "1");
    EXPECT_EQ(disk.show().at("locked"), "1") << "still presenting its public area";

    // Once the refusal is cleared, a reset works without verifying again, so the earlier
    // verification survives a refused reset.
    disk.set("reset_refused=0");
    EXPECT_EQ(call_simple(conn, "reset", qdev), 0) << "the disk left the bus: reset";
    ASSERT_TRUE(svctest::wait_present(disk));
    EXPECT_EQ(disk.show().at("locked"), "0");
}

// The installed unit keeps the service in the host's mount namespace, where
// the desktop mounts the disk, and limits it to SCSI disks.
TEST(ServiceUnit, HostMountNamespaceAndOnlySerialDisks)
{
    std::ifstream in(ZV_SERVICE_UNIT);
    ASSERT_TRUE(in.good()) << ZV_SERVICE_UNIT;
    std::map<std::string, std::vector<std::string>> settings;
    // Collects each key=value line into settings, keeping repeated keys as separate values in file
    // order; comments, section headers and lines without '=' are skipped.
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos)
            continue;
        settings[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    // Each listed directive must be absent altogether, whatever its value.
    for (const char *directive :
         {"PrivateTmp", "PrivateDevices", "ProtectSystem", "ProtectHome", "ProtectKernelTunables",
          "ProtectKernelModules", "ProtectKernelLogs", "ProtectControlGroups", "ProtectProc", "ProcSubset",
          "ReadOnlyPaths", "ReadWritePaths", "InaccessiblePaths", "ExecPaths", "NoExecPaths", "TemporaryFileSystem",
          "BindPaths", "BindReadOnlyPaths", "RootDirectory", "RootImage", "MountFlags", "MountAPIVFS",
          "RuntimeDirectory", "StateDirectory", "CacheDirectory", "LogsDirectory", "ConfigurationDirectory",
          "LogNamespace", "PrivateIPC"})
        EXPECT_EQ(settings.count(directive), 0u) << directive << " would give the service a mount namespace";
    // PrivateNetwork= alone brings a mount namespace on later systemd.
    EXPECT_EQ(settings["PrivateMounts"], std::vector<std::string>{"no"});
    // DevicePolicy closed with DeviceAllow "block-sd rw" is what limits the service to SCSI disks.
    EXPECT_EQ(settings["DevicePolicy"], std::vector<std::string>{"closed"});
    EXPECT_EQ(settings["DeviceAllow"], std::vector<std::string>{"block-sd rw"});
    // The rest of the hardening stays.
    for (const char *kept : {"NoNewPrivileges", "PrivateNetwork", "RestrictNamespaces", "CapabilityBoundingSet",
                             "MemoryDenyWriteExecute", "SystemCallFilter"})
        EXPECT_EQ(settings.count(kept), 1u) << kept;
    // No core of a process that held passwords; a system-call allow-list;
    // the bus its only socket; two capabilities.
    EXPECT_EQ(settings["LimitCORE"], std::vector<std::string>{"0"});
    EXPECT_EQ(settings["UMask"], std::vector<std::string>{"0077"});
    EXPECT_EQ(settings["RestrictAddressFamilies"], std::vector<std::string>{"AF_UNIX"});
    // The whole bounding set must be this one value line, so adding a capability fails the test.
    EXPECT_EQ(settings["CapabilityBoundingSet"], std::vector<std::string>{"CAP_SYS_RAWIO CAP_SYS_ADMIN"});
    // The assertion guards the [0] index below.
    ASSERT_FALSE(settings["SystemCallFilter"].empty());
    // rfind with position 0 is a prefix test: the first filter line must begin with
    // @system-service.
    EXPECT_EQ(settings["SystemCallFilter"][0].rfind("@system-service", 0), 0u) << "an allow-list first";
}

// systemd's own reading of the unit: an exposure below 3.5.
TEST(ServiceUnit, SystemdRatesItsExposureBelowThreeAndAHalf)
{
    std::string report;
    // Standard error is kept, since the report is parsed from the combined output.
    ASSERT_EQ(svctest::run_program({"systemd-analyze", "security", "--offline=yes", "--no-pager", ZV_SERVICE_UNIT},
                                   {}, &report, true),
              0)
        << report;
    // Parses a line like "Overall exposure level for NAME: 2.1 OK": the number starts two
    // characters after the colon, and stod stops at the first character that is not part of it,
    // giving 2.1.
    const std::string mark = "Overall exposure level for ";
    const size_t at = report.find(mark);
    ASSERT_NE(at, std::string::npos) << report;
    const size_t colon = report.find(": ", at);
    ASSERT_NE(colon, std::string::npos) << report;
    const double exposure = std::stod(report.substr(colon + 2));
    EXPECT_LT(exposure, 3.5) << report;
}

TEST_F(ServiceTest, SecondServiceEndsWithStatusOne)
{
    svctest::ServiceProcess service(bus);
    std::map<std::string, std::string> env = {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}};
    // Under AddressSanitizer, leak detection is switched off for the short-lived copy, since a
    // leak report at exit could change its exit status from 1.
    const char *asan = getenv("ASAN_OPTIONS");
    if (asan != nullptr)
        env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
    // run_program starts this copy without LD_PRELOAD; it must end with status 1 while the first
    // service is running.
    EXPECT_EQ(svctest::run_program({svctest::service_program()}, env), 1);
    // A reset of a missing disk answering 260 shows the first service is still serving.
    EXPECT_EQ(call_simple(conn, "reset", "/dev/sdqnosuchdisk"), 260) << "the first one still serves";
}

TEST_F(ServiceTest, NoBusMeansStatusOne)
{
    // A bus socket path that cannot exist, so connecting fails and the service must exit with 1.
    std::map<std::string, std::string> env = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    const char *asan = getenv("ASAN_OPTIONS");
    if (asan != nullptr)
        env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
    EXPECT_EQ(svctest::run_program({svctest::service_program()}, env), 1);
}

} // namespace

int main(int argc, char **argv)
{
    // QCoreApplication is created before any test, because the fixtures open Qt D-Bus connections.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
