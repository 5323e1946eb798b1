// ZVSecurityDisk against the real disk service and simulated secure disks on
// a private bus; the disks are found through a lsblk on PATH that lists the
// simulated ones.
#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "model_support.h"
#include "setup_chain.h"
#include "sim_disk.h"
#include "startup_status.h"
#include "zvsecurity_disk.h"

namespace {

using guitest::count_message;
using guitest::send_to;

simtest::SimDiskOptions disk_at(const std::string &dev)
{
    // Every disk in these tests uses reenum_ms = 200 unless a test raises it, as the wait test
    // does with 1500.
    simtest::SimDiskOptions opts;
    opts.dev = dev;
    opts.reenum_ms = 200;
    return opts;
}

bool saw_vendor_reset(const simtest::SimDisk &disk)
{
    // rfind(x, 0) == 0 is a prefix test: a command counts as the reset when its cdb hex starts
    // with "ee", that is, CDB byte 0 is 0xEE.
    for (const std::string &line : disk.commands())
        if (simtest::record_field(line, "cdb").rfind("ee", 0) == 0)
            return true;
    return false;
}

std::string hex(int status)
{
    char text[16];
    // Uppercase hex with a 0x prefix, the form the model's log lines use. A negative status goes
    // through unsigned, so -1 prints as 0xFFFFFFFF.
    snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(status));
    return text;
}

class ModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The model is a process-wide singleton that outlives each test; clearing here makes
        // count_message see only this test's messages.
        guitest::clear_messages();
        model()->set_watchdog(false);
    }
    // Stopping the service after each test lets the next test start one that sees that test's
    // disks.
    void TearDown() override { service_.reset(); }

    static ZVSecurityDisk *model() { return ZVSecurityDisk::GetInstance(); }
    std::string disk_name() const { return ZVSecurityDisk::GetInstance()->get_disk_name(); }
    // Start it once the test's disks exist: it sees the disks of its start.
    void start_service() { service_.reset(new svctest::ServiceProcess(guitest::program_bus())); }
    void stop_service() { service_.reset(); }

private:
    std::unique_ptr<svctest::ServiceProcess> service_;
};

// ------------------------------------------------------ choosing the disk
TEST_F(ModelTest, SeveralPublicDisksAreNotChosenButNamedByPathOrSerial)
{
    // /dev/sdaa comes after /dev/sdz on the bus but before it in path order.
    simtest::SimDiskOptions z = disk_at("/dev/sdz");
    z.serial = "SERIALZ0001";
    simtest::SimDisk sdz(z);
    simtest::SimDiskOptions aa = disk_at("/dev/sdaa");
    aa.serial = "SERIALAA002";
    simtest::SimDisk sdaa(aa);
    sdaa.set("password=pw tries_left=3");
    start_service();

    QList<SecureDiskInfo> disks;
    ASSERT_EQ(model()->list_secure_disks(disks), 0);
    ASSERT_EQ(disks.size(), 2);
    EXPECT_EQ(disks[0].device, "/dev/sdaa");
    EXPECT_EQ(disks[0].serial, "SERIALAA002");
    EXPECT_TRUE(disks[0].password_set);
    EXPECT_EQ(disks[0].tries_left, 3);
    EXPECT_FALSE(disks[0].unlocked);
    EXPECT_EQ(disks[1].device, "/dev/sdz");
    EXPECT_EQ(disks[1].serial, "SERIALZ0001");
    EXPECT_FALSE(disks[1].password_set);
    EXPECT_GT(disks[1].sectors, 0u);

    // Two candidates: nothing is chosen, nothing watched.
    EXPECT_EQ(model()->init(), ZV_DISK_ERR_SEVERAL_DISKS);
    EXPECT_EQ(disk_name(), "");

    ASSERT_EQ(model()->choose_disk("/dev/sdaa"), 0);
    EXPECT_EQ(disk_name(), "/dev/sdaa");
    // A serial number is resolved to its path: SERIALZ0001 gives /dev/sdz.
    ASSERT_EQ(model()->choose_disk("SERIALZ0001"), 0) << "a serial number names the disk too";
    EXPECT_EQ(disk_name(), "/dev/sdz");
    EXPECT_EQ(model()->scan_disk_by_sn(), 0) << "the chosen disk's serial number was kept";
    EXPECT_EQ(disk_name(), "/dev/sdz");
    // An unknown name clears the chosen disk instead of keeping the previous one.
    EXPECT_EQ(model()->choose_disk("/dev/sdnothere"), ZV_DISK_ERR_NO_DISK);
    EXPECT_EQ(disk_name(), "");

    // Named on the command line, init takes that one.
    model()->set_drive("SERIALAA002");
    EXPECT_EQ(model()->init(), 0);
    EXPECT_EQ(disk_name(), "/dev/sdaa");
    model()->set_drive("NOSUCHSERIAL");
    EXPECT_EQ(model()->init(), ZV_DISK_ERR_NO_DISK) << "never another disk than the one named";
    EXPECT_EQ(disk_name(), "");
    // set_drive persists in the singleton, so it is cleared to keep later tests' init unpinned.
    model()->set_drive(QString());
}

TEST_F(ModelTest, PublicStatusEndsAt0x80000Sectors)
{
    simtest::SimDiskOptions largest_public = disk_at("/dev/sdw");
    largest_public.public_size = "256M"; // 0x80000 sectors
    simtest::SimDisk public_disk(largest_public);
    simtest::SimDiskOptions one_more = disk_at("/dev/sdx");
    // 0x80001 sectors × 512 = 268435968 bytes, one sector past the public limit; 612 reads it back
    // as 524289.
    one_more.private_size = std::to_string((0x80000ull + 1) * 512);
    simtest::SimDisk unlocked_disk(one_more);
    start_service();

    // Unlocked, the second disk presents its private area of 0x80001 sectors.
    ASSERT_EQ(send_to(send_cmd, "/dev/sdx", "setpwd", "pw"), 0);
    ASSERT_EQ(send_to(send_cmd, "/dev/sdx", "verifypwd", "pw"), 0);
    ASSERT_EQ(send_to(reset, "/dev/sdx", ""), 0);
    ASSERT_TRUE(unlocked_disk.wait_present());
    ASSERT_EQ(unlocked_disk.show().at("presented_sectors"), "524289");

    QMap<QString, bool> disks;
    ASSERT_EQ(model()->get_zvsecuritydisk_list(disks), 0);
    // The true value marks the disk presenting more than 0x80000 sectors; exactly 0x80000 still
    // counts as public.
    EXPECT_EQ(disks, (QMap<QString, bool>{{"/dev/sdw", false}, {"/dev/sdx", true}}));
    ASSERT_EQ(model()->init(), 0);
    EXPECT_EQ(disk_name(), "/dev/sdw") << "the later disk in path order is not in public status";
}

TEST_F(ModelTest, OnlyADiskOutOfPublicStatusGives15)
{
    simtest::SimDiskOptions opts = disk_at("/dev/sdx");
    opts.private_size = std::to_string((0x80000ull + 1) * 512);
    simtest::SimDisk disk(opts);
    start_service();
    ASSERT_EQ(send_to(send_cmd, "/dev/sdx", "setpwd", "pw"), 0);
    ASSERT_EQ(send_to(send_cmd, "/dev/sdx", "verifypwd", "pw"), 0);
    ASSERT_EQ(send_to(reset, "/dev/sdx", ""), 0);
    ASSERT_TRUE(disk.wait_present());

    guitest::clear_messages();
    EXPECT_EQ(model()->init(), ZV_DISK_ERR_NO_DISK);
    EXPECT_EQ(disk_name(), "");
    // The status is 0x0 here, where a security disk was listed but none was public; with no
    // security disk at all, 644 expects 0x1.
    EXPECT_EQ(count_message(QtCriticalMsg, "get device number failed. lm status[0x0]"), 1)
        << "the listing found a security disk, just none in public status";
}

TEST_F(ModelTest, NoSecurityDiskGives15)
{
    start_service();
    EXPECT_EQ(model()->init(), ZV_DISK_ERR_NO_DISK);
    EXPECT_EQ(disk_name(), "");
    EXPECT_EQ(count_message(QtCriticalMsg, "get device number failed. lm status[0x1]"), 1);
}

// ---------------------------------------------------- start-up verdicts
struct VerdictCase {
    const char *name;
    std::string assignments; // made on the disk before the service starts
    int verdict;
    int password_set;
    int tries_left;
};

// Each case's name becomes the test-name suffix through the lambda at 677, so it must be a valid
// identifier.
const VerdictCase kVerdicts[] = {
    {"NoPassword", "", ZV_DISK_NO_PASSWORD, 0, 5},
    {"PasswordWithTriesLeft", "password=pw tries_left=3", ZV_DISK_PASSWORD_SET, 1, 3},
    {"PasswordWithNoTriesLeft", "password=pw tries_left=0", ZV_DISK_PASSWORD_SET, 1, 0},
};

class StartupVerdict : public ModelTest, public testing::WithParamInterface<VerdictCase> {};

TEST_P(StartupVerdict, ComesWithThePasswordStateAndTriesLeft)
{
    simtest::SimDisk disk(disk_at(""));
    if (!GetParam().assignments.empty())
        disk.set(GetParam().assignments);
    start_service();
    PasswordStatus status;
    // check_startup_status both selects the disk (checked next) and fills status.
    EXPECT_EQ(check_startup_status(model(), &status), GetParam().verdict);
    EXPECT_EQ(disk_name(), disk.dev());
    EXPECT_EQ(status.password_set, GetParam().password_set);
    EXPECT_EQ(status.error_times, GetParam().tries_left);
}

INSTANTIATE_TEST_SUITE_P(Model, StartupVerdict, testing::ValuesIn(kVerdicts),
                         [](const testing::TestParamInfo<VerdictCase> &info) { return info.param.name; });

TEST_F(ModelTest, StartupWithoutSecurityDiskIs15)
{
    start_service();
    PasswordStatus status;
    EXPECT_EQ(check_startup_status(model(), &status), ZV_DISK_ERR_NO_DISK);
    // With no disk, both fields come back -1.
    EXPECT_EQ(status.password_set, -1);
    EXPECT_EQ(status.error_times, -1);
}

TEST_F(ModelTest, IdentifyWithoutTheSignatureGives12WithTheStatusFilled)
{
    simtest::SimDisk disk(disk_at("/dev/sdt")); // listed by lsblk; a stand-in answers for it
    guitest::FakeService service(guitest::program_bus());
    guitest::Answer unknown;
    // Status 260 for getidentify on every other device, so only /dev/sdt identifies as a security
    // disk.
    unknown.status = 260;
    service.answer("getidentify", unknown);
    guitest::Answer secure;
    secure.data = guitest::identify_page(true);
    service.answer_device("/dev/sdt", secure);
    ASSERT_EQ(model()->init(), 0);
    ASSERT_EQ(disk_name(), "/dev/sdt");

    guitest::Answer plain;
    // No signature, tries-left byte 0xFF and password-set 1: the status is filled even though the
    // disk is refused.
    plain.data = guitest::identify_page(false, 0x8000, "FAKE0001", 0xFF, 1);
    service.answer_device("/dev/sdt", plain);
    PasswordStatus status = {-1, -1};
    EXPECT_EQ(model()->get_password_status(&status), ZV_DISK_ERR_NOT_SECURITY_DISK);
    EXPECT_EQ(status.password_set, 1);
    EXPECT_EQ(status.error_times, -1) << "byte 442 = 0xFF, sign-extended";
    EXPECT_EQ(count_message(QtCriticalMsg, "disk[/dev/sdt] is not zv security disk"), 1);
}

// ------------------------------------------------------------ passwords
TEST_F(ModelTest, WrongPasswordGives7WithoutAResetAndCostsATry)
{
    simtest::SimDisk disk(disk_at(""));
    start_service();
    ASSERT_EQ(model()->init(), 0);
    ASSERT_EQ(model()->set_password("right"), 0);

    EXPECT_EQ(model()->verify_password("wrong"), ZV_DISK_ERR_VERIFY);
    EXPECT_EQ(count_message(QtCriticalMsg, "verify password disk[" + disk.dev() + "] failed. verifypwd:532."), 1);
    // A refused verify leads to no reset, so the disk stays present and locked.
    EXPECT_FALSE(saw_vendor_reset(disk));
    auto state = disk.show();
    EXPECT_EQ(state.at("present"), "1");
    EXPECT_EQ(state.at("locked"), "1");
    // One try is spent: 5 becomes 4, as the status read back at 730 also shows.
    EXPECT_EQ(state.at("tries_left"), "4");
    PasswordStatus status = {-1, -1};
    ASSERT_EQ(model()->get_password_status(&status), 0);
    EXPECT_EQ(status.password_set, 1);
    EXPECT_EQ(status.error_times, 4);
}

TEST_F(ModelTest, SetThenVerifyUnlocksAndTheDiskIsFoundUnderItsNewName)
{
    simtest::SimDiskOptions opts = disk_at("/dev/sdu");
    // After its reset the disk comes back as /dev/sdv, so the old name no longer finds it.
    opts.next_dev = "/dev/sdv";
    simtest::SimDisk disk(opts);
    start_service();
    ASSERT_EQ(model()->init(), 0);
    ASSERT_EQ(disk_name(), "/dev/sdu");

    ASSERT_EQ(model()->set_password("s3cret"), 0);
    EXPECT_EQ(disk.show().at("password_set"), "1");
    ASSERT_EQ(model()->verify_password("s3cret"), 0);
    EXPECT_TRUE(saw_vendor_reset(disk));

    // As the set-password run does: look for the serial number until the
    // disk is back.
    int found = 1;
    // Up to 50 tries 200 ms apart, about 10 s, for the disk to come back.
    for (int i = 0; i < 50 && found != 0; i++) {
        found = model()->scan_disk_by_sn();
        if (found != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(found, 0);
    EXPECT_EQ(disk_name(), "/dev/sdv");
    // Exactly one such message means the disk was found under its new name once.
    EXPECT_EQ(count_message(QtDebugMsg, "scan disk name:/dev/sdv"), 1);
    EXPECT_EQ(disk.show().at("unlocked"), "1");
    QMap<QString, bool> disks;
    ASSERT_EQ(model()->get_zvsecuritydisk_list(disks), 0);
    EXPECT_EQ(disks.value("/dev/sdv", false), true) << "unlocked, the disk shows its private area";
}

// The bytes the disk keeps for its password, from its state file.
std::string stored_password_hex(const simtest::SimDisk &disk)
{
    std::ifstream in(disk.dir() + "/state");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("password=", 0) == 0)
            return line.substr(9);
    return "";
}

std::string hex_of(const QByteArray &bytes)
{
    return bytes.toHex().toStdString();
}

TEST_F(ModelTest, NonAsciiPasswordIsSetAndVerifiedAsItsWholeUtf8Bytes)
{
    simtest::SimDisk disk(disk_at(""));
    start_service();
    ASSERT_EQ(model()->init(), 0);
    const QString right = QString::fromUtf8("Pässwort12"); // 10 characters, 11 bytes
    ASSERT_EQ(model()->set_password(right), 0);
    EXPECT_EQ(stored_password_hex(disk), hex_of(right.toUtf8())) << "all eleven bytes, not the first ten";

    // One character differs in the last byte: the disk must refuse it.
    EXPECT_EQ(model()->verify_password(QString::fromUtf8("Pässwort13")), ZV_DISK_ERR_VERIFY);
    EXPECT_FALSE(saw_vendor_reset(disk));
    // The refused verify spent a try, and the disk stayed locked.
    EXPECT_EQ(disk.show().at("tries_left"), "4");
    EXPECT_EQ(disk.show().at("locked"), "1");

    ASSERT_EQ(model()->verify_password(right), 0);
    EXPECT_TRUE(saw_vendor_reset(disk));
    EXPECT_TRUE(disk.wait_present());
    EXPECT_EQ(disk.show().at("unlocked"), "1");
}

TEST_F(ModelTest, ASlowResetIsWaitedForAndUnlocks)
{
    // The disk takes 30 s to answer the reset: longer than the bus's default
    // 25 s, shorter than the kernel's 60 s for a command without a limit.
    simtest::SimDisk disk(disk_at(""));
    disk.set("reset_ms=30000");
    start_service();
    ASSERT_EQ(model()->init(), 0);
    ASSERT_EQ(model()->set_password("Passw0rd1"), 0);
    EXPECT_EQ(model()->verify_password("Passw0rd1"), 0) << "not a wrong password";
    EXPECT_TRUE(saw_vendor_reset(disk));
    EXPECT_TRUE(disk.wait_present());
    EXPECT_EQ(disk.show().at("unlocked"), "1");
    // A slow but successful reset costs no try: still 5.
    EXPECT_EQ(disk.show().at("tries_left"), "5");
}

TEST_F(ModelTest, ARefusedResetAfterTheRightPasswordIsNotAWrongPassword)
{
    simtest::SimDisk disk(disk_at(""));
    disk.set("reset_refused=1");
    start_service();
    ASSERT_EQ(model()->init(), 0);
    const QString right = QString::fromUtf8("Pässwort12");
    ASSERT_EQ(model()->set_password(right), 0);
    // The reset was asked for and refused, so the result is RESTART rather than a wrong password,
    // with tries untouched.
    EXPECT_EQ(model()->verify_password(right), ZV_DISK_ERR_RESTART);
    EXPECT_TRUE(saw_vendor_reset(disk));
    auto state = disk.show();
    EXPECT_EQ(state.at("tries_left"), "5") << "the right password costs no try";
    EXPECT_EQ(state.at("present"), "1");
    EXPECT_EQ(state.at("locked"), "1");
}

// How verify_password tells the answers of the service apart, with a
// stand-in service: which code, and whether the reset was asked for.
struct OutcomeCase {
    const char *name;
    guitest::Answer verify;
    guitest::Answer reset;
    int code;
    // The number of reset calls expected. It is 1 only in rows where the verify status is 0; every
    // other verify outcome stops before the reset.
    size_t resets;
};

guitest::Answer status_answer(int status)
{
    guitest::Answer a;
    // A Normal answer with empty data.
    a.status = status;
    return a;
}

guitest::Answer error_answer(const char *name)
{
    guitest::Answer a;
    a.kind = guitest::Answer::Error;
    a.error_name = name;
    return a;
}

// The stand-in service answers IDENTIFY for /dev/sdt as a locked secure
// disk with a password and five tries left (FAKE0001), and 260 for others.
void answer_as_the_secure_disk_at_sdt(guitest::FakeService &v_service)
{
    // The device answer for /dev/sdt takes precedence over this 260 for every other device.
    v_service.answer("getidentify", status_answer(260));
    guitest::Answer secure;
    secure.data = guitest::identify_page(true, 0x8000, "FAKE0001", 5, 1);
    v_service.answer_device("/dev/sdt", secure);
}

// Each row gives the verify answer, the reset answer, the expected code and the reset calls.
// Example: PolkitRefusedTheReset verifies with 0, so reset is called once, gets AccessDenied and
// yields NOT_AUTHORIZED.
const OutcomeCase kOutcomes[] = {
    {"DiskRefused", status_answer(532), status_answer(0), ZV_DISK_ERR_VERIFY, 0},
    {"PolkitRefusedTheVerify", error_answer("org.freedesktop.DBus.Error.AccessDenied"), status_answer(0),
     ZV_DISK_ERR_NOT_AUTHORIZED, 0},
    {"PolkitRefusedTheReset", status_answer(0), error_answer("org.freedesktop.DBus.Error.AccessDenied"),
     ZV_DISK_ERR_NOT_AUTHORIZED, 1},
    {"DeviceNotOpened", status_answer(260), status_answer(0), ZV_DISK_ERR_UNREACHABLE, 0},
    // Sent, and no answer: the disk may have counted the try.
    {"NoAnswer", error_answer("org.freedesktop.DBus.Error.NoReply"), status_answer(0), ZV_DISK_ERR_NO_ANSWER, 0},
    {"LostOnTheWay", status_answer(0x0317), status_answer(0), ZV_DISK_ERR_NO_ANSWER, 0},
    {"IllegalRequest", status_answer(0x0518), status_answer(0), ZV_DISK_ERR_UNREACHABLE, 0},
    {"ResetFailed", status_answer(0), status_answer(-1), ZV_DISK_ERR_RESTART, 1},
    {"ResetRefusedByTheDisk", status_answer(0), status_answer(0x023F), ZV_DISK_ERR_RESTART, 1},
    {"Unlocked", status_answer(0), status_answer(0), ZV_DISK_OK, 1},
};

class VerifyOutcome : public ModelTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(VerifyOutcome, IsToldApart)
{
    simtest::SimDisk disk(disk_at("/dev/sdt")); // listed by lsblk; a stand-in answers for it
    guitest::FakeService service(guitest::program_bus());
    answer_as_the_secure_disk_at_sdt(service);
    ASSERT_EQ(model()->init(), 0);
    // Replacing the send_cmd and reset queues leaves the getidentify answers from 889 in place.
    service.answer("send_cmd", GetParam().verify);
    service.answer("reset", GetParam().reset);
    EXPECT_EQ(model()->verify_password(QString::fromUtf8("Pässwort12")), GetParam().code);
    // Exactly one send_cmd: verify_password never retries the verify, whatever answer it gets.
    EXPECT_EQ(service.calls_of("send_cmd").size(), 1u);
    EXPECT_EQ(service.calls_of("reset").size(), GetParam().resets);
}

INSTANTIATE_TEST_SUITE_P(Model, VerifyOutcome, testing::ValuesIn(kOutcomes),
                         [](const testing::TestParamInfo<OutcomeCase> &info) { return info.param.name; });

TEST_F(ModelTest, TheDiskIsWaitedForUntilItIsBackUnlocked)
{
    simtest::SimDiskOptions opts = disk_at("/dev/sdu");
    opts.next_dev = "/dev/sdv";
    // The disk stays away for 1500 ms, which the lower bound at 916 checks with margin.
    opts.reenum_ms = 1500;
    auto disk = std::make_unique<simtest::SimDisk>(opts);
    start_service();
    ASSERT_EQ(model()->init(), 0);
    ASSERT_EQ(model()->set_password("Passw0rd1"), 0);
    ASSERT_EQ(model()->verify_password("Passw0rd1"), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(model()->wait_for_disk(true), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(disk_name(), "/dev/sdv");
    EXPECT_EQ(disk->show().at("unlocked"), "1");
    EXPECT_GE(waited, std::chrono::milliseconds(1000)) << "not found before it was back";

    // Gone for good: the wait ends with 1 after its bound, the name kept.
    disk.reset();
    EXPECT_EQ(model()->wait_for_disk(false, 400), 1);
    EXPECT_EQ(disk_name(), "/dev/sdv");
}

// After its reset, the disk is waited for while another disk's bridge is
// slow to answer a reset of its own (the service runs that disk's calls one
// at a time, so an identify of it would wait behind the reset, as it would
// behind a set-up's format of it, minutes on a large disk). The other disk
// comes first in the machine's list. The wait must find the disk without
// waiting for the other's reset: the disk is back at BACK_AS, from NAME.
class ModelBesideABusyDiskTest : public ModelTest {
protected:
    void wait_beside_a_slow_reset(const std::string &v_name, const std::string &v_back_as)
    {
        simtest::SimDiskOptions slow_opts = disk_at("/dev/sdm");
        slow_opts.serial = "SERIALM0001";
        simtest::SimDisk slow(slow_opts);
        slow.set("reset_ms=15000");
        simtest::SimDiskOptions opts = disk_at(v_name);
        opts.serial = "SERIALN0002";
        // next_dev is set only when the disk must return under another name.
        if (v_back_as != v_name)
            opts.next_dev = v_back_as;
        simtest::SimDisk disk(opts);
        start_service();

        ZVSecurityDisk other; // the slow disk's own program
        // A second ZVSecurityDisk rather than the singleton, pinned to the slow disk.
        other.set_drive("/dev/sdm");
        ASSERT_EQ(other.init(), 0);
        other.set_watchdog(false);
        ASSERT_EQ(other.set_password("Passw0rd1"), 0);

        // Two security disks are present, so the disk is chosen by serial; init would report
        // several.
        ASSERT_EQ(model()->choose_disk("SERIALN0002"), 0);
        model()->set_watchdog(false);
        ASSERT_EQ(model()->set_password("Passw0rd2"), 0);
        ASSERT_EQ(model()->verify_password("Passw0rd2"), 0);
        ASSERT_TRUE(disk.wait_present());

        std::atomic<bool> other_reset_answered{false};
        // The other disk's verify blocks for its 15 s reset, so it runs on its own thread; the
        // flag shows when it returned.
        std::thread other_unlock([&] {
            other.verify_password("Passw0rd1");
            other_reset_answered = true;
        });
        // Up to 300 × 100 ms = 30 s for the slow reset to start, so the wait below begins while it
        // is running.
        for (int i = 0; i < 300 && !saw_vendor_reset(slow); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(saw_vendor_reset(slow)) << "the other disk's reset never reached it";

        EXPECT_EQ(model()->wait_for_disk(true), 0);
        // Still false means wait_for_disk returned before the 15 s reset was answered.
        EXPECT_FALSE(other_reset_answered) << "the wait waited for the other disk's reset";
        EXPECT_EQ(disk_name(), v_back_as);
        EXPECT_EQ(disk.show().at("unlocked"), "1");
        // Joined before the locals it captures by reference go out of scope.
        other_unlock.join();
    }
};

// Back under its own name: found there first, the others not asked.
TEST_F(ModelBesideABusyDiskTest, ADiskBackUnderItsNameIsFoundWhileAnotherDisksResetStillRuns)
{
    wait_beside_a_slow_reset("/dev/sdn", "/dev/sdn");
}

// Back under a new name, the other disks are looked through: the kernel's
// USB device of each carries its disk's serial number, and a disk with
// another's is not asked at all.
TEST_F(ModelBesideABusyDiskTest, ADiskBackUnderANewNameIsFoundWithoutAskingTheBusyDisk)
{
    wait_beside_a_slow_reset("/dev/sdo", "/dev/sdn");
}

TEST_F(ModelTest, PasswordBeyondTheCatalogueFieldIsRefusedBeforeTheDisk)
{
    // Twelve Chinese characters, a letter and a digit: 14 characters, 38 bytes.
    const QString chinese = QString::fromUtf8("我的密码是安全的密码啊啊a1");
    ASSERT_EQ(chinese.size(), 14);
    ASSERT_EQ(chinese.toUtf8().size(), 38);
    // 38 bytes exceed this 32-byte field, so the 14-character password does not fit.
    EXPECT_EQ(ZVSecurityDisk::password_field_length(), 32);
    EXPECT_FALSE(ZVSecurityDisk::password_fits(chinese));
    // 4 characters × 3 bytes + 20 ASCII bytes = 32, exactly the field.
    const QString thirty_two = QString::fromUtf8("我的密码") +
                               QString("a1234567890123456789");
    EXPECT_EQ(thirty_two.toUtf8().size(), 32);
    EXPECT_TRUE(ZVSecurityDisk::password_fits(thirty_two)) << "exactly the field";

    simtest::SimDisk disk(disk_at(""));
    start_service();
    ASSERT_EQ(model()->init(), 0);
    // The command count taken now shows whether either refused call reached the disk.
    const size_t before = disk.commands().size();
    EXPECT_EQ(model()->set_password(chinese), ZV_DISK_ERR_PASSWORD_TOO_LONG);
    EXPECT_EQ(model()->verify_password(chinese), ZV_DISK_ERR_PASSWORD_TOO_LONG) << "not a wrong password";
    EXPECT_EQ(disk.commands().size(), before) << "nothing reached the disk";
    EXPECT_EQ(disk.show().at("password_set"), "0");
    EXPECT_EQ(disk.show().at("tries_left"), "5");
}

// A disk as bytes: its two areas, and its state but for the record of the
// last command and their count, which any identify moves.
std::string disk_bytes(const simtest::SimDisk &disk)
{
    std::string all;
    for (const char *area : {"/public.img", "/private.img"}) {
        std::ifstream in(disk.dir() + area, std::ios::binary);
        // Each area becomes a 64-bit hash: every byte is XORed in and then multiplied. A missing
        // file leaves the starting value.
        uint64_t hash = 1469598103934665603ull;
        char block[65536];
        // The last partial block makes read fail, but gcount still holds its bytes, so they are
        // hashed before the loop ends.
        while (in.read(block, sizeof(block)) || in.gcount() > 0) {
            for (std::streamsize i = 0; i < in.gcount(); i++)
                hash = (hash ^ static_cast<uint8_t>(block[i])) * 1099511628211ull;
        }
        all += std::string(area) + "=" + std::to_string(hash) + "\n";
    }
    std::ifstream state(disk.dir() + "/state");
    for (std::string line; std::getline(state, line);)
        if (line.rfind("last_ata=", 0) != 0 && line.rfind("commands=", 0) != 0)
            all += line + "\n";
    return all;
}

TEST_F(ModelTest, TheSetUpChangesOnlyTheChosenDisk)
{
    simtest::SimDiskOptions first = disk_at("/dev/sdx");
    first.serial = "SERIALX0001";
    simtest::SimDisk other(first);
    other.set("password=oldPassw0rd prompt=旧的提示");
    simtest::SimDiskOptions second = disk_at("/dev/sdy");
    second.serial = "SERIALY0002";
    simtest::SimDisk chosen(second);
    start_service();
    const std::string before = disk_bytes(other);

    // Two security disks are present, so init declines to choose.
    ASSERT_EQ(model()->init(), ZV_DISK_ERR_SEVERAL_DISKS);
    ASSERT_EQ(model()->choose_disk("SERIALY0002"), 0);
    model()->set_watchdog(false);
    SetupChain chain;
    std::vector<int> steps;
    // Records each step's number in order; the second argument is ignored.
    QObject::connect(&chain, &SetupChain::stepStarted, [&steps](int step, int) { steps.push_back(step); });
    ASSERT_EQ(chain.run(QString::fromUtf8("Pässwort12"), QString::fromUtf8("我的提示")), 0);
    // WAIT_DISK appears twice, after the unlock's reset and after the format.
    EXPECT_EQ(steps, (std::vector<int>{FORMAT_STEP_PASSWORD, FORMAT_STEP_PROMPT, FORMAT_STEP_UNLOCK,
                                       FORMAT_STEP_WAIT_DISK, FORMAT_STEP_FORMAT, FORMAT_STEP_WAIT_DISK,
                                       FORMAT_STEP_UNLOCK_AGAIN}));

    auto state = chosen.show();
    EXPECT_EQ(state.at("password_set"), "1");
    EXPECT_EQ(state.at("unlocked"), "1");
    EXPECT_EQ(state.at("tries_left"), "5");
    EXPECT_EQ(stored_password_hex(chosen), hex_of(QString::fromUtf8("Pässwort12").toUtf8()));
    QString prompt;
    ASSERT_EQ(model()->get_password_prompt(prompt), 0);
    EXPECT_EQ(prompt, QString::fromUtf8("我的提示"));
    EXPECT_EQ(disk_bytes(other), before) << "the other disk is byte for byte as it was";
    // It was only asked who it is (ATA PASS-THROUGH (16), IDENTIFY DEVICE).
    for (const std::string &line : other.commands()) {
        const std::string cdb = simtest::record_field(line, "cdb");
        // Hex characters 0–1 are CDB byte 0 and 28–29 are byte 14, the command byte of that
        // 16-byte CDB.
        EXPECT_EQ(cdb.substr(0, 2) + cdb.substr(28, 2), "85ec") << line;
    }
}

TEST_F(ModelTest, AFailedSetPasswordWritesNoPrompt)
{
    simtest::SimDisk disk(disk_at("/dev/sdt")); // listed by lsblk; a stand-in answers for it
    guitest::FakeService service(guitest::program_bus());
    answer_as_the_secure_disk_at_sdt(service);
    ASSERT_EQ(model()->init(), 0);
    // 532 is the disk's refusal status, as in the DiskRefused row.
    service.answer("send_cmd", status_answer(532));
    SetupChain chain;
    EXPECT_EQ(chain.run(QString::fromUtf8("Pässwort12"), QString::fromUtf8("我的提示")), ZV_DISK_ERR_SET_PASSWORD);
    EXPECT_EQ(service.calls_of("send_cmd").size(), 1u);
    EXPECT_TRUE(service.calls_of("write").empty()) << "the old prompt stays with the old password";
    EXPECT_TRUE(service.calls_of("reset").empty());
    EXPECT_TRUE(service.calls_of("format").empty());
}

TEST_F(ModelTest, ScanWithoutTheDiskLeavesTheNameAlone)
{
    auto disk = std::make_unique<simtest::SimDisk>(disk_at(""));
    const std::string dev = disk->dev();
    start_service();
    ASSERT_EQ(model()->init(), 0);
    disk.reset();
    // 1 means the serial was not found; the previous name is kept rather than cleared.
    EXPECT_EQ(model()->scan_disk_by_sn(), 1);
    EXPECT_EQ(disk_name(), dev);
}

// --------------------------------------------------------------- prompt
std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

struct PromptCase {
    const char *name;
    std::string prompt; // UTF-8
};

const PromptCase kPrompts[] = {
    {"Longest", repeat("\xE5\xAE\x89", 168)}, // 168 three-byte characters: 504 bytes
    {"Ascii", "my first pet"},
    {"Empty", ""},
};

class PromptRoundTrip : public ModelTest, public testing::WithParamInterface<PromptCase> {};

TEST_P(PromptRoundTrip, ReadsBackWhatWasWritten)
{
    simtest::SimDisk disk(disk_at(""));
    start_service();
    ASSERT_EQ(model()->init(), 0);
    // A longer earlier prompt, so a shorter one must also clear the earlier tail, which the
    // full-sector compare at 1139 checks.
    ASSERT_EQ(model()->set_password_prompt("an earlier, longer prompt text"), 0);

    const QString prompt = QString::fromStdString(GetParam().prompt);
    ASSERT_EQ(model()->set_password_prompt(prompt), 0);
    QString back = "unread";
    ASSERT_EQ(model()->get_password_prompt(back), 0);
    EXPECT_EQ(back, prompt);

    // The whole sector: the prompt, then zeros (an empty prompt is a zero sector).
    _USER_DATA_ sector;
    // Read straight through the service, bypassing the model, to see the raw sector.
    ASSERT_EQ(send_to(read, disk.dev(), "readparam", "", &sector), 0);
    std::string expected = GetParam().prompt;
    // The expected sector is the prompt padded with zeros to 512 bytes.
    expected.resize(512, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sector.out_data), 512), expected);
}

INSTANTIATE_TEST_SUITE_P(Model, PromptRoundTrip, testing::ValuesIn(kPrompts),
                         [](const testing::TestParamInfo<PromptCase> &info) { return info.param.name; });

TEST_F(ModelTest, PromptOverTheSectorsRoomIsRefusedAndNothingWritten)
{
    simtest::SimDisk disk(disk_at(""));
    start_service();
    ASSERT_EQ(model()->init(), 0);
    ASSERT_EQ(model()->set_password_prompt("kept"), 0);
    const size_t commands_before = disk.commands().size();

    // 504 bytes plus one gives 505: 504 is accepted by the Longest case, 505 is refused.
    EXPECT_EQ(model()->set_password_prompt(QString::fromStdString(repeat("\xE5\xAE\x89", 168) + "x")),
              ZV_DISK_ERR_SET_PROMPT);
    EXPECT_EQ(disk.commands().size(), commands_before) << "nothing reached the disk";
    QString back;
    ASSERT_EQ(model()->get_password_prompt(back), 0);
    EXPECT_EQ(back, "kept");
}

// --------------------------------------------------------------- format
TEST_F(ModelTest, FormatAgainstAFailingServiceTakesThreeTries)
{
    guitest::FakeService service(guitest::program_bus());
    std::vector<guitest::Answer> failures(3);
    // The three failures return 101, 102 and 103 in turn.
    for (int i = 0; i < 3; i++)
        failures[static_cast<size_t>(i)].status = 101 + i;
    service.answer_in_turn("format", failures);

    EXPECT_EQ(model()->format_disk(), 103) << "the last try's status";
    std::vector<guitest::Call> calls = service.calls_of("format");
    ASSERT_EQ(calls.size(), 3u);
    for (const guitest::Call &c : calls)
        EXPECT_EQ(c.dev.toStdString(), disk_name());
}

TEST_F(ModelTest, FormatStopsAtTheFirstSuccess)
{
    guitest::FakeService service(guitest::program_bus());
    std::vector<guitest::Answer> answers(2);
    // A failure, then success: the second call ends the retries.
    answers[0].status = 4;
    answers[1].status = 0;
    service.answer_in_turn("format", answers);
    EXPECT_EQ(model()->format_disk(), 0);
    EXPECT_EQ(service.calls_of("format").size(), 2u);
}

// ------------------------------------------------------ service absent
TEST_F(ModelTest, WithoutTheServiceEveryOperationFails)
{
    simtest::SimDisk disk(disk_at(""));
    const std::string dev = disk.dev();
    start_service();
    ASSERT_EQ(model()->init(), 0);
    ASSERT_EQ(model()->set_password("pw"), 0);
    // The model keeps its chosen disk while the service is gone.
    stop_service();
    guitest::clear_messages();

    const std::string bus_status = hex(CMD_ERR_BUS_NO_SERVICE);
    PasswordStatus status = {-1, -1};
    EXPECT_EQ(model()->get_password_status(&status), ZV_DISK_ERR_IDENTIFY);
    // The text must match exactly, including the two spaces after the bracket.
    EXPECT_EQ(count_message(QtCriticalMsg, "get disk[" + dev + "]  identify failed. ptl error:" + bus_status), 1);
    EXPECT_EQ(model()->verify_password("pw"), ZV_DISK_ERR_UNREACHABLE) << "not reached, so not wrong";
    // -3 is the status the model logs when the service cannot be reached.
    EXPECT_EQ(count_message(QtCriticalMsg, "verify password disk[" + dev + "] failed. verifypwd:-3."), 1);
    EXPECT_EQ(model()->set_password("pw"), ZV_DISK_ERR_SET_PASSWORD);
    EXPECT_EQ(model()->set_password_prompt("hint"), ZV_DISK_ERR_SET_PROMPT);
    QString prompt = "unread";
    EXPECT_EQ(model()->get_password_prompt(prompt), ZV_DISK_ERR_GET_PROMPT);
    EXPECT_EQ(prompt, "unread");
    // The disk is still there, only the service is gone: not a vanished disk.
    EXPECT_EQ(model()->access_disk_status(), 1);
    EXPECT_EQ(count_message(QtCriticalMsg, "disk is not exist. application exit."), 0);
    EXPECT_EQ(model()->scan_disk_by_sn(), 1);
    EXPECT_EQ(disk_name(), dev);
    // format passes on the raw bus status instead of a model error code.
    EXPECT_EQ(model()->format_disk(), CMD_ERR_BUS_NO_SERVICE);

    guitest::clear_messages();
    // init now fails at identify; 1220 checks that this is not taken for a missing signature.
    EXPECT_EQ(model()->init(), ZV_DISK_ERR_NO_DISK);
    EXPECT_EQ(count_message(QtCriticalMsg, "get disk[" + dev + "]  identify failed. ptl error:" + bus_status), 1);
    EXPECT_EQ(count_message(QtCriticalMsg, "disk[" + dev + "] is not zv security disk"), 0)
        << "a silent bus is not a disk without the signature";
    EXPECT_EQ(count_message(QtCriticalMsg, "get device number failed. lm status[0x1]"), 1);
    // Nothing reached the disk after the service stopped, so it stays locked.
    EXPECT_EQ(disk.show().at("locked"), "1");
}

// ------------------------------------------------------------- presence
TEST_F(ModelTest, PresentDiskAnswers)
{
    simtest::SimDisk disk(disk_at(""));
    start_service();
    ASSERT_EQ(model()->init(), 0);
    EXPECT_EQ(model()->access_disk_status(), 1);
    EXPECT_EQ(count_message(QtCriticalMsg, "disk is not exist. application exit."), 0);
}

TEST_F(ModelTest, WrappersPassTheServicesOpenFailure)
{
    start_service();
    _USER_DATA_ data;
    // Zeroed first so that fields not set below are zero.
    memset(&data, 0, sizeof(data));
    data.dev_name = "/dev/sdqnosuchdisk";
    data.sub_name = "identify";
    // Marker values that show whether a wrapper wrote to the buffer or the length.
    memset(data.out_data, 0xAB, sizeof(data.out_data));
    data.out_len = 99;
    EXPECT_EQ(identify(&data), 260);
    // identify leaves both markers in place when the status is 260.
    EXPECT_EQ(data.out_len, 99u);
    EXPECT_EQ(data.out_data[0], 0xAB);
    EXPECT_EQ(read(&data), 260);
    EXPECT_EQ(data.out_len, 512u) << "read sets the length whatever the status";
    EXPECT_EQ(data.out_data[0], 0xAB);
}

} // namespace

int main(int argc, char **argv)
{
    // Created before run_tests, so PATH already has the simulated lsblk when any service process
    // starts; it lives until main returns, and then PATH is restored and the directory removed.
    guitest::ToolDir tools;
    guitest::add_simulated_lsblk(tools);
    return guitest::run_tests(argc, argv);
}
