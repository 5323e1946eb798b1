// Callers on record: every call that changes or unlocks the disk leaves one
// line in the system log with the caller's uid and pid, the device and the
// result; a refusal leaves one too; reading the state leaves none; no line
// ever holds a password or a prompt.
//
// The lines are caught on a socket of the test's own, which the service
// sees as /dev/log: bound there when the machine has no logger, else bound
// over the logger's in a mount namespace of the service's own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol_type.h"
#include "service_fixture.h"
#include "service_records.h"
#include "sim_disk.h"

namespace {

using namespace svctest;

const char kLogSocket[] = "/dev/log";

// The socket is read all the time, by a thread of its own: a datagram
// socket holds only a few messages (net.unix.max_dgram_qlen, 10 by
// default), and once they are there every syslog() call that reaches it
// waits, the service's included, and so does every other program on the
// machine that logs while the socket is bound at /dev/log.
class SyslogCatcher {
public:
    explicit SyslogCatcher(const std::string &dir)
    {
        struct stat st;
        machine_logger_ = lstat(kLogSocket, &st) == 0;
        path_ = machine_logger_ ? dir + "/log" : kLogSocket;
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            if (fd_ >= 0)
                close(fd_);
            fd_ = -1;
            return;
        }
        chmod(path_.c_str(), 0666);
        reader_ = std::thread([this]() { read_all(); });
    }
    ~SyslogCatcher()
    {
        if (fd_ < 0)
            return;
        stop_ = true;
        reader_.join();
        close(fd_);
        unlink(path_.c_str());
    }
    SyslogCatcher(const SyslogCatcher &) = delete;
    SyslogCatcher &operator=(const SyslogCatcher &) = delete;

    // How the service must be started to log here.
    std::vector<std::string> service_wrapper() const
    {
        if (!machine_logger_)
            return {};
        return {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                "mount --bind \"$0\" /dev/log && exec \"$@\"", path_};
    }
    bool active() const { return fd_ >= 0; }
    bool machine_logger() const { return machine_logger_; }

    // The lines of process pid received, once none more of them has come
    // for wait_ms.
    std::vector<std::string> lines_of(pid_t pid, int wait_ms = 300)
    {
        std::vector<std::string> lines = received_of(pid);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            std::vector<std::string> now = received_of(pid);
            if (now.size() == lines.size())
                return now;
            lines.swap(now);
        }
    }

private:
    void read_all()
    {
        pollfd p = {fd_, POLLIN, 0};
        while (!stop_) {
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[2048];
            const ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0)
                continue;
            std::string line(buf, static_cast<size_t>(n));
            if (line.find("com.varo.zvsecurity[") == std::string::npos)
                continue; // another program's
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(std::move(line));
        }
    }
    std::vector<std::string> received_of(pid_t pid)
    {
        const std::string tag = "com.varo.zvsecurity[" + std::to_string(pid) + "]: ";
        std::vector<std::string> lines;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string &line : received_) {
            const size_t at = line.find(tag);
            if (at != std::string::npos)
                lines.push_back(line.substr(at + tag.size()));
        }
        return lines;
    }

    bool machine_logger_ = false;
    std::string path_;
    int fd_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> received_; // the service's lines, of every pid
};

// A secret as text and as the hex dumps would write it: "4765", "4765",
// "47 65", "0x47" in either case.
std::vector<std::string> written_forms(const std::string &secret)
{
    std::vector<std::string> forms = {secret};
    for (const char *byte_format : {"%02x", "%02X", "%02x ", "%02X ", "0x%02x ", "0x%02X ", "0x%02x, "}) {
        std::string form;
        for (unsigned char c : secret) {
            char hex[8];
            snprintf(hex, sizeof(hex), byte_format, c);
            form += hex;
        }
        while (!form.empty() && (form.back() == ' ' || form.back() == ','))
            form.pop_back();
        forms.push_back(form);
    }
    return forms;
}

// The index of the first line holding text, or -1.
int line_of(const std::vector<std::string> &lines, const std::string &text)
{
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

bool has_line(const std::vector<std::string> &lines, const std::string &text)
{
    return line_of(lines, text) >= 0;
}

TEST(CallerLog, ChangesAndUnlocksAreOnRecordWithoutSecrets)
{
    simtest::SimDisk disk;
    SyslogCatcher log(disk.dir());
    ASSERT_TRUE(log.active());
    const QString qdev = QString::fromStdString(disk.dev());
    PrivateSystemBus bus;
    MockAuthority authority(bus);
    ServiceProcess service(bus, "", {}, "", log.service_wrapper());
    QDBusConnection conn = bus.connect();
    const std::string me = "uid 0 pid " + std::to_string(getpid());
    const std::string on = "on '" + disk.dev() + "' by ";

    ASSERT_EQ(call_data(conn, "getidentify", qdev, identify_record(), QByteArray()), 0);
    ASSERT_EQ(call_data(conn, "write", qdev, prompt_record(DATA_TO_DEV), sector_with("秘密的提示")), 0);
    ASSERT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFA), sector_with("Geheim-Wört1")), 0);
    ASSERT_EQ(call_data(conn, "send_cmd", qdev, password_record(0xFB), sector_with("wrong-Wört1")),
              PTL_STATUS(0x02, PTL_ERR_SG_STATUS));
    ASSERT_EQ(call_data(conn, "read", qdev, prompt_record(DATA_FROM_DEV), QByteArray()), 0);

    // Another user: refused, then allowed.
    const std::string args_dev = disk.dev();
    const std::vector<std::string> setpwd = {args_dev, gvariant_bytes(password_record(0xFA)),
                                             gvariant_bytes(sector_with("Andere-Wört2"))};
    EXPECT_NE(gdbus_call(bus, "send_cmd", setpwd, as_nobody()).exit_status, 0);
    authority.allow({kChangeAction});
    EXPECT_EQ(gdbus_call(bus, "send_cmd", setpwd, as_nobody()).status, 0);
    // A format runs long: it is on record when its disk's worker takes it
    // up, and again when it ends (this locked disk: refused at once).
    const int format_status = call_simple(conn, "format", qdev);
    EXPECT_NE(format_status, 0);

    const std::vector<std::string> lines = log.lines_of(service.pid());
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    EXPECT_TRUE(has_line(lines, "write writeparam " + on + me + ": result 0")) << all;
    EXPECT_TRUE(has_line(lines, "send_cmd setpwd " + on + me + ": result 0")) << all;
    EXPECT_TRUE(has_line(lines, "send_cmd verifypwd " + on + me + ": result " +
                                    std::to_string(PTL_STATUS(0x02, PTL_ERR_SG_STATUS))))
        << all;
    EXPECT_TRUE(has_line(lines, "send_cmd by uid 65534 pid ")) << all;
    EXPECT_TRUE(has_line(lines, "refused: not authorized for com.varo.zvsecurity.change")) << all;
    EXPECT_TRUE(has_line(lines, "send_cmd setpwd " + on + "uid 65534 pid ")) << all;
    const int format_started = line_of(lines, "format format " + on + me + ": started");
    const int format_ended = line_of(lines, "format format " + on + me + ": result " + std::to_string(format_status));
    EXPECT_GE(format_started, 0) << all;
    EXPECT_GT(format_ended, format_started) << all;
    EXPECT_FALSE(has_line(lines, "getidentify")) << "reading the state is not on record\n" << all;
    EXPECT_FALSE(has_line(lines, "read ")) << all;
    ASSERT_TRUE(has_line(lines, "connection status")) << "the service's log was not caught\n" << all;
    for (const char *secret : {"秘密的提示", "Geheim-Wört1", "wrong-Wört1", "Andere-Wört2", "Geheim", "Wört"})
        for (const std::string &form : written_forms(secret))
            EXPECT_EQ(all.find(form), std::string::npos) << form << " reached the log";
}

} // namespace
