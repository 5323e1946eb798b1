// zvsecurity-cli as its users run it: the program of this build, its
// password on standard input, against the real disk service and simulated
// secure disks on a private system bus. What each run tells is its exit
// status, its standard output (its JSON answer parsed) and standard error;
// what it did is read from the simulated disks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "service_fixture.h"
#include "service_records.h"
#include "sim_disk.h"

namespace {

const char kPassword[] = "Pässwort12";
const char kPrompt[] = "我的提示";

struct CliRun : svctest::ProgramRun {
    QJsonObject json; // the answer, with --json
};

// The program's answer as a JSON object; fails the test unless standard
// output is exactly one object on one line.
QJsonObject parse_answer(const std::string &out)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out;
    EXPECT_TRUE(doc.isObject()) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line: " << out;
    return doc.object();
}

// No command on the disk but its identify (no password, prompt, reset or
// format command) since the record held `before` lines.
void expect_only_identify(const simtest::SimDisk &disk, size_t before)
{
    const std::vector<std::string> record = disk.commands();
    for (size_t i = before; i < record.size(); i++) {
        const std::string cdb = simtest::record_field(record[i], "cdb");
        const bool identify = cdb.rfind("85", 0) == 0 && cdb.size() == 32 && cdb.substr(28, 2) == "ec";
        EXPECT_TRUE(identify) << "a command other than identify reached " << disk.dev() << ": " << record[i];
    }
}

// The disk's state as `show` tells it, without its running count of
// commands (identify reaches every disk a listing sees).
std::map<std::string, std::string> lasting_state(const simtest::SimDisk &disk)
{
    std::map<std::string, std::string> state = disk.show();
    state.erase("commands");
    return state;
}

// A text as `show` writes it: bytes beyond ASCII as \xNN.
std::string as_shown(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        char hex[8];
        snprintf(hex, sizeof(hex), "\\x%02x", c);
        out += c < 0x80 ? std::string(1, char(c)) : std::string(hex);
    }
    return out;
}

using svctest::setpriv_as_nobody;

// A run on a terminal of its own: each question awaited, then its answer
// typed; the terminal's whole transcript (what the program wrote and what
// the terminal echoed) kept.
struct TerminalRun {
    int status = -1;
    std::string transcript;
};

TerminalRun run_on_terminal(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                            const std::vector<std::pair<std::string, std::string>> &dialogue)
{
    TerminalRun result;
    const std::vector<std::string> environment = svctest::environment_with(env);
    std::vector<char *> args = svctest::exec_array(argv), envp = svctest::exec_array(environment);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        return result;
    if (pid == 0) {
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // Reads until `wanted` has been written since `from` (or the program
    // closed the terminal); false after 60 s without it.
    auto await = [&](const std::string &wanted, size_t from) {
        for (int waited = 0; waited < 600; waited++) {
            if (result.transcript.find(wanted, from) != std::string::npos)
                return true;
            struct pollfd fd = {terminal, POLLIN, 0};
            if (poll(&fd, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = read(terminal, buf, sizeof(buf));
                if (n <= 0)
                    return false;
                result.transcript.append(buf, size_t(n));
            }
        }
        return false;
    };
    size_t from = 0;
    for (const auto &turn : dialogue) {
        if (!await(turn.first, from)) {
            ADD_FAILURE() << "never asked \"" << turn.first << "\":\n" << result.transcript;
            break;
        }
        from = result.transcript.find(turn.first, from) + turn.first.size();
        const std::string line = turn.second + "\n";
        if (write(terminal, line.data(), line.size()) != ssize_t(line.size()))
            ADD_FAILURE() << "the answer was not typed";
    }
    await("\x04never\x04", from); // the rest, until the program ends
    close(terminal);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

// partition 1's file system as blkid reads it from the device itself
// ("" for none), and its label.
std::string blkid(const std::string &dev, const char *tag)
{
    std::string value;
    svctest::run_program({"blkid", "-p", "-o", "value", "-s", tag, dev}, {}, &value);
    return value;
}

// Runs argv (input on its standard input, in a session of its own) until
// its standard error holds `line` (and, when `file` is named, until that
// file exists), then kills it with SIGKILL. False when it ended (or 120 s passed) without writing the line;
// *err receives what it wrote.
bool kill_when_told(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                    const std::string &input, const std::string &line, const std::string &file, std::string *err)
{
    const std::vector<std::string> environment = svctest::environment_with(env);
    std::vector<char *> args = svctest::exec_array(argv), envp = svctest::exec_array(environment);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(in[0], 0);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        ADD_FAILURE() << "the input was not written";
    close(in[1]);
    bool told = false;
    for (int waited = 0; waited < 1200 && !told; waited++) {
        struct pollfd fd = {out[0], POLLIN, 0};
        if (poll(&fd, 1, 100) > 0) {
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof(buf));
            if (n <= 0)
                break;
            err->append(buf, size_t(n));
        }
        told = err->find(line) != std::string::npos;
    }
    for (int waited = 0; told && !file.empty() && access(file.c_str(), F_OK) != 0 && waited < 600; waited++)
        usleep(100000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return told;
}

class CliTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the simulated disks and the service need root";
        char tmpl[] = "/tmp/zvsecurity-cli-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        mkdir((dir_ + "/tools").c_str(), 0755);
        // The model lists disks with lsblk: this one adds the simulated disks.
        simtest::write_lsblk_standin(dir_ + "/tools");
    }

    void TearDown() override
    {
        service_.reset();
        if (!dir_.empty())
            simtest::shell("rm -rf '" + dir_ + "'");
    }

    void start_service() { service_.reset(new svctest::ServiceProcess(bus_)); }

    std::map<std::string, std::string> environment() const
    {
        const char *path = getenv("PATH");
        std::map<std::string, std::string> env = {
            {"DBUS_SYSTEM_BUS_ADDRESS", bus_.address()},
            {"PATH", dir_ + "/tools:" + (path != nullptr ? path : "/usr/bin:/bin")},
            {"LANG", "C.UTF-8"},
            {"LC_ALL", ""},
            {"LC_MESSAGES", ""},
            {"LANGUAGE", ""},
        };
        const char *asan = getenv("ASAN_OPTIONS");
        if (asan != nullptr) // the model's singletons live until the process ends
            env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
        svctest::add_simulated_sysfs(env);
        return env;
    }

    // zvsecurity-cli ARGS with input on standard input; as_user: setpriv's
    // arguments to run it as another user.
    CliRun cli(const std::vector<std::string> &args, const std::string &input = "",
               const std::map<std::string, std::string> &extra_env = {},
               const std::vector<std::string> &as_user = {})
    {
        std::vector<std::string> argv = as_user;
        argv.push_back(ZV_CLI_PROGRAM);
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = environment();
        for (const auto &kv : extra_env)
            env[kv.first] = kv.second;
        CliRun result;
        static_cast<svctest::ProgramRun &>(result) = svctest::run_program_with_input(argv, env, input);
        if (std::find(args.begin(), args.end(), "--json") != args.end())
            result.json = parse_answer(result.out);
        return result;
    }

    // zvsecurity-cli ARGS on a terminal, answering each question in turn.
    TerminalRun cli_on_terminal(const std::vector<std::string> &args,
                                const std::vector<std::pair<std::string, std::string>> &dialogue)
    {
        std::vector<std::string> argv = {ZV_CLI_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_on_terminal(argv, environment(), dialogue);
    }

    // The disk's state directory searchable for other users, so that
    // their lsblk lists it (its image and node stay root's).
    void open_to_other_users(const simtest::SimDisk &disk)
    {
        ASSERT_EQ(chmod(disk.dir().c_str(), 0711), 0);
    }

    svctest::PrivateSystemBus bus_;
    std::unique_ptr<svctest::ServiceProcess> service_;
    std::string dir_;
};

// A fresh disk, from the first list to the unlock: a password that breaks
// the rule is refused before anything is sent; the set-up from standard
// input with a non-ASCII password and a Chinese prompt, one progress line
// per step; the state; a wrong password's status and tries; the prompt;
// the right password unlocks.
TEST_F(CliTest, AWholeStoryFromTheFirstListToTheUnlock)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = 500;
    opts.serial = "ZVCLI0001";
    simtest::SimDisk disk(opts);
    start_service();
    const int tries = std::stoi(disk.show()["tries_left"]);

    CliRun listed = cli({"list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const QJsonArray disks = listed.json["disks"].toArray();
    ASSERT_EQ(disks.size(), 1) << listed.out;
    const QJsonObject first = disks.at(0).toObject();
    EXPECT_EQ(first["device"].toString().toStdString(), disk.dev());
    EXPECT_EQ(first["serial"].toString(), "ZVCLI0001");
    EXPECT_FALSE(first["password_set"].toBool());
    EXPECT_TRUE(first["locked"].toBool());
    EXPECT_EQ(first["tries_left"].toInt(), tries);
    EXPECT_EQ(first["size_bytes"].toDouble(), first["sectors"].toDouble() * 512);
    EXPECT_EQ(listed.json["outcome"].toString(), "ok");
    CliRun text = cli({"list"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find(disk.dev() + "  serial ZVCLI0001"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("no password, locked"), std::string::npos) << text.out;

    // Eight letters without a digit: refused by the rule, nothing sent.
    const size_t record_before = disk.commands().size();
    CliRun refused = cli({"set-password", "--password-stdin", "--prompt", kPrompt, "--accept-licence", "--json"},
                         "Pässwort\n");
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(refused.json["outcome"].toString(), "usage");
    EXPECT_NE(refused.err.find("Invalid password"), std::string::npos) << refused.err;
    expect_only_identify(disk, record_before);
    // Without --accept-licence and no terminal to ask on: nothing done.
    CliRun no_licence = cli({"set-password", "--password-stdin", "--prompt", kPrompt}, std::string(kPassword) + "\n");
    EXPECT_EQ(no_licence.status, 2) << no_licence.err;
    EXPECT_NE(no_licence.err.find("--accept-licence"), std::string::npos) << no_licence.err;
    expect_only_identify(disk, record_before);

    CliRun set = cli({"set-password", "--password-stdin", "--prompt", kPrompt, "--accept-licence"},
                     std::string(kPassword) + "\n");
    ASSERT_EQ(set.status, 0) << set.err;
    for (const char *step : {"Setting the password...\n", "Writing the password prompt...\n",
                             "Unlocking the disk...\n", "Formatting the disk...\n",
                             "Unlocking the formatted disk...\n"})
        EXPECT_NE(set.err.find(step), std::string::npos) << step << " missing in:\n" << set.err;
    EXPECT_NE(set.out.find("The disk is ready"), std::string::npos) << set.out;
    ASSERT_TRUE(disk.wait_present());
    std::map<std::string, std::string> state = disk.show();
    EXPECT_EQ(state["password_set"], "1");
    EXPECT_EQ(state["prompt"], as_shown(kPrompt));
    EXPECT_EQ(state["unlocked"], "1");
    // The disk now has a password: set-password is refused before anything
    // is sent, and points to reset.
    ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
    const size_t record_locked = disk.commands().size();
    CliRun again = cli({"set-password", "--password-stdin", "--prompt", kPrompt, "--accept-licence"},
                       std::string(kPassword) + "\n");
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("already has a password"), std::string::npos) << again.err;
    expect_only_identify(disk, record_locked);

    CliRun status = cli({"status", "--json"});
    ASSERT_EQ(status.status, 0) << status.err;
    const QJsonObject shown = status.json["disk"].toObject();
    EXPECT_EQ(shown["serial"].toString(), "ZVCLI0001");
    EXPECT_TRUE(shown["password_set"].toBool());
    EXPECT_TRUE(shown["locked"].toBool());
    EXPECT_EQ(shown["tries_left"].toInt(), tries);

    CliRun wrong = cli({"unlock", "--password-stdin", "--json"}, "wrong4you\n");
    EXPECT_EQ(wrong.status, 1) << wrong.err;
    EXPECT_EQ(wrong.json["outcome"].toString(), "wrong-password");
    EXPECT_EQ(wrong.json["tries_left"].toInt(), tries - 1);
    EXPECT_NE(wrong.err.find("The password is wrong. Tries left: " + std::to_string(tries - 1) + "."),
              std::string::npos)
        << wrong.err;
    EXPECT_EQ(disk.show()["tries_left"], std::to_string(tries - 1));
    // In Chinese under a Chinese locale.
    CliRun wrong_zh = cli({"unlock", "--password-stdin"}, "wrong4you\n", {{"LANG", "zh_CN.UTF-8"}});
    EXPECT_EQ(wrong_zh.status, 1);
    EXPECT_NE(wrong_zh.err.find("密码错误"), std::string::npos) << wrong_zh.err;
    EXPECT_EQ(disk.show()["tries_left"], std::to_string(tries - 2));

    CliRun prompt = cli({"prompt"});
    EXPECT_EQ(prompt.status, 0) << prompt.err;
    EXPECT_EQ(prompt.out, std::string(kPrompt) + "\n");

    CliRun unlocked = cli({"unlock", "--password-stdin", "--json"}, std::string(kPassword) + "\n");
    ASSERT_EQ(unlocked.status, 0) << unlocked.err;
    EXPECT_EQ(unlocked.json["outcome"].toString(), "ok");
    ASSERT_TRUE(disk.wait_present());
    EXPECT_EQ(unlocked.json["device"].toString().toStdString(), disk.dev());
    state = disk.show();
    EXPECT_EQ(state["unlocked"], "1");
    EXPECT_EQ(state["area"], "private");
    EXPECT_EQ(state["tries_left"], std::to_string(tries)) << "the right password restores the tries";

    // A forgotten password: without a terminal to type the serial number
    // on, reset is refused before anything is sent; with --yes-wipe-data it
    // sets the new password and prompt, and --quiet keeps standard error
    // empty.
    ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
    const size_t record_reset = disk.commands().size();
    CliRun unconfirmed = cli({"reset", "--password-stdin", "--prompt", "hint"}, "Neu2Pässe\n");
    EXPECT_EQ(unconfirmed.status, 2) << unconfirmed.err;
    EXPECT_NE(unconfirmed.err.find("--yes-wipe-data"), std::string::npos) << unconfirmed.err;
    expect_only_identify(disk, record_reset);
    CliRun reset = cli({"reset", "ZVCLI0001", "--yes-wipe-data", "--quiet", "--password-stdin", "--prompt", "hint",
                        "--json"},
                       "Neu2Pässe\n");
    ASSERT_EQ(reset.status, 0) << reset.err;
    EXPECT_EQ(reset.err, "");
    EXPECT_EQ(reset.json["disk"].toObject()["serial"].toString(), "ZVCLI0001");
    ASSERT_TRUE(disk.wait_present());
    state = disk.show();
    EXPECT_EQ(state["prompt"], "hint");
    EXPECT_EQ(state["unlocked"], "1");
}

// Two locked disks and none named: both are listed, the program ends with
// its own status, and neither disk receives a command other than identify.
// Named by serial number, the one named is unlocked and the other is not
// touched.
TEST_F(CliTest, TwoDisksAndNoneNamedMeanAChoiceAndNoCommandSent)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = 500;
    opts.serial = "ZVCLIA";
    simtest::SimDisk a(opts);
    opts.serial = "ZVCLIB";
    simtest::SimDisk b(opts);
    for (simtest::SimDisk *disk : {&a, &b}) {
        disk->set(std::string("password=") + kPassword + " prompt=" + simtest::shell_quote(kPrompt));
        ASSERT_EQ(disk->tool("replug " + disk->dir()), 0);
    }
    start_service();
    const std::map<std::string, std::string> a_before = lasting_state(a), b_before = lasting_state(b);
    const size_t a_record = a.commands().size(), b_record = b.commands().size();

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"unlock", "--password-stdin", "--json"},
          std::vector<std::string>{"prompt", "--json"}, std::vector<std::string>{"status", "--json"}}) {
        CliRun chosen = cli(args, std::string(kPassword) + "\n");
        EXPECT_EQ(chosen.status, 5) << args[0] << ": " << chosen.err;
        EXPECT_EQ(chosen.json["outcome"].toString(), "several-disks");
        const QJsonArray listed = chosen.json["disks"].toArray();
        ASSERT_EQ(listed.size(), 2) << chosen.out;
        QStringList serials = {listed.at(0).toObject()["serial"].toString(),
                               listed.at(1).toObject()["serial"].toString()};
        serials.sort();
        EXPECT_EQ(serials.join(','), "ZVCLIA,ZVCLIB");
        EXPECT_NE(chosen.err.find("name one"), std::string::npos) << chosen.err;
    }
    CliRun text = cli({"unlock", "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(text.status, 5);
    EXPECT_NE(text.out.find("serial ZVCLIA"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("serial ZVCLIB"), std::string::npos) << text.out;
    expect_only_identify(a, a_record);
    expect_only_identify(b, b_record);
    EXPECT_EQ(lasting_state(a), a_before);
    EXPECT_EQ(lasting_state(b), b_before);

    CliRun unlocked = cli({"unlock", "ZVCLIB", "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_EQ(unlocked.status, 0) << unlocked.err;
    ASSERT_TRUE(b.wait_present());
    EXPECT_EQ(b.show()["unlocked"], "1");
    EXPECT_EQ(lasting_state(a), a_before);
    expect_only_identify(a, a_record);

    CliRun unknown = cli({"prompt", "/dev/sdnothere", "--json"});
    EXPECT_EQ(unknown.status, 4) << unknown.err;
    EXPECT_EQ(unknown.json["outcome"].toString(), "no-disk");
}

// A user whom polkit refuses: told so with its own status, never as a
// missing disk or a wrong password; the disk's tries and state unchanged.
TEST_F(CliTest, AUserWhomPolkitRefusesIsToldSoAndTheDiskIsUntouched)
{
    svctest::MockAuthority authority(bus_); // says yes to nothing
    simtest::SimDiskOptions opts;
    opts.reenum_ms = 500;
    simtest::SimDisk disk(opts);
    disk.set(std::string("password=") + kPassword + " prompt=" + simtest::shell_quote(kPrompt));
    ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
    ASSERT_NO_FATAL_FAILURE(open_to_other_users(disk));
    start_service();
    const std::map<std::string, std::string> before = lasting_state(disk);

    CliRun listed = cli({"list", "--json"}, "", {}, setpriv_as_nobody());
    EXPECT_EQ(listed.status, 3) << listed.err;
    EXPECT_EQ(listed.json["outcome"].toString(), "not-authorized");
    EXPECT_NE(listed.err.find("polkit refused"), std::string::npos) << listed.err;

    // Allowed to read the state, not to unlock.
    authority.allow({svctest::kReadStateAction});
    CliRun status = cli({"status", "--json"}, "", {}, setpriv_as_nobody());
    EXPECT_EQ(status.status, 0) << status.err;
    CliRun unlock = cli({"unlock", "--password-stdin", "--json"}, std::string(kPassword) + "\n", {},
                        setpriv_as_nobody());
    EXPECT_EQ(unlock.status, 3) << unlock.err;
    EXPECT_EQ(unlock.json["outcome"].toString(), "not-authorized");
    EXPECT_EQ(unlock.err.find("wrong"), std::string::npos) << unlock.err;
    EXPECT_EQ(lasting_state(disk), before);
    const std::vector<std::string> asked = authority.asked_actions();
    EXPECT_NE(std::find(asked.begin(), asked.end(), svctest::kUnlockAction), asked.end()) << "unlock never asked";
}

// A disk that takes the right password and then refuses the restart: the
// user is told the password is right and to plug the disk in again, never
// that it is wrong; no try is counted.
TEST_F(CliTest, ADiskThatRefusesTheRestartIsNotToldAsAWrongPassword)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = 500;
    simtest::SimDisk disk(opts);
    disk.set(std::string("password=") + kPassword);
    ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
    disk.set("reset_refused=1");
    start_service();
    const std::string tries = disk.show()["tries_left"];

    CliRun unlock = cli({"unlock", "--password-stdin", "--json"}, std::string(kPassword) + "\n");
    EXPECT_EQ(unlock.status, 6) << unlock.err;
    EXPECT_EQ(unlock.json["outcome"].toString(), "disk-unreachable");
    EXPECT_NE(unlock.err.find("The password is right, but the disk could not be restarted"), std::string::npos)
        << unlock.err;
    EXPECT_EQ(unlock.err.find("wrong"), std::string::npos) << unlock.err;
    EXPECT_FALSE(unlock.json.contains("tries_left"));
    EXPECT_EQ(disk.show()["tries_left"], tries);
}

// On a terminal: the password is asked without echo, a new one twice
// (two that differ are refused before anything is sent), the licence is
// shown and accepted by typing yes, and a reset goes on only once the
// disk's serial number has been typed.
TEST_F(CliTest, OnATerminalPasswordsAreNotEchoedAndTheWipeNeedsTheSerialNumber)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = 500;
    opts.serial = "ZVTTY0001";
    simtest::SimDisk disk(opts);
    start_service();
    const size_t record = disk.commands().size();

    TerminalRun mismatch = cli_on_terminal(
        {"set-password"}, {{"Type yes to accept the licence agreement: ", "yes"},
                           {"New password: ", kPassword},
                           {"The new password again: ", "Pässwort13"}});
    EXPECT_EQ(mismatch.status, 2) << mismatch.transcript;
    EXPECT_NE(mismatch.transcript.find("ZV Security Software Licence Agreement"), std::string::npos)
        << mismatch.transcript;
    EXPECT_NE(mismatch.transcript.find("The password is not the same twice."), std::string::npos)
        << mismatch.transcript;
    EXPECT_EQ(mismatch.transcript.find("Pässwort1"), std::string::npos) << "echoed:\n" << mismatch.transcript;
    TerminalRun declined = cli_on_terminal({"set-password"}, {{"Type yes to accept the licence agreement: ", "no"}});
    EXPECT_EQ(declined.status, 9) << declined.transcript;
    expect_only_identify(disk, record);
    EXPECT_EQ(disk.show()["password_set"], "0");

    disk.set(std::string("password=") + kPassword + " prompt=" + simtest::shell_quote(kPrompt));
    ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
    const std::string tries = disk.show()["tries_left"];
    TerminalRun wrong = cli_on_terminal({"unlock"}, {{"Password: ", "wrong4you"}});
    EXPECT_EQ(wrong.status, 1) << wrong.transcript;
    EXPECT_EQ(wrong.transcript.find("wrong4you"), std::string::npos) << "echoed:\n" << wrong.transcript;
    EXPECT_EQ(disk.show()["tries_left"], std::to_string(std::stoi(tries) - 1));

    const size_t before_reset = disk.commands().size();
    TerminalRun not_the_serial =
        cli_on_terminal({"reset"}, {{"Type its serial number (ZVTTY0001) to go on: ", "ZVTTY0002"}});
    EXPECT_EQ(not_the_serial.status, 9) << not_the_serial.transcript;
    expect_only_identify(disk, before_reset);
    EXPECT_EQ(disk.show()["password_set"], "1");
}

// Bad command lines end with the usage status before anything is sent; a
// password is never taken from an argument; a password that is not UTF-8
// is refused whole.
TEST_F(CliTest, BadUsageIsRefusedBeforeAnythingIsSent)
{
    simtest::SimDisk disk;
    disk.set(std::string("password=") + kPassword);
    ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
    start_service();
    const size_t record = disk.commands().size();
    const std::map<std::string, std::string> before = lasting_state(disk);
    const std::vector<std::vector<std::string>> lines = {
        {"--json"},
        {"frobnicate", "--json"},
        {"unlock", "--password", kPassword, "--json"},
        {"unlock", "--password=secret12", "--json"},
        {"list", "extra", "--json"},
        {"status", "--accept-licence", "--json"},
        {"unlock", "--password-fd", "1", "--json"},
        {"unlock", "--password-stdin", "--password-fd", "3", "--json"},
        {"prompt", "--yes-wipe-data", "--json"},
    };
    for (const std::vector<std::string> &args : lines) {
        CliRun refused = cli(args);
        EXPECT_EQ(refused.status, 2) << args[0] << ": " << refused.err;
        EXPECT_EQ(refused.json["outcome"].toString(), "usage") << refused.out;
        EXPECT_NE(refused.err.find("zvsecurity-cli --help"), std::string::npos) << refused.err;
    }
    for (const std::string &input : {std::string("\xff\xfe" "abc12345\n"), std::string("abc\0" "12345\n", 9),
                                     std::string("")}) {
        CliRun refused = cli({"unlock", "--password-stdin", "--json"}, input);
        EXPECT_EQ(refused.status, 2) << refused.err;
    }
    // No terminal to ask on, and no descriptor named: told how instead.
    CliRun no_terminal = cli({"unlock"});
    EXPECT_EQ(no_terminal.status, 2);
    EXPECT_NE(no_terminal.err.find("--password-stdin"), std::string::npos) << no_terminal.err;
    expect_only_identify(disk, record);
    EXPECT_EQ(lasting_state(disk), before);
}

// A set-up cut short at each of its steps (the program killed, the disk
// power-cycled): the next run finds the new password set and no try spent;
// unlock tells whether the disk holds a file system, as blkid reads it,
// and how to finish when it does not; format refuses the locked disk with
// nothing sent, and on the unlocked one leaves partition 1 with NTFS
// labelled 安全盘, the disk unlocked and its tries at their maximum.
TEST_F(CliTest, ASetUpCutShortAtEachStepIsToldAndFinished)
{
    struct Stop {
        const char *what;
        const char *line;        // the progress line that the kill follows
        const char *pause_after; // the service's format tool it waits in meanwhile (stand-ins), or null
        bool formatted_known;    // whether no file system can have been made yet
    };
    const Stop stops[] = {
        {"after the password", "Writing the password prompt...", nullptr, true},
        {"after the prompt", "Unlocking the disk...", nullptr, true},
        {"during the first restart", "Waiting for the disk to come back...", nullptr, true},
        {"inside the format, after mkfs.exfat", "Formatting the disk...", "mkfs.exfat", true},
        {"inside the format, after parted", "Formatting the disk...", "parted", true},
        {"during the restart after the format", "Waiting for the formatted disk...", nullptr, false},
    };
    const std::string label = "\xE5\xAE\x89\xE5\x85\xA8\xE7\x9B\x98\n";
    const std::string pause_dir = dir_ + "/pause";
    for (const Stop &stop : stops) {
        SCOPED_TRACE(stop.what);
        simtest::SimDiskOptions opts;
        opts.reenum_ms = 500;
        simtest::SimDisk disk(opts);
        service_.reset(); // the last case's
        if (stop.pause_after != nullptr) {
            simtest::shell("rm -rf '" + pause_dir + "' && mkdir '" + pause_dir + "'");
            service_.reset(new svctest::ServiceProcess(bus_, ZV_STANDIN_TOOLS,
                                                       {{"STANDIN_LOG", dir_ + "/standin.log"},
                                                        {"STANDIN_PAUSE_AFTER", stop.pause_after},
                                                        {"STANDIN_PAUSE_DIR", pause_dir}}));
        } else {
            start_service();
        }
        const std::string tries_max = disk.show()["tries_max"];

        std::vector<std::string> argv = {ZV_CLI_PROGRAM, "set-password", "--password-stdin", "--prompt", kPrompt,
                                         "--accept-licence"};
        std::string err;
        const std::string paused = stop.pause_after != nullptr ? pause_dir + "/paused" : "";
        ASSERT_TRUE(kill_when_told(argv, environment(), std::string(kPassword) + "\n", stop.line, paused, &err))
            << err;
        if (stop.pause_after != nullptr) { // the program is gone; the service waits between two tools
            ASSERT_EQ(access(paused.c_str(), F_OK), 0) << stop.pause_after << " never ran:\n"
                                                       << simtest::shell("cat '" + dir_ + "/standin.log'");
        }
        ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
        if (stop.pause_after != nullptr) {
            simtest::shell("touch '" + pause_dir + "/resume'");
            service_.reset();
            start_service();
        }
        ASSERT_TRUE(disk.wait_present());

        CliRun status = cli({"status", "--json"});
        ASSERT_EQ(status.status, 0) << status.err;
        EXPECT_TRUE(status.json["disk"].toObject()["password_set"].toBool());
        EXPECT_EQ(status.json["disk"].toObject()["tries_left"].toInt(), std::stoi(tries_max)) << "no try spent";
        // Locked, the disk is not formatted: nothing but identify is sent.
        const size_t record = disk.commands().size();
        CliRun locked = cli({"format", "--yes-wipe-data", "--json"});
        EXPECT_EQ(locked.status, 2) << locked.err;
        EXPECT_NE(locked.err.find("zvsecurity-cli unlock"), std::string::npos) << locked.err;
        expect_only_identify(disk, record);

        CliRun unlocked = cli({"unlock", "--password-stdin", "--json"}, std::string(kPassword) + "\n");
        ASSERT_EQ(unlocked.status, 0) << unlocked.err;
        ASSERT_TRUE(unlocked.json.contains("formatted")) << unlocked.out;
        const bool formatted = unlocked.json["formatted"].toBool();
        ASSERT_TRUE(disk.wait_present());
        EXPECT_EQ(formatted, !blkid(disk.dev() + "1", "TYPE").empty()) << "the answer is not the disk's truth";
        if (stop.formatted_known) {
            EXPECT_FALSE(formatted);
        }
        if (formatted) {
            EXPECT_EQ(unlocked.err.find("did not finish"), std::string::npos) << unlocked.err;
            continue;
        }
        EXPECT_NE(unlocked.err.find("its set-up did not finish"), std::string::npos) << unlocked.err;
        EXPECT_NE(unlocked.err.find("zvsecurity-cli format " + disk.dev()), std::string::npos) << unlocked.err;

        CliRun finished = cli({"format", "--yes-wipe-data", "--json"});
        ASSERT_EQ(finished.status, 0) << finished.err;
        EXPECT_TRUE(finished.json["formatted"].toBool());
        EXPECT_NE(finished.err.find("Formatting the disk...\n"), std::string::npos) << finished.err;
        ASSERT_TRUE(disk.wait_present());
        EXPECT_EQ(blkid(disk.dev() + "1", "TYPE"), "ntfs\n");
        EXPECT_EQ(blkid(disk.dev() + "1", "LABEL"), label);
        std::map<std::string, std::string> state = disk.show();
        EXPECT_EQ(state["unlocked"], "1");
        EXPECT_EQ(state["tries_left"], tries_max);
        // The next unlock finds the set-up finished.
        ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
        CliRun again = cli({"unlock", "--password-stdin", "--json"}, std::string(kPassword) + "\n");
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(again.json["formatted"].toBool()) << again.out;
    }
}

// The finishing notice, the set-up's failure after the password and the
// refusal of a locked disk, in Chinese under a Chinese locale; a refused
// argument is never repeated, and a prompt holding an escape sequence is
// printed escaped.
TEST_F(CliTest, RefusalsRepeatNoArgumentAndDiskTextIsPrintedEscaped)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = 500;
    simtest::SimDisk disk(opts);
    disk.set(std::string("password=") + kPassword + " prompt=" + simtest::shell_quote("\x1b]0;owned\x07\x1b[2J"));
    ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
    start_service();

    CliRun stray = cli({"unlock", disk.dev(), "hunter2", "--json"});
    EXPECT_EQ(stray.status, 2);
    EXPECT_EQ(stray.err.find("hunter2"), std::string::npos) << stray.err;
    EXPECT_EQ(stray.out.find("hunter2"), std::string::npos) << stray.out;
    CliRun named = cli({"unlock", "hunter2", "--password-stdin", "--json"}, std::string(kPassword) + "\n");
    EXPECT_EQ(named.status, 4);
    EXPECT_EQ(named.err.find("hunter2"), std::string::npos) << named.err;
    EXPECT_EQ(named.out.find("hunter2"), std::string::npos) << named.out;
    CliRun option = cli({"unlock", "--hunter2", "--json"});
    EXPECT_EQ(option.status, 2);
    EXPECT_EQ(option.err.find("hunter2"), std::string::npos) << option.err;
    EXPECT_EQ(option.out.find("hunter2"), std::string::npos) << option.out;

    CliRun prompt = cli({"prompt"});
    EXPECT_EQ(prompt.status, 0) << prompt.err;
    EXPECT_EQ(prompt.out.find('\x1b'), std::string::npos) << "raw escape printed";
    EXPECT_EQ(prompt.out, "\\x1b]0;owned\\x07\\x1b[2J\n");

    CliRun locked_zh = cli({"format", "--yes-wipe-data"}, "", {{"LANG", "zh_CN.UTF-8"}});
    EXPECT_EQ(locked_zh.status, 2);
    EXPECT_NE(locked_zh.err.find("zvsecurity-cli unlock"), std::string::npos) << locked_zh.err;
    EXPECT_NE(locked_zh.err.find("已锁定"), std::string::npos) << locked_zh.err;
}

// The command line keeps the set-password page's rules: a password the
// login field cannot take (Chinese, beyond 16 characters) and a prompt the
// page could not hold (over 32 characters, control characters) are refused
// before anything is sent; an empty prompt is taken, as on the page.
TEST_F(CliTest, NewPasswordsAndPromptsFollowThePagesRules)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = 500;
    simtest::SimDisk disk(opts);
    start_service();
    const size_t record = disk.commands().size();
    const struct {
        const char *what;
        std::string password;
        std::string prompt;
        const char *told;
    } refusals[] = {
        {"Chinese", "密码abc12345", "hint", "Invalid password"},
        {"seventeen", "Abcdefgh123456789", "hint", "Invalid password"},
        {"a prompt of 33", kPassword, std::string(33, 'h'), "at most 32 characters"},
        {"an escape in the prompt", kPassword, "\x1b[2Jhint", "no control characters"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.what);
        CliRun refused = cli({"set-password", "--password-stdin", "--prompt", r.prompt, "--accept-licence", "--json"},
                             r.password + "\n");
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find(r.told), std::string::npos) << refused.err;
    }
    expect_only_identify(disk, record);
    EXPECT_EQ(disk.show()["password_set"], "0");

    CliRun set = cli({"set-password", "--password-stdin", "--prompt", "", "--accept-licence"},
                     std::string(kPassword) + "\n");
    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_TRUE(disk.wait_present());
    EXPECT_EQ(disk.show()["password_set"], "1");
    EXPECT_EQ(disk.show()["prompt"], "");
}

// A copy of the program without its command catalogue beside it: told so,
// naming the file, in both languages, and nothing reaches the disk.
TEST_F(CliTest, AnUnreadableCatalogueIsNamedAndNothingIsSent)
{
    simtest::SimDisk disk;
    disk.set(std::string("password=") + kPassword);
    ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
    start_service();
    const std::string bin = dir_ + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    simtest::shell("cp '" + std::string(ZV_CLI_PROGRAM) + "' '" + bin + "/zvsecurity-cli'");
    const size_t record = disk.commands().size();
    for (const char *lang : {"C.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(lang);
        svctest::ProgramRun run = svctest::run_program_with_input(
            {bin + "/zvsecurity-cli", "unlock", "--password-stdin"}, [&] {
                std::map<std::string, std::string> env = environment();
                env["LANG"] = lang;
                return env;
            }(),
            std::string(kPassword) + "\n");
        EXPECT_EQ(run.status, 6) << run.err;
        EXPECT_NE(run.err.find(bin + "/SecurityCmd.xml"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string(lang) == "C.UTF-8" ? "cannot be read" : "无法读取"), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(disk.commands().size(), record) << "a command reached the disk";
}

// A file system of the disk mounted and held open: format is refused by
// the service, and the command line names the cause in both languages and
// says that nothing was changed; the file system and its file stay.
TEST_F(CliTest, AFormatRefusedBecauseTheDiskIsInUseSaysSo)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = 500;
    simtest::SimDisk disk(opts);
    start_service();
    CliRun set = cli({"set-password", "--password-stdin", "--prompt", "hint", "--accept-licence", "--quiet"},
                     std::string(kPassword) + "\n");
    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_TRUE(disk.wait_present());
    const std::string point = dir_ + "/mnt";
    ASSERT_EQ(mkdir(point.c_str(), 0700), 0);
    ASSERT_EQ(svctest::run_program({"mount", "-t", "ntfs-3g", disk.dev() + "1", point}), 0);
    {
        std::ofstream held(point + "/note.txt");
        held << "kept open" << std::flush;
        for (const char *lang : {"C.UTF-8", "zh_CN.UTF-8"}) {
            SCOPED_TRACE(lang);
            CliRun refused = cli({"format", "--yes-wipe-data", "--json"}, "", {{"LANG", lang}});
            EXPECT_EQ(refused.status, 8) << refused.err;
            EXPECT_NE(refused.err.find(std::string(lang) == "C.UTF-8" ? "The disk is in use" : "正在使用"),
                      std::string::npos)
                << refused.err;
        }
    }
    std::string note;
    std::getline(std::ifstream(point + "/note.txt"), note);
    EXPECT_EQ(note, "kept open") << "the file system was not rewritten";
    svctest::run_program({"umount", point});
}

// Whether a program killed with SIGSEGV while it waits on its standard
// input (input written, no line end) dumped core: its wait status says so,
// and the core file lands in its working directory `dir`, its core limit
// raised as far as it goes.
bool dumps_core(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                const std::string &input, const std::string &dir)
{
    // Under the sanitizers the signal must reach the kernel's own action
    // (the runtime would catch it); their runtime also turns core files
    // off, so that the plain program's check then skips the test.
    std::map<std::string, std::string> with = env;
    if (with.count("ASAN_OPTIONS") != 0 || getenv("ASAN_OPTIONS") != nullptr)
        with["ASAN_OPTIONS"] = (with.count("ASAN_OPTIONS") != 0 ? with["ASAN_OPTIONS"]
                                                                : std::string(getenv("ASAN_OPTIONS"))) +
                               ":handle_segv=0";
    const std::vector<std::string> environment = svctest::environment_with(with);
    std::vector<char *> args = svctest::exec_array(argv), envp = svctest::exec_array(environment);
    int in[2];
    if (pipe(in) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);
        setsid();
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        dup2(in[0], 0);
        close(in[1]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    if (write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        ADD_FAILURE() << "the input was not written";
    usleep(1500000); // it has read what there is and waits for the rest
    kill(pid, SIGSEGV);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(in[1]);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGSEGV) << argv[0];
    const bool file = !simtest::shell("ls '" + dir + "' | grep '^core' || true").empty();
    simtest::shell("rm -f '" + dir + "'/core*");
    return WCOREDUMP(wstatus) || file;
}

// Killed with SIGSEGV while it holds half a password, the command line
// leaves no core file (where a plain program would leave one).
TEST_F(CliTest, KilledWhileHoldingAPasswordItLeavesNoCore)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = 500;
    simtest::SimDisk disk(opts);
    disk.set(std::string("password=") + kPassword);
    ASSERT_EQ(disk.tool("replug " + disk.dir()), 0);
    start_service();
    const std::string cores = dir_ + "/cores";
    ASSERT_EQ(mkdir(cores.c_str(), 0777), 0);
    if (!dumps_core({"cat"}, environment(), "P\xc3\xa4ssw", cores))
        GTEST_SKIP() << "this machine writes no core files (core_pattern, limits)";
    EXPECT_FALSE(dumps_core({ZV_CLI_PROGRAM, "unlock", "--password-stdin"}, environment(), "P\xc3\xa4ssw", cores));
    EXPECT_EQ(disk.show()["tries_left"], disk.show()["tries_max"]) << "nothing was sent";
}

// Without the disk service: its own status, not "no disk".
TEST_F(CliTest, AMissingDiskServiceIsNamed)
{
    simtest::SimDisk disk;
    CliRun listed = cli({"list", "--json"});
    EXPECT_EQ(listed.status, 7) << listed.err;
    EXPECT_EQ(listed.json["outcome"].toString(), "service-unreachable");
    CliRun unlock = cli({"unlock", "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(unlock.status, 7) << unlock.err;
}

// A user whose earlier calls all wait on polkit (here a flood of them,
// never answered) has no more room at the service: the command line is
// turned away at once and says so, in the user's language, never that
// there is no disk; nothing reached the disk.
TEST_F(CliTest, TurnedAwayWhileTooManyCallsWaitItSaysSo)
{
    svctest::MockAuthority authority(bus_);
    authority.hang({svctest::kReadStateAction, svctest::kUnlockAction, svctest::kChangeAction});
    simtest::SimDisk disk;
    disk.set(std::string("password=") + kPassword);
    ASSERT_NO_FATAL_FAILURE(open_to_other_users(disk));
    start_service();
    const std::map<std::string, std::string> before = lasting_state(disk);

    const int hold_s = 10;
    std::string flooder_output;
    int flooder_status = -1;
    std::thread flooder([&]() {
        flooder_status =
            svctest::run_flood_as_nobody(bus_, hold_s, disk.dev(), svctest::identify_record(), &flooder_output);
    });
    // The flood's questions are open at polkit: the service keeps no more
    // for that uid.
    for (int waited = 0; authority.questions().size() < svctest::kQuestionsPerUid && waited < 80; waited++)
        usleep(100000);
    EXPECT_GE(authority.questions().size(), svctest::kQuestionsPerUid);

    const struct {
        const char *language;
        std::vector<std::string> args;
        const char *told;
    } cases[] = {
        {"C.UTF-8", {"status", "--json"}, "too many requests are waiting for authorization"},
        {"C.UTF-8", {"list", "--json"}, "too many requests are waiting for authorization"},
        {"zh_CN.UTF-8", {"unlock", "--password-stdin", "--json"}, "等待授权的请求过多"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front() + " in " + c.language);
        CliRun run = cli(c.args, std::string(kPassword) + "\n", {{"LANG", c.language}}, setpriv_as_nobody());
        EXPECT_EQ(run.status, 6) << run.err;
        EXPECT_EQ(run.json["outcome"].toString(), "disk-unreachable");
        EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
    }
    flooder.join();
    EXPECT_EQ(flooder_status, 0) << flooder_output;
    EXPECT_EQ(lasting_state(disk), before);
}

// The Chinese catalogue holds every text of the sources, translated, and
// nothing else: lupdate run over the sources into a copy of it changes
// nothing (a new text would come in unfinished, a gone one would leave).
TEST(CliCatalogue, HoldsEveryTextOfTheSourcesTranslated)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath("zvsecurity-cli_zh.ts");
    ASSERT_TRUE(QFile::copy(ZV_CLI_TS, copy));
    QProcess lupdate;
    // Qt's own tool, outside the simulator and the sanitizers' runtime.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LD_PRELOAD");
    lupdate.setProcessEnvironment(environment);
    lupdate.start(ZV_LUPDATE, {"-silent", "-no-obsolete", "-locations", "none", ZV_CLI_SOURCE_DIR, "-ts", copy});
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    QFile ours(ZV_CLI_TS), updated(copy);
    ASSERT_TRUE(ours.open(QIODevice::ReadOnly));
    ASSERT_TRUE(updated.open(QIODevice::ReadOnly));
    const QByteArray text = updated.readAll();
    EXPECT_GT(text.count("<source>"), 50);
    EXPECT_FALSE(text.contains("type=\"unfinished\"")) << "untranslated texts:\n" << text.toStdString();
    EXPECT_EQ(text.toStdString(), ours.readAll().toStdString()) << "the catalogue is not the sources' own";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
