// The securedisk-sim tool: what `create` refuses, `show` and `set`, the
// lsblk view through a wrapper on PATH, and the command record.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "sg_helpers.h"
#include "sim_disk.h"

using namespace simtest;

namespace {

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the XXXXXX of tmpl in place and returns null on failure, in which case
        // path_ stays empty.
        char tmpl[] = "/tmp/zv-cli.XXXXXX";
        path_ = ::mkdtemp(tmpl) ? tmpl : "";
    }
    // Removes the whole tree through the shell, so anything a test writes under the directory goes
    // with it.
    ~TempDir() { shell("rm -rf " + shell_quote(path_)); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Appending 2>&1 puts the tool's stderr into the returned text, which is where the refusal
// messages are checked.
std::string run_tool(const std::string &args, int *status) {
    return run_cli(args + " 2>&1", status);
}

// name becomes the test's suffix; options are the create arguments placed after the directory.
struct CreateRefusal {
    const char *name;
    std::string options;
};

class CreateRefuses : public ::testing::TestWithParam<CreateRefusal> {};

}  // namespace

// A refusal must pass four checks: a nonzero exit, exactly one newline in the output, a line
// starting with the tool's prefix, and no directory left behind at tmp/disk.
TEST_P(CreateRefuses, WithAOneLineMessageAndNothingMade) {
    TempDir tmp;
    const std::string dir = tmp.path() + "/disk";
    int status = 0;
    std::string err = run_tool("create " + shell_quote(dir) + " " + GetParam().options, &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // rfind(prefix, 0) == 0 only when the output starts with the prefix.
    EXPECT_EQ(err.rfind("securedisk-sim: ", 0), 0u) << err;
    struct stat st;
    EXPECT_NE(::stat(dir.c_str(), &st), 0) << "left " << dir;
}

// Every row must be refused on its own: each sets one bad option or value, and all rows but the
// first seven give a fresh /dev name, so only the named option can be the cause.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateRefuses,
    ::testing::Values(CreateRefusal{"existing_node", "--dev /dev/null"},
                      CreateRefusal{"existing_disk_node", "--dev /dev/loop0"},
                      CreateRefusal{"not_under_dev", "--dev /tmp/sdqzz"},
                      CreateRefusal{"partition_like_name", "--dev /dev/sdqzz1"},
                      CreateRefusal{"upper_case", "--dev /dev/Sdqzz"},
                      CreateRefusal{"sub_directory", "--dev /dev/disk/sdqzz"},
                      CreateRefusal{"empty_name", "--dev /dev/"},
                      CreateRefusal{"public_too_big", "--dev /dev/sdqzzq --public-size 257M"},
                      CreateRefusal{"private_not_bigger", "--dev /dev/sdqzzq --private-size 256M"},
                      CreateRefusal{"odd_size", "--dev /dev/sdqzzq --public-size 1000000"},
                      CreateRefusal{"bad_size", "--dev /dev/sdqzzq --public-size lots"},
                      CreateRefusal{"no_tries", "--dev /dev/sdqzzq --tries 0"},
                      CreateRefusal{"too_many_tries", "--dev /dev/sdqzzq --tries 256"},
                      CreateRefusal{"long_serial", "--dev /dev/sdqzzq --serial ABCDEFGHIJKLMNOPQRSTU"},
                      CreateRefusal{"serial_with_space", "--dev /dev/sdqzzq --serial 'A B'"},
                      CreateRefusal{"negative_reenum", "--dev /dev/sdqzzq --reenum-ms -1"},
                      CreateRefusal{"unknown_option", "--dev /dev/sdqzzq --colour red"},
                      CreateRefusal{"same_next_dev", "--dev /dev/sdqzzq --next-dev /dev/sdqzzq"}),
    [](const auto &info) { return std::string(info.param.name); });

// The first call reuses a directory that already holds a disk; the second uses a fresh directory
// but the existing disk's node name. The existing disk must still be present after both refusals.
TEST(Create, RefusesADirectoryThatHoldsADiskAndANameInUse) {
    SimDisk disk;
    int status = 0;
    std::string err = run_tool("create " + shell_quote(disk.dir()) + " --dev /dev/sdqzzw", &status);
    EXPECT_NE(status, 0) << err;
    TempDir tmp;
    err = run_tool("create " + shell_quote(tmp.path() + "/d") + " --dev " + disk.dev(), &status);
    EXPECT_NE(status, 0) << err;
    EXPECT_EQ(disk.show()["present"], "1");
}

// Each key must appear exactly once. The default public area of 32768 sectors is the 16M that
// lsblk shows; the presented size equals it because nothing has been verified yet.
TEST(Create, DefaultsAndShow) {
    SimDisk disk;
    auto s = disk.show();
    for (const char *key : {"dev", "serial", "password_set", "tries_left", "tries_max", "locked",
                            "present", "prompt", "public_sectors", "private_sectors",
                            "presented_sectors", "backing"})
        EXPECT_EQ(s.count(key), 1u) << key;
    EXPECT_EQ(s["dev"].rfind("/dev/sdq", 0), 0u);
    EXPECT_FALSE(s["serial"].empty());
    EXPECT_EQ(s["password_set"], "0");
    EXPECT_EQ(s["tries_left"], "5");
    EXPECT_EQ(s["tries_max"], "5");
    EXPECT_EQ(s["locked"], "0");
    EXPECT_EQ(s["present"], "1");
    EXPECT_EQ(s["public_sectors"], "32768");
    EXPECT_EQ(s["private_sectors"], "1048576");
    EXPECT_EQ(s["presented_sectors"], "32768");
    EXPECT_EQ(s["backing"].rfind("/dev/loop", 0), 0u);
    EXPECT_EQ(s["reenum_ms"], "1000");

    // Two disks made without names get different ones and serials.
    SimDisk other;
    EXPECT_NE(other.dev(), disk.dev());
    EXPECT_NE(other.show()["serial"], s["serial"]);
}

// Each set takes space-separated key=value pairs. Setting a password also makes locked read 1.
TEST(Set, ChangesStateAllOrNothing) {
    SimDisk disk;
    disk.set("password=hello prompt=hint-text tries_left=2");
    auto s = disk.show();
    EXPECT_EQ(s["password_set"], "1");
    EXPECT_EQ(s["locked"], "1");
    EXPECT_EQ(s["tries_left"], "2");
    EXPECT_EQ(s["prompt"], "hint-text");
    {
        Fd fd(disk.dev(), O_RDWR);
        // The correct verification restores tries_left to its maximum, so after it the count reads
        // 5 and no longer the 2 set above.
        EXPECT_TRUE(verify_password(fd.get(), "hello").good());
        std::vector<uint8_t> prompt = read_prompt(fd.get()).data;
        EXPECT_EQ(std::string(prompt.begin(), prompt.begin() + 9), "hint-text");
    }
    // One bad assignment: nothing of the command is applied.
    int status = 0;
    // tries_left=99 is refused, so the tries_left=1 before it is dropped too. tries_left stays at
    // the 5 restored by the verification.
    disk.tool_output("set " + shell_quote(disk.dir()) + " tries_left=1 tries_left=99 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(disk.show()["tries_left"], "5");
    disk.tool_output("set " + shell_quote(disk.dir()) + " colour=red 2>&1", &status);
    EXPECT_NE(status, 0);
    // /dev/null is refused as a next name, like the existing_node case for create.
    disk.tool_output("set " + shell_quote(disk.dir()) + " next_dev=/dev/null 2>&1", &status);
    EXPECT_NE(status, 0);
    // An empty value clears the password.
    disk.set("password=");
    EXPECT_EQ(disk.show()["password_set"], "0");
}

// The file stream is closed at the end of its block, before chmod and before the shell runs the
// script. exec hands the arguments on through "$@" to the tool's own lsblk command.
TEST(Lsblk, APipelineOverLsblkFindsTheDisk) {
    SimDisk disk;
    TempDir bin;
    {
        std::ofstream wrapper(bin.path() + "/lsblk");
        wrapper << "#!/bin/sh\nexec " << shell_quote(cli()) << " lsblk \"$@\"\n";
    }
    ::chmod((bin.path() + "/lsblk").c_str(), 0755);
    int status = -1;
    // The temp directory comes first on PATH, so the pipeline's lsblk is the wrapper. grep keeps
    // the disk lines and awk turns the first column back into a /dev path.
    std::string devs = shell("PATH=" + shell_quote(bin.path()) +
                                 ":\"$PATH\" lsblk | grep disk | awk '{print \"/dev/\"$1}'",
                             &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(devs.find(disk.dev() + "\n"), std::string::npos) << devs;

    // Its line: lsblk's columns, removable, 16M, the node's own numbers.
    std::string out = shell("PATH=" + shell_quote(bin.path()) + ":\"$PATH\" lsblk", &status);
    ASSERT_EQ(status, 0);
    // substr(5) drops the leading "/dev/" to get lsblk's NAME column.
    std::string name = disk.dev().substr(5);
    // The leading newline and trailing space match a whole NAME cell at the start of a line, so a
    // name that is a prefix of another (sdqa and sdqab) cannot match the wrong line.
    size_t at = out.find("\n" + name + " ");
    ASSERT_NE(at, std::string::npos) << out;
    // The cut runs from just past that newline up to the next one, giving the disk's line without
    // its line break.
    std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    struct stat st;
    ASSERT_EQ(::stat(disk.dev().c_str(), &st), 0);
    std::istringstream cells(line);
    std::string n, majmin, rm, size, ro, type;
    // Columns are read in lsblk's order NAME, MAJ:MIN, RM, SIZE, RO, TYPE, split on whitespace.
    cells >> n >> majmin >> rm >> size >> ro >> type;
    EXPECT_EQ(majmin, std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    EXPECT_EQ(rm, "1");
    EXPECT_EQ(size, "16M");
    EXPECT_EQ(ro, "0");
    EXPECT_EQ(type, "disk");
    // Aligned under lsblk's header: TYPE starts in the header's TYPE column.
    std::string header = out.substr(0, out.find('\n'));
    // find(" disk") + 1 is the index where "disk" starts, which must equal the header's TYPE index
    // for the columns to line up.
    EXPECT_EQ(line.find(" disk") + 1, header.find("TYPE")) << out;

    // Gone from the list while it is off the bus.
    disk.set("reenum_ms=600000");
    {
        Fd fd(disk.dev(), O_RDWR);
        ASSERT_TRUE(vendor_reset(fd.get()).good());
    }
    out = shell("PATH=" + shell_quote(bin.path()) + ":\"$PATH\" lsblk -d", &status);
    EXPECT_EQ(out.find("\n" + name + " "), std::string::npos) << out;
}

// The desktop program's lsblk runs as the desktop user, who may search the
// disk's directory (when the test lets it) but not change it: it sees the
// disk as it is, and a due return to the bus waits for a process that may
// bring it into effect.
TEST(Lsblk, AnotherUserSeesTheDiskAsItIs) {
    // setpriv can only switch to another uid and gid when run as root.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    SimDisk disk;
    const std::string name = "\n" + disk.dev().substr(5) + " ";
    const std::string list = "env SECUREDISK_SIM=" + shell_quote(disk.dir()) + " " + shell_quote(cli()) + " lsblk -d";
    // Runs the listing as uid and gid 65534 with no supplementary groups.
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    int status = -1;
    std::string out = shell(as_nobody + list, &status);
    // Before the chmod, the disk's directory may not be searched by this user, so its disk is not
    // listed.
    EXPECT_EQ(out.find(name), std::string::npos) << "a directory it may not search: " << out;

    // 0711 gives other users search permission on the directory, but no read or write permission.
    ASSERT_EQ(::chmod(disk.dir().c_str(), 0711), 0);
    out = shell(as_nobody + list, &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(out.find(name), std::string::npos) << out;

    // The 600 ms sleep is twice the 300 ms absence, so the return is due by the time the
    // unprivileged listing runs.
    disk.set("reenum_ms=300");
    {
        Fd fd(disk.dev(), O_RDWR);
        ASSERT_TRUE(vendor_reset(fd.get()).good());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    out = shell(as_nobody + list, &status);
    EXPECT_EQ(out.find(name), std::string::npos) << "due, but not brought back by this user: " << out;
    // The state file is read directly to confirm that the unprivileged listing left present=0 on
    // disk.
    std::ifstream state(disk.dir() + "/state");
    std::stringstream text;
    text << state.rdbuf();
    EXPECT_NE(text.str().find("present=0\n"), std::string::npos) << text.str();

    // Root may change the directory, so root's listing carries out the due return; only then can
    // the other user see the disk.
    out = shell(list, &status); // root's listing brings it back
    EXPECT_NE(out.find(name), std::string::npos) << out;
    out = shell(as_nobody + list, &status);
    EXPECT_NE(out.find(name), std::string::npos) << out;
}

TEST(CommandRecord, TheseCommandsInThisOrder) {
    SimDisk disk;
    {
        Fd fd(disk.dev(), O_RDWR);
        ASSERT_TRUE(identify(fd.get()).good());
        ASSERT_TRUE(set_password(fd.get(), "x").good());
        EXPECT_FALSE(verify_password(fd.get(), "y").good());
        ASSERT_TRUE(read_prompt(fd.get()).good());
        ASSERT_TRUE(read10(fd.get(), 0, 1).good());
    }
    std::vector<std::string> cmds = disk.commands();
    // Each of the five calls leaves exactly one record line, in the order they were sent.
    ASSERT_EQ(cmds.size(), 5u);
    const char *expected[][4] = {
        {"85080e0000000100000000000040ec00", "in", "512", "GOOD"},
        {"850a060000000100530056005a40fa00", "out", "512", "GOOD"},
        {"850a060000000100530056005a40fb00", "out", "512", "CHECK"},
        {"850d0e005a0001001000000000402500", "in", "512", "GOOD"},
        {"28000000000000000100", "in", "512", "GOOD"},
    };
    for (size_t i = 0; i < 5; ++i) {
        // seq counts from 1 in record order.
        EXPECT_EQ(record_field(cmds[i], "seq"), std::to_string(i + 1));
        EXPECT_EQ(record_field(cmds[i], "cdb"), expected[i][0]) << cmds[i];
        EXPECT_EQ(record_field(cmds[i], "dir"), expected[i][1]) << cmds[i];
        EXPECT_EQ(record_field(cmds[i], "len"), expected[i][2]) << cmds[i];
        EXPECT_EQ(record_field(cmds[i], "result"), expected[i][3]) << cmds[i];
    }
    // Only the refused verification, the third record, carries sense and ata fields, and it is the
    // one line with the CHECK result.
    EXPECT_EQ(record_field(cmds[2], "sense"), "0b/00/00");
    EXPECT_EQ(record_field(cmds[2], "ata"), "51/04");
    // `log` prints the same record.
    std::string log = disk.tool_output("log " + shell_quote(disk.dir()));
    // Each record is followed by a newline, the last one included, to match the output of log.
    std::string joined;
    for (const auto &c : cmds) joined += c + "\n";
    EXPECT_EQ(log, joined);
}
