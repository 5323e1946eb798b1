// A local user without any authorization floods the root service with
// calls far past the contract's sizes and with more calls than polkit can
// be asked about, on the package's bus policy and dbus-daemon's default
// limits. Another caller is answered throughout, nothing
// oversized reaches polkit, and the user has no more questions open there
// than the service allows one uid.
#include <gtest/gtest.h>

#include <QDBusMessage>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "protocol_type.h"
#include "service_fixture.h"
#include "service_records.h"
#include "sim_disk.h"

namespace {

using namespace svctest;
using Clock = std::chrono::steady_clock;

// How soon the other caller must be answered. A deaf service leaves it
// without an answer for the bus's whole time-out (25 s); the service
// answers in milliseconds when the machine is idle (the slowest call is
// printed), and the bound leaves room for a machine busy with other tests
// and for the sanitizers' build, which reads the flood several times
// slower.
const long kAnswerBoundMs = 5000;

TEST(FloodTest, AnotherCallerIsAnsweredThroughout)
{
    simtest::SimDisk disk;
    const QString qdev = QString::fromStdString(disk.dev());
    PrivateSystemBus bus;
    MockAuthority authority(bus);
    // polkit never answers: whatever the service asks it stays open.
    authority.hang({kReadStateAction, kUnlockAction, kChangeAction});
    ServiceProcess service(bus);
    QDBusConnection conn = bus.connect();

    const int hold_s = 12;
    std::string flooder_output;
    int flooder_status = -1;
    std::thread flooder([&]() {
        flooder_status = run_flood_as_nobody(bus, hold_s, disk.dev(), identify_record(), &flooder_output);
    });

    // While the flood arrives and is kept open: root reads the disk's
    // identify data over and over.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(hold_s - 2);
    int calls = 0;
    long slowest_ms = 0;
    while (Clock::now() < end) {
        const Clock::time_point start = Clock::now();
        QByteArray out;
        QString error;
        EXPECT_EQ(call_data(conn, "getidentify", qdev, identify_record(), QByteArray(), &out, &error), 0)
            << error.toStdString();
        const long ms =
            (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        slowest_ms = std::max(slowest_ms, ms);
        const Clock::time_point daemon_start = Clock::now();
        conn.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId"));
        const long daemon_ms =
            (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - daemon_start).count();
        EXPECT_LT(ms, kAnswerBoundMs) << "call " << calls << " took " << ms << " ms; the bus daemon answered in " << daemon_ms
                            << " ms";
        EXPECT_EQ(out.size(), 512);
        calls++;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flooder.join();
    EXPECT_EQ(flooder_status, 0) << flooder_output;
    EXPECT_NE(flooder_output.find("sent"), std::string::npos) << "the flood did not get through the bus";
    EXPECT_GT(calls, 20) << "slowest call " << slowest_ms << " ms";
    std::printf("another caller answered %d times during the flood, the slowest in %ld ms\n", calls, slowest_ms);

    // Only calls of the contract's sizes were asked about, and no more of
    // them than one uid may have open.
    const std::vector<std::string> questions = authority.questions();
    EXPECT_GE(questions.size(), 1u) << "the well-formed calls reached polkit";
    EXPECT_LE(questions.size(), kQuestionsPerUid);
    for (const std::string &q : questions)
        EXPECT_LT(q.size(), 200u) << q.substr(0, 200);

    // And the service still answers once the flooder is gone.
    QByteArray out;
    EXPECT_EQ(call_data(conn, "getidentify", qdev, identify_record(), QByteArray(), &out), 0);
}

// The sizes are checked before anything is kept or asked: each oversized
// argument is refused at once with its status, for a user whom polkit
// would allow everything.
TEST(FloodTest, OversizedArgumentsAreRefusedAtOnce)
{
    simtest::SimDisk disk;
    const std::string dev = disk.dev();
    PrivateSystemBus bus;
    MockAuthority authority(bus);
    authority.allow_everything();
    ServiceProcess service(bus);

    const std::string long_name = "/dev/sd" + std::string(25, 'q'); // 32 bytes
    struct Case {
        const char *what;
        std::string method;
        std::vector<std::string> args;
        int expected;
    } cases[] = {
        {"a name of 32 bytes, format", "format", {long_name}, PTL_ERR_BAD_DEVICE_NAME},
        {"a name of 32 bytes, reset", "reset", {long_name}, PTL_ERR_BAD_DEVICE_NAME},
        {"a name of 32 bytes, getidentify", "getidentify",
         {long_name, gvariant_bytes(identify_record()), gvariant_bytes(QByteArray())}, PTL_ERR_BAD_DEVICE_NAME},
        {"a record of 601 bytes", "getidentify",
         {dev, gvariant_bytes(identify_record() + QByteArray(1, '\0')), gvariant_bytes(QByteArray())},
         PTL_ERR_BAD_RECORD},
        {"indata with getidentify", "getidentify",
         {dev, gvariant_bytes(identify_record()), gvariant_bytes(QByteArray(1, 'x'))}, PTL_ERR_BAD_DATA_LENGTH},
        {"indata with read", "read",
         {dev, gvariant_bytes(prompt_record(DATA_FROM_DEV)), gvariant_bytes(QByteArray(512, 'x'))},
         PTL_ERR_BAD_DATA_LENGTH},
        {"indata past the entry's length", "send_cmd",
         {dev, gvariant_bytes(password_record(0xFB)), gvariant_bytes(QByteArray(513, 'x'))},
         PTL_ERR_PAST_CATALOGUE},
    };
    const size_t commands_before = disk.commands().size();
    for (const Case &c : cases) {
        GdbusAnswer user = gdbus_call(bus, c.method, c.args, as_nobody());
        EXPECT_EQ(user.status, c.expected) << c.what << ": " << user.text;
        EXPECT_TRUE(user.data.empty()) << c.what;
    }
    EXPECT_TRUE(authority.questions().empty()) << "an oversized call reached polkit";
    EXPECT_EQ(disk.commands().size(), commands_before) << "an oversized call reached the disk";
}

} // namespace
