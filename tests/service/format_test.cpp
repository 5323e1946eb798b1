// The service's format: its steps and their order with stand-in tools on
// PATH, what each outcome returns, and a real run with parted, mkfs.exfat
// and mkfs.ntfs on the loop-backed simulated disk.
#include <gtest/gtest.h>

#include <QDBusMessage>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "protocol_type.h"
#include "service_fixture.h"
#include "service_records.h"
#include "sim_disk.h"

namespace {

using svctest::call_data;
using svctest::call_simple;

std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const int kFormatWaitMs = 180000;

// Unlocks the disk as the GUI does (set a password, verify it, reset)
// through a service of its own on the bus.
void unlock(const simtest::SimDisk &disk, const svctest::PrivateSystemBus &bus, const QDBusConnection &conn)
{
    svctest::ServiceProcess service(bus);
    QString dev = QString::fromStdString(disk.dev());
    ASSERT_EQ(call_data(conn, "send_cmd", dev, svctest::password_record(0xFA), svctest::sector_with("Passw0rd1")), 0);
    ASSERT_EQ(call_data(conn, "send_cmd", dev, svctest::password_record(0xFB), svctest::sector_with("Passw0rd1")), 0);
    ASSERT_EQ(call_simple(conn, "reset", dev), 0);
    ASSERT_TRUE(svctest::wait_present(disk));
    ASSERT_EQ(disk.show().at("locked"), "0");
}

std::string blkid(const std::string &dev, const char *tag)
{
    std::string value;
    svctest::run_program({"blkid", "-o", "value", "-s", tag, dev}, {}, &value);
    return value;
}

// Every byte the disk presents, read through its node.
std::string contents(const std::string &dev)
{
    std::ifstream in(dev, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A digest (FNV-1a, 64 bits) of every byte the disk presents: for a disk
// too large to hold twice in memory.
uint64_t digest(const std::string &dev)
{
    std::ifstream in(dev, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    uint64_t hash = 14695981039346656037ull;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); i++)
            hash = (hash ^ static_cast<uint8_t>(chunk[static_cast<size_t>(i)])) * 1099511628211ull;
    }
    return hash;
}

bool mounted(const std::string &point)
{
    for (const std::string &line : lines_of("/proc/self/mountinfo"))
        if (line.find(" " + point + " ") != std::string::npos)
            return true;
    return false;
}

bool wait_for_file(const std::string &path, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Another disk, no secure disk: an image of its own with its number in
// every sector, attached to a loop device as a disk that was plugged in.
class ForeignDisk {
public:
    explicit ForeignDisk(const std::string &image) : image_(image)
    {
        std::ofstream out(image_, std::ios::binary);
        for (int sector = 0; sector < kSectors; sector++) {
            std::string text = "another disk, sector " + std::to_string(sector);
            text.resize(512, '.');
            out << text;
        }
    }
    ~ForeignDisk() { detach(); }
    ForeignDisk(const ForeignDisk &) = delete;
    ForeignDisk &operator=(const ForeignDisk &) = delete;

    // Takes the name `dev` of our disk, and the device number of its loop
    // device `loop` too when the kernel lets it have that (nobody holds our
    // disk open): ours is detached, the image attached to the same loop
    // device. Returns whether it got our number.
    bool take(const std::string &dev, const std::string &loop)
    {
        int ours = open(loop.c_str(), O_RDWR | O_CLOEXEC);
        if (ours >= 0) {
            ioctl(ours, LOOP_CLR_FD, 0); // detached at once, or at its holder's last close
            close(ours);
        }
        bool same = false;
        for (int attempt = 0; attempt < 50 && !same; attempt++) {
            same = attach(loop);
            if (!same)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!same) {
            int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
            int free_loop = control >= 0 ? ioctl(control, LOOP_CTL_GET_FREE) : -1;
            if (control >= 0)
                close(control);
            if (free_loop < 0 || !attach("/dev/loop" + std::to_string(free_loop)))
                return false;
        }
        struct stat st;
        if (stat(loop_.c_str(), &st) != 0)
            return false;
        unlink(dev.c_str());
        mknod(dev.c_str(), S_IFBLK | 0660, st.st_rdev);
        return same;
    }

    void detach()
    {
        if (loop_.empty())
            return;
        int fd = open(loop_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ioctl(fd, BLKFLSBUF, 0);
            ioctl(fd, LOOP_CLR_FD, 0);
            close(fd);
        }
        loop_.clear();
    }

    std::string bytes() const
    {
        std::ifstream in(image_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    static const int kSectors = 65536; // 32 MiB

    bool attach(const std::string &loop)
    {
        int image = open(image_.c_str(), O_RDWR | O_CLOEXEC);
        int fd = open(loop.c_str(), O_RDWR | O_CLOEXEC);
        bool attached = false;
        if (image >= 0 && fd >= 0) {
            loop_config config;
            memset(&config, 0, sizeof(config));
            config.fd = static_cast<__u32>(image);
            config.block_size = 512;
            attached = ioctl(fd, LOOP_CONFIGURE, &config) == 0;
        }
        if (fd >= 0)
            close(fd);
        if (image >= 0)
            close(image);
        if (attached)
            loop_ = loop;
        return attached;
    }

    std::string image_;
    std::string loop_;
};

// Partitioning and the file systems are real (parted, mount): the disk's
// loop-backed areas exist in a root run only.
#define NEEDS_ROOT()                                                                                                   \
    if (geteuid() != 0)                                                                                                \
    GTEST_SKIP() << "real partitioning needs the loop-backed disk of a root run"

class FormatStepsTest : public testing::Test {
protected:
    simtest::SimDisk disk;
    std::string dev = disk.dev();
    svctest::PrivateSystemBus bus;
    QDBusConnection conn = bus.connect();
    std::string log = disk.dir() + "/standin.log";

    void SetUp() override
    {
        NEEDS_ROOT();
        unlock(disk, bus, conn);
    }

    int format_with(const std::map<std::string, std::string> &extra)
    {
        std::remove(log.c_str());
        std::map<std::string, std::string> env = extra;
        env["STANDIN_LOG"] = log;
        env["STANDIN_SIM_DIR"] = disk.dir();
        svctest::ServiceProcess service(bus, ZV_STANDIN_TOOLS, env);
        return call_simple(conn, "format", QString::fromStdString(dev), nullptr, kFormatWaitMs);
    }
};

TEST_F(FormatStepsTest, StepsAndCommandLinesInOrder)
{
    EXPECT_EQ(format_with({{"STANDIN_NTFS_OUTPUT", "Cluster size has been automatically set to 4096 bytes.\n"},
                           {"STANDIN_LOCK_PROBE", dev}}),
              0);
    // The disk is locked while a tool writes it, so that udev does not
    // probe it half written; parted alone runs unlocked, because it waits
    // for udev to settle, and udev waits for the lock.
    EXPECT_EQ(lines_of(log),
              (std::vector<std::string>{
                  "mkfs.exfat " + dev + " resets=1 lock=held",
                  "parted -s " + dev + " mklabel msdos mkpart primary ntfs 2M 100% resets=1 lock=free",
                  "mkfs.ntfs -f -L \xE5\xAE\x89\xE5\x85\xA8\xE7\x9B\x98 " + dev + "1 resets=2 lock=held",
              }))
        << "one reset while unlocking, one inside format; nothing was mounted, so nothing unmounted";
}

TEST_F(FormatStepsTest, OutcomesOfMkfsNtfs)
{
    const std::string cmdline = "mkfs.ntfs -f -L \xE5\xAE\x89\xE5\x85\xA8\xE7\x9B\x98 " + dev + "1 2>/dev/null";
    struct Case {
        const char *what;
        const char *output;
        const char *exit_status;
        int expected;
    } cases[] = {
        {"printed nothing", "", "0", static_cast<int>(cmdline.size())},
        {"failed although it printed", "Error opening partition device\n", "1", PTL_STATUS(1, PTL_ERR_FORMAT_TOOL)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(format_with({{"STANDIN_NTFS_OUTPUT", c.output}, {"STANDIN_NTFS_EXIT", c.exit_status}}), c.expected)
            << c.what;
}

TEST_F(FormatStepsTest, FailedToolsStopBeforeTheReset)
{
    struct Case {
        const char *what;
        std::map<std::string, std::string> env;
        int expected;
        size_t steps;
    } cases[] = {
        {"mkfs.exfat failed", {{"STANDIN_EXFAT_EXIT", "1"}}, PTL_STATUS(1, PTL_ERR_FORMAT_TOOL), 1},
        {"parted failed", {{"STANDIN_PARTED_EXIT", "1"}}, PTL_STATUS(1, PTL_ERR_FORMAT_TOOL), 2},
        {"parted said yes but left no partition", {{"STANDIN_PARTED_EXIT", "0"}}, PTL_ERR_FORMAT_TOOL, 2},
    };
    for (const Case &c : cases) {
        std::string before = disk.show().at("generation");
        EXPECT_EQ(format_with(c.env), c.expected) << c.what;
        std::vector<std::string> steps = lines_of(log);
        EXPECT_EQ(steps.size(), c.steps) << c.what;
        for (const std::string &step : steps)
            EXPECT_EQ(step.rfind("mkfs.ntfs", 0), std::string::npos) << c.what;
        EXPECT_EQ(disk.show().at("generation"), before) << c.what << ": no reset was sent";
        if (c.steps == 2) {
            // Wipe what the last case left, so that the next one starts without a partition.
            std::ofstream(dev, std::ios::binary | std::ios::in) << std::string(512, '\0');
        }
    }
}

TEST_F(FormatStepsTest, RefusedResetStopsBeforeMkfsNtfs)
{
    disk.set("reset_refused=1");
    // CHECK CONDITION (status byte 2) from the disk: the reset did not happen.
    EXPECT_EQ(format_with({{"STANDIN_NTFS_OUTPUT", "done\n"}}), PTL_STATUS(2, PTL_ERR_RESET_REFUSED));
    std::vector<std::string> steps = lines_of(log);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].rfind("mkfs.exfat ", 0), 0u);
    EXPECT_EQ(steps[1].rfind("parted ", 0), 0u);
    EXPECT_EQ(disk.show().at("present"), "1");
}

TEST_F(FormatStepsTest, RefusedNamesRunNothing)
{
    EXPECT_EQ(format_with({{"STANDIN_NTFS_OUTPUT", "done\n"}}), 0) << "a baseline run";
    std::remove(log.c_str());
    std::map<std::string, std::string> env = {{"STANDIN_LOG", log}};
    svctest::ServiceProcess service(bus, ZV_STANDIN_TOOLS, env);
    struct Case {
        const char *name;
        int expected;
    } cases[] = {
        {"", 4},
        {"/dev/sdq;touch /tmp/zv-owned", PTL_ERR_BAD_DEVICE_NAME},
        {"/dev/sdq$(reboot)", PTL_ERR_BAD_DEVICE_NAME},
        {"/dev/null", PTL_ERR_BAD_DEVICE_NAME},
        {"/dev/sdqnosuchdisk", 260},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call_simple(conn, "format", c.name), c.expected) << c.name;
    EXPECT_TRUE(lines_of(log).empty()) << "no tool ran";
    EXPECT_NE(access("/tmp/zv-owned", F_OK), 0);
}

// Another program holds the disk (its BSD lock, as partitioning tools
// take it, or an exclusive open, as mkfs does): format and reset refuse
// with "in use" before anything is written or sent.
TEST_F(FormatStepsTest, ADiskAnotherProgramHoldsIsRefusedUntouched)
{
    std::remove(log.c_str());
    svctest::ServiceProcess service(bus, ZV_STANDIN_TOOLS, {{"STANDIN_LOG", log}, {"STANDIN_SIM_DIR", disk.dir()}});
    const QString qdev = QString::fromStdString(dev);
    struct Case {
        const char *what;
        int flags;
        bool lock;
    } cases[] = {
        {"its BSD lock held", O_RDONLY, true},
        {"opened exclusively", O_RDONLY | O_EXCL, false},
    };
    for (const Case &c : cases) {
        const std::string generation = disk.show().at("generation");
        int fd = open(dev.c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0) << c.what;
        if (c.lock) {
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
        }
        EXPECT_EQ(call_simple(conn, "format", qdev, nullptr, kFormatWaitMs), PTL_ERR_DISK_IN_USE) << c.what;
        EXPECT_EQ(call_simple(conn, "reset", qdev), PTL_ERR_DISK_IN_USE) << c.what;
        close(fd);
        EXPECT_TRUE(lines_of(log).empty()) << c.what << ": no tool ran";
        EXPECT_EQ(disk.show().at("generation"), generation) << c.what << ": no reset was sent";
    }
    EXPECT_EQ(call_simple(conn, "reset", qdev), 0) << "let go, the disk is the service's again";
}

TEST(FormatRefusal, ADiskPresentingItsPublicAreaIsLeftAlone)
{
    NEEDS_ROOT();
    simtest::SimDisk disk;
    svctest::PrivateSystemBus bus;
    QDBusConnection conn = bus.connect();
    std::string log = disk.dir() + "/standin.log";
    std::map<std::string, std::string> env = {{"STANDIN_LOG", log}};
    QString dev = QString::fromStdString(disk.dev());
    std::string before = contents(disk.dev());
    {
        svctest::ServiceProcess service(bus, ZV_STANDIN_TOOLS, env);
        EXPECT_EQ(call_simple(conn, "format", dev), PTL_ERR_DISK_LOCKED) << "no password";
        // Password set, not verified: the locked disk shows its public area.
        ASSERT_EQ(call_data(conn, "send_cmd", dev, svctest::password_record(0xFA), svctest::sector_with("Passw0rd1")),
                  0);
        EXPECT_EQ(call_simple(conn, "format", dev), PTL_ERR_DISK_LOCKED) << "locked";
    }
    EXPECT_TRUE(lines_of(log).empty()) << "no tool ran";
    EXPECT_EQ(contents(disk.dev()) == before, true) << "the public area is unchanged";
}

// An unlocked disk and the service with the real tools, formatted once.
class FormattedDiskTest : public testing::Test {
protected:
    simtest::SimDisk disk;
    svctest::PrivateSystemBus bus;
    QDBusConnection conn = bus.connect();
    QString dev = QString::fromStdString(disk.dev());
    std::unique_ptr<svctest::ServiceProcess> service;

    void SetUp() override
    {
        NEEDS_ROOT();
        unlock(disk, bus, conn);
        service.reset(new svctest::ServiceProcess(bus));
        ASSERT_EQ(call_simple(conn, "format", dev, nullptr, kFormatWaitMs), 0);
    }
};

TEST_F(FormattedDiskTest, PartitionOneHoldsNtfsLabelledSecureDisk)
{
    EXPECT_EQ(blkid(disk.dev() + "1", "TYPE"), "ntfs\n");
    EXPECT_EQ(blkid(disk.dev() + "1", "LABEL"), "\xE5\xAE\x89\xE5\x85\xA8\xE7\x9B\x98\n");
}

// probe's answer: status and whether partition 1 holds a file system.
std::pair<int, bool> probe(const QDBusConnection &conn, const std::string &dev)
{
    QDBusMessage call = QDBusMessage::createMethodCall("com.varo.zvsecurity.dbus", "/", "com.varo.zvsecurity.dbus",
                                                       "probe");
    call.setArguments({QString::fromStdString(dev)});
    const QDBusMessage reply = conn.call(call, QDBus::Block, 30000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    if (reply.arguments().size() != 2)
        return {svctest::kNoAnswer, false};
    return {reply.arguments().at(0).toInt(), reply.arguments().at(1).toBool()};
}

// The probe finds the file system the format made; none once partition 1
// is wiped, nor on a disk unlocked before any format (no table), and
// nothing is written; a locked disk is 64, a missing one 260.
TEST_F(FormattedDiskTest, ProbeTellsAFileSystemOnlyWhereThereIsOne)
{
    const std::string dev = disk.dev();
    EXPECT_EQ(probe(conn, dev), std::make_pair(0, true));
    const uint64_t before = digest(dev);
    EXPECT_EQ(probe(conn, dev), std::make_pair(0, true));
    EXPECT_EQ(digest(dev), before) << "the probe wrote to the disk";
    ASSERT_EQ(svctest::run_program({"dd", "if=/dev/zero", "of=" + dev + "1", "bs=1M", "count=2", "conv=fsync"}), 0);
    EXPECT_EQ(probe(conn, dev), std::make_pair(0, false)) << "partition 1 without a file system";
    ASSERT_EQ(svctest::run_program({"dd", "if=/dev/zero", "of=" + dev, "bs=1M", "count=4", "conv=fsync"}), 0);
    EXPECT_EQ(probe(conn, dev), std::make_pair(0, false)) << "no partition table";
    EXPECT_EQ(probe(conn, "/dev/sdqnosuchdisk").first, PTL_SERVICE_OPEN_FAILED);
    ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
    ASSERT_TRUE(svctest::wait_present(disk));
    EXPECT_EQ(probe(conn, disk.dev()), std::make_pair(int(PTL_ERR_DISK_LOCKED), false));
}

// The desktop mounted the disk's partition: format unmounts it first, or
// refuses while something holds it.
TEST_F(FormattedDiskTest, MountedPartitionIsUnmountedOrTheDiskIsInUse)
{
    std::string partition = disk.dev() + "1";
    std::string point = disk.dir() + "/mnt";
    ASSERT_EQ(mkdir(point.c_str(), 0700), 0);
    ASSERT_EQ(svctest::run_program({"mount", "-t", "ntfs-3g", partition, point}), 0);
    ASSERT_TRUE(mounted(point));

    // Held open: unmounting fails, format refuses before touching the disk.
    std::string generation = disk.show().at("generation");
    {
        std::ofstream held(point + "/note.txt");
        held << "kept open" << std::flush;
        EXPECT_EQ(call_simple(conn, "format", dev, nullptr, kFormatWaitMs), PTL_ERR_DISK_IN_USE);
        EXPECT_TRUE(mounted(point));
        EXPECT_EQ(disk.show().at("generation"), generation) << "no reset";
    }
    std::string note;
    std::getline(std::ifstream(point + "/note.txt"), note);
    EXPECT_EQ(note, "kept open") << "the file system was not rewritten";

    // Nothing holds it: unmounted, then formatted.
    EXPECT_EQ(call_simple(conn, "format", dev, nullptr, kFormatWaitMs), 0);
    EXPECT_FALSE(mounted(point));
    if (mounted(point))
        svctest::run_program({"umount", point});
    EXPECT_EQ(blkid(partition, "TYPE"), "ntfs\n");
    EXPECT_NE(access((point + "/note.txt").c_str(), F_OK), 0);
}

// A reset takes the disk off the bus: a mounted file system of it is
// unmounted first (as a desktop's automount of the public partition is);
// while something holds it open the reset is refused and the disk stays as
// it is, the file system and its data with it.
TEST_F(FormattedDiskTest, ResetUnmountsTheDiskOrIsRefusedWhileItIsInUse)
{
    std::string point = disk.dir() + "/mnt";
    ASSERT_EQ(mkdir(point.c_str(), 0700), 0);
    ASSERT_EQ(svctest::run_program({"mount", "-t", "ntfs-3g", disk.dev() + "1", point}), 0);
    ASSERT_TRUE(mounted(point));
    const std::string generation = disk.show().at("generation");
    {
        std::ofstream held(point + "/note.txt");
        held << "kept open" << std::flush;
        EXPECT_EQ(call_simple(conn, "reset", dev), PTL_ERR_DISK_IN_USE);
        EXPECT_EQ(disk.show().at("generation"), generation) << "the disk was reset";
        EXPECT_TRUE(mounted(point));
    }
    std::string note;
    std::getline(std::ifstream(point + "/note.txt"), note);
    EXPECT_EQ(note, "kept open");

    EXPECT_EQ(call_simple(conn, "reset", dev), 0);
    EXPECT_FALSE(mounted(point));
    if (mounted(point))
        svctest::run_program({"umount", point});
    ASSERT_TRUE(svctest::wait_present(disk));
    EXPECT_NE(disk.show().at("generation"), generation);
}

// The disk comes back from the reset inside format under another name, and
// meanwhile a second disk (with a partition of its own) takes the old name:
// the file system lands on the right disk and the other one is untouched.
TEST(FormatForReal, DiskBackUnderAnotherNameWhileAnotherDiskTakesTheOldName)
{
    NEEDS_ROOT();
    simtest::SimDisk other; // first in the simulator's list, so it owns the old name once it takes it
    simtest::SimDiskOptions slow;
    slow.reenum_ms = 3000;
    simtest::SimDisk disk(slow);
    svctest::PrivateSystemBus bus;
    QDBusConnection conn = bus.connect();
    unlock(disk, bus, conn);

    ASSERT_EQ(svctest::run_program({"parted", "-s", other.dev(), "mklabel", "msdos", "mkpart", "primary", "1M",
                                    "100%"}),
              0);
    const std::string other_before = contents(other.dev());
    const std::string old_name = disk.dev();
    const std::string new_name = old_name + "n";
    disk.set("next_dev=" + new_name);

    svctest::ServiceProcess service(bus);
    int status = svctest::kNoAnswer;
    std::thread formatting(
        [&] { status = call_simple(conn, "format", QString::fromStdString(old_name), nullptr, kFormatWaitMs); });
    bool left = false;
    for (int i = 0; i < 3000 && !left; i++) {
        left = disk.show().at("present") == "0";
        if (!left)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int replugged = -1;
    if (left)
        simtest::shell("SECUREDISK_SIM=" + simtest::shell_quote(other.dir()) + " " + simtest::cli() + " replug " +
                           simtest::shell_quote(other.dir()) + " --dev " + old_name + " >/dev/null 2>&1",
                       &replugged);
    formatting.join();
    ASSERT_TRUE(left) << "the disk left the bus at the reset";
    ASSERT_EQ(replugged, 0) << "the second disk took the old name";

    EXPECT_EQ(status, 0);
    EXPECT_EQ(disk.dev(), new_name);
    EXPECT_EQ(blkid(new_name + "1", "TYPE"), "ntfs\n");
    EXPECT_EQ(other.dev(), old_name);
    EXPECT_EQ(blkid(old_name + "1", "TYPE"), "") << "the other disk's partition has no file system";
    EXPECT_TRUE(contents(old_name) == other_before) << "the other disk's bytes are unchanged";
}

// Between two steps of format our disk is unplugged and another disk takes
// its name (and its device number, which the kernel gives again once
// nobody holds ours): the service, which holds our disk and its lock
// through every step, sees that the name now leads to another disk
// sequence number and stops; the other disk is left byte for byte as it
// was.
TEST(FormatForReal, AnotherDiskTakingTheNameBetweenTwoStepsIsLeftUntouched)
{
    NEEDS_ROOT();
    char scratch_template[] = "/tmp/zv-format-swap-XXXXXX";
    ASSERT_NE(mkdtemp(scratch_template), nullptr);
    const std::string scratch = scratch_template;
    simtest::SimDisk disk;
    svctest::PrivateSystemBus bus;
    QDBusConnection conn = bus.connect();
    unlock(disk, bus, conn);
    const std::string dev = disk.dev();
    const std::string loop = disk.show().at("backing");
    ForeignDisk other(scratch + "/other.img");
    const std::string other_before = other.bytes();
    const std::string log = scratch + "/standin.log";

    int status = svctest::kNoAnswer;
    bool paused = false;
    bool locked = false;
    bool same_number = false;
    {
        svctest::ServiceProcess service(bus, ZV_STANDIN_TOOLS,
                                        {{"STANDIN_LOG", log},
                                         {"STANDIN_PAUSE_AFTER", "mkfs.exfat"},
                                         {"STANDIN_PAUSE_DIR", scratch}});
        std::thread formatting(
            [&] { status = call_simple(conn, "format", QString::fromStdString(dev), nullptr, kFormatWaitMs); });
        paused = wait_for_file(scratch + "/paused", 60000);
        if (paused) {
            int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
            locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (fd >= 0)
                close(fd);
            disk.tool("remove " + simtest::shell_quote(disk.dir()) + " >/dev/null 2>&1"); // unplugged
            same_number = other.take(dev, loop);
        }
        std::ofstream(scratch + "/resume").flush();
        formatting.join();
    }
    ASSERT_TRUE(paused) << "mkfs.exfat ran";
    SCOPED_TRACE(same_number ? "the other disk has our name and number" : "the other disk has our name");

    EXPECT_TRUE(locked) << "the service holds the disk's lock during a step";
    EXPECT_EQ(status, PTL_ERR_DISK_NOT_BACK);
    EXPECT_EQ(lines_of(log).size(), 1u) << "nothing ran after mkfs.exfat";
    other.detach();
    EXPECT_TRUE(other.bytes() == other_before) << "the other disk's bytes are unchanged";
    unlink(dev.c_str());
    svctest::run_program({"rm", "-rf", scratch});
}

// Before our disk comes back from the reset inside format, another secure
// disk with the same serial number is on the bus, unlocked and partitioned:
// it was there before ours left (an older disk sequence number), so the
// search passes over it and waits for ours.
TEST(FormatForReal, TheSearchAfterTheResetPassesOverADiskThatWasThereBefore)
{
    NEEDS_ROOT();
    simtest::SimDiskOptions twin_options;
    twin_options.serial = "ZVTWIN" + std::to_string(getpid());
    twin_options.private_size = "272M";
    simtest::SimDisk twin(twin_options);
    simtest::SimDiskOptions ours_options;
    ours_options.serial = twin_options.serial;
    ours_options.reenum_ms = 3000;
    simtest::SimDisk disk(ours_options);
    svctest::PrivateSystemBus bus;
    QDBusConnection conn = bus.connect();
    unlock(twin, bus, conn);
    unlock(disk, bus, conn); // after the twin's: ours is the newer disk
    ASSERT_EQ(svctest::run_program({"parted", "-s", twin.dev(), "mklabel", "msdos", "mkpart", "primary", "1M",
                                    "100%"}),
              0);
    const uint64_t twin_before = digest(twin.dev());

    svctest::ServiceProcess service(bus);
    EXPECT_EQ(call_simple(conn, "format", QString::fromStdString(disk.dev()), nullptr, kFormatWaitMs), 0);
    EXPECT_EQ(blkid(disk.dev() + "1", "TYPE"), "ntfs\n");
    EXPECT_EQ(blkid(twin.dev() + "1", "TYPE"), "") << "the twin's partition has no file system";
    EXPECT_EQ(digest(twin.dev()), twin_before) << "the twin's bytes are unchanged";
}

} // namespace
