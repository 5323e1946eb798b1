// Many disks at once: each disk's work runs on its own worker, so a disk
// whose bridge answers late, or whose format is under way, holds up no
// other disk's caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "protocol_type.h"
#include "service_fixture.h"
#include "service_records.h"
#include "sim_disk.h"

namespace {

using namespace svctest;
using Clock = std::chrono::steady_clock;

// A format with the real tools, re-enumeration included, under emulation.
const int kFormatWaitMs = 240000;

#define NEEDS_ROOT()                                                                                                   \
    if (geteuid() != 0)                                                                                                \
    GTEST_SKIP() << "real partitioning needs the loop-backed disk of a root run"

long ms_since(Clock::time_point start)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The whole set-up of a new disk, as the desktop program does it: a
// password, its verification, the reset that unlocks, the format. Returns
// "" or what went wrong.
std::string set_up(const simtest::SimDisk &disk, const PrivateSystemBus &bus, const char *password)
{
    QDBusConnection conn = bus.connect();
    const QString dev = QString::fromStdString(disk.dev());
    int status = call_data(conn, "send_cmd", dev, password_record(0xFA), sector_with(password));
    if (status != 0)
        return "SET PASSWORD: " + std::to_string(status);
    status = call_data(conn, "send_cmd", dev, password_record(0xFB), sector_with(password));
    if (status != 0)
        return "VERIFY PASSWORD: " + std::to_string(status);
    status = call_simple(conn, "reset", dev);
    if (status != 0)
        return "reset: " + std::to_string(status);
    if (!wait_present(disk))
        return "the disk did not come back after its reset";
    status = call_simple(conn, "format", QString::fromStdString(disk.dev()), nullptr, kFormatWaitMs);
    if (status != 0)
        return "format: " + std::to_string(status);
    return "";
}

std::string label_of_partition_one(const simtest::SimDisk &disk)
{
    std::string label;
    run_program({"blkid", "-p", "-s", "LABEL", "-o", "value", disk.dev() + "1"}, {}, &label);
    return label.substr(0, label.find('\n'));
}

// One disk's bridge takes 20 s to answer its reset; meanwhile another disk
// is identified, unlocked and formatted, each call answered as soon as its
// own disk is done.
TEST(ManyDisksTest, ASlowResetHoldsUpNoOtherDisk)
{
    NEEDS_ROOT();
    simtest::SimDisk slow;
    simtest::SimDisk other;
    PrivateSystemBus bus;
    ServiceProcess service(bus);
    slow.set("reset_ms=20000");

    std::atomic<bool> slow_done{false};
    int slow_status = kNoAnswer;
    std::thread slow_reset([&]() {
        QDBusConnection conn = bus.connect();
        slow_status = call_simple(conn, "reset", QString::fromStdString(slow.dev()), nullptr, 60000);
        slow_done = true;
    });
    // The slow disk's reset is under way once the bridge has the command.
    for (int i = 0; i < 100 && slow.commands().size() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    QDBusConnection conn = bus.connect();
    const QString dev = QString::fromStdString(other.dev());
    const Clock::time_point start = Clock::now();
    QByteArray page;
    EXPECT_EQ(call_data(conn, "getidentify", dev, identify_record(), QByteArray(), &page), 0);
    EXPECT_EQ(page.size(), 512);
    EXPECT_LT(ms_since(start), 1000) << "identify of the other disk waited";
    EXPECT_EQ(set_up(other, bus, "密码Passw0rd"), "");
    EXPECT_FALSE(slow_done) << "the other disk was set up only after the slow reset ended (" << ms_since(start)
                            << " ms)";
    slow_reset.join();
    EXPECT_EQ(slow_status, 0) << "the slow disk's reset was taken, late";
    EXPECT_EQ(other.show().at("locked"), "0");
    EXPECT_EQ(label_of_partition_one(other), "\xE5\xAE\x89\xE5\x85\xA8\xE7\x9B\x98");
}

// Two disks set up at once through one service: both end unlocked and
// formatted, each with its own password.
TEST(ManyDisksTest, TwoSetUpsAtOnce)
{
    NEEDS_ROOT();
    simtest::SimDiskOptions quick;
    quick.reenum_ms = 500;
    simtest::SimDisk first(quick);
    simtest::SimDisk second(quick);
    PrivateSystemBus bus;
    ServiceProcess service(bus);

    std::string first_result = "not run", second_result = "not run";
    std::thread a([&]() { first_result = set_up(first, bus, "Erste1Passwort"); });
    std::thread b([&]() { second_result = set_up(second, bus, "第二个Pass2"); });
    a.join();
    b.join();
    EXPECT_EQ(first_result, "");
    EXPECT_EQ(second_result, "");
    for (const simtest::SimDisk *disk : {&first, &second}) {
        EXPECT_EQ(disk->show().at("locked"), "0") << disk->dev();
        EXPECT_EQ(label_of_partition_one(*disk), "\xE5\xAE\x89\xE5\x85\xA8\xE7\x9B\x98") << disk->dev();
    }
}

// The formats of two disks run side by side: the stand-in mkfs.exfat of
// each waits until told to go on, and both are seen waiting at once.
TEST(ManyDisksTest, TwoFormatsOverlap)
{
    NEEDS_ROOT();
    simtest::SimDisk first;
    simtest::SimDisk second;
    PrivateSystemBus bus;
    QDBusConnection conn = bus.connect();
    {
        ServiceProcess unlocking(bus);
        for (const simtest::SimDisk *disk : {&first, &second}) {
            const QString dev = QString::fromStdString(disk->dev());
            ASSERT_EQ(call_data(conn, "send_cmd", dev, password_record(0xFA), sector_with("Passw0rd1")), 0);
            ASSERT_EQ(call_data(conn, "send_cmd", dev, password_record(0xFB), sector_with("Passw0rd1")), 0);
            ASSERT_EQ(call_simple(conn, "reset", dev), 0);
            ASSERT_TRUE(wait_present(*disk));
        }
    }
    const std::string log = first.dir() + "/standin.log";
    const std::string pause_dir = first.dir();
    ServiceProcess service(bus, ZV_STANDIN_TOOLS,
                           {{"STANDIN_LOG", log},
                            {"STANDIN_PAUSE_AFTER", "mkfs.exfat"},
                            {"STANDIN_PAUSE_DIR", pause_dir},
                            {"STANDIN_NTFS_OUTPUT", "done"}});
    int statuses[2] = {kNoAnswer, kNoAnswer};
    std::thread formats[2];
    const simtest::SimDisk *disks[2] = {&first, &second};
    for (int i = 0; i < 2; i++)
        formats[i] = std::thread([&, i]() {
            statuses[i] = call_simple(bus.connect(), "format", QString::fromStdString(disks[i]->dev()), nullptr,
                                      kFormatWaitMs);
        });
    auto waiting_exfat = [&log]() {
        std::ifstream in(log);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.rfind("mkfs.exfat ", 0) == 0 ? 1 : 0;
        return count;
    };
    for (int i = 0; i < 300 && waiting_exfat() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(waiting_exfat(), 2) << "the second format did not start while the first waited";
    std::ofstream(pause_dir + "/resume").close();
    for (std::thread &t : formats)
        t.join();
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 0);
}

// A tool that hangs is killed at its limit: its disk's format fails with
// the tool's failure, and another disk is served meanwhile.
TEST(ManyDisksTest, AHungToolCostsItsOwnDiskOnly)
{
    NEEDS_ROOT();
    simtest::SimDisk hung;
    simtest::SimDisk other;
    PrivateSystemBus bus;
    QDBusConnection conn = bus.connect();
    {
        ServiceProcess unlocking(bus);
        const QString dev = QString::fromStdString(hung.dev());
        ASSERT_EQ(call_data(conn, "send_cmd", dev, password_record(0xFA), sector_with("Passw0rd1")), 0);
        ASSERT_EQ(call_data(conn, "send_cmd", dev, password_record(0xFB), sector_with("Passw0rd1")), 0);
        ASSERT_EQ(call_simple(conn, "reset", dev), 0);
        ASSERT_TRUE(wait_present(hung));
    }
    // mkfs.exfat waits for a go that never comes; tools get 3 s.
    const std::string log = hung.dir() + "/standin.log";
    ServiceProcess service(bus, ZV_STANDIN_TOOLS,
                           {{"STANDIN_LOG", log},
                            {"STANDIN_PAUSE_AFTER", "mkfs.exfat"},
                            {"STANDIN_PAUSE_DIR", hung.dir()},
                            {"ZVSECURITY_TOOL_LIMIT_S", "3"}});
    int status = kNoAnswer;
    std::atomic<bool> done{false};
    std::thread format([&]() {
        status = call_simple(bus.connect(), "format", QString::fromStdString(hung.dev()), nullptr, kFormatWaitMs);
        done = true;
    });
    for (int i = 0; i < 100 && access((hung.dir() + "/paused").c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QByteArray page;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(call_data(conn, "getidentify", QString::fromStdString(other.dev()), identify_record(), QByteArray(),
                        &page),
              0);
    EXPECT_LT(ms_since(start), 1000) << "the other disk waited for the hung tool";
    EXPECT_FALSE(done) << "the format ended before the other disk was served";
    format.join();
    EXPECT_EQ(status, PTL_STATUS(0xFF, PTL_ERR_FORMAT_TOOL)) << "killed at its limit: ended by a signal";
    EXPECT_EQ(access((hung.dir() + "/resume").c_str(), F_OK), -1) << "nobody told it to go on";
}

} // namespace
