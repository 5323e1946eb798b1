// zvsecurity-agent as the desktop session runs it, against stand-ins of the
// desktop around it: udisks2's object manager (a python-dbusmock template of
// our own) on a private system bus with the real disk service, polkit's mock
// authority and simulated secure disks; a notification server (dbusmock's
// notification_daemon) on a private session bus; and a zvsecurity on PATH
// that records the arguments it is started with.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "service_fixture.h"
#include "sim_disk.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls cond every 20 ms for at most timeout_ms; whether it came true.
bool eventually(const std::function<bool()> &cond, int timeout_ms = 15000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// The desktop user of the tests' sessions: root would be let through by the
// disk service without polkit.
const uid_t kDesktopUser = 65534;

// A program outside the simulator, as the desktop user (or as root, as a
// system service), its standard output and error in a file, ended (SIGTERM)
// with the object unless it ended before.
class Child {
public:
    Child(const std::vector<std::string> &program, const std::map<std::string, std::string> &env,
          const std::string &output, bool as_root = false)
    {
        std::vector<std::string> argv;
        if (!as_root)
            argv = svctest::setpriv_as_nobody();
        argv.insert(argv.end(), program.begin(), program.end());
        const std::vector<std::string> environment = svctest::environment_with(env);
        std::vector<char *> args = svctest::exec_array(argv), envp = svctest::exec_array(environment);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644); // opened as root
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    // Waits at most timeout_ms for it to end: its exit status, -1 when a
    // signal ended it, -2 when it still runs.
    int wait(int timeout_ms)
    {
        if (pid_ <= 0)
            return status_;
        eventually([this] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_)
                return false;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            return true;
        }, timeout_ms);
        return pid_ > 0 ? -2 : status_;
    }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int status_ = -2;
};

// A session bus of the test's own, the desktop user's; dir is the user's.
class SessionBus {
public:
    explicit SessionBus(const std::string &dir)
        : socket_(dir + "/session_bus_socket"), address_("unix:path=" + socket_),
          daemon_({"dbus-daemon", "--nofork", "--config-file=" + configured(dir, socket_)}, {}, dir + "/session-bus.log")
    {
        if (!eventually([this] { return access(socket_.c_str(), F_OK) == 0; }, 5000))
            throw std::runtime_error("the session bus did not start");
    }
    const std::string &address() const { return address_; }
    // Ends it, as the end of the session does.
    void stop() { daemon_.stop(); }

private:
    // A session bus's configuration that lets the test (root) in beside the
    // user, to play the notification server's user.
    static std::string configured(const std::string &dir, const std::string &socket)
    {
        const std::string path = dir + "/session-bus.conf";
        std::ofstream(path) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                            << socket
                            << "</listen>\n  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n    <allow user=\"nobody\"/>\n"
                               "    <allow user=\"root\"/>\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        return path;
    }

    std::string socket_;
    std::string address_;
    Child daemon_;
};

// One notification the server was asked to show.
struct Shown {
    uint id = 0; // the mock numbers them 1, 2, ... in the order asked
    QString summary;
    QString body;
    QStringList actions;
};

class AgentTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zvsecurity-agent-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        chmod(dir_.c_str(), 0755);
        user_dir_ = dir_ + "/user";
        mkdir(user_dir_.c_str(), 0755);
        ASSERT_EQ(chown(user_dir_.c_str(), kDesktopUser, kDesktopUser), 0);
        // The program the offer starts: it records its arguments, one per line,
        // after a line with their number.
        const std::string standin = dir_ + "/bin";
        mkdir(standin.c_str(), 0755);
        std::ofstream(standin + "/zvsecurity") << "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } >> '"
                                               << user_dir_ << "/started'\n";
        chmod((standin + "/zvsecurity").c_str(), 0755);
    }

    void TearDown() override
    {
        for (std::unique_ptr<QDBusConnection> *conn : {&session_conn_, &system_conn_}) {
            if (*conn) {
                QDBusConnection::disconnectFromBus((*conn)->name());
                conn->reset();
            }
        }
        agent_.reset();
        notifications_.reset();
        udisks_.reset();
        session_.reset();
        service_.reset();
        polkit_.reset();
        system_.reset();
        if (HasFailure())
            fprintf(stderr, "the agent's log:\n%s", agent_log().c_str());
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }

    // The desktop around the agent, once the test's disks exist (the
    // service sees the simulated disks of its start).
    void start_desktop(bool allow_read_state = true, bool with_udisks = true)
    {
        system_.reset(new svctest::PrivateSystemBus());
        polkit_.reset(new svctest::MockAuthority(*system_));
        if (allow_read_state)
            polkit_->allow({svctest::kReadStateAction});
        service_.reset(new svctest::ServiceProcess(*system_));
        session_.reset(new SessionBus(user_dir_));
        notifications_.reset(new Child({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                                        "notification_daemon"},
                                       {{"DBUS_SESSION_BUS_ADDRESS", session_->address()}}, dir_ + "/notify.log"));
        ASSERT_TRUE(eventually([this] { return has_name(session(), "org.freedesktop.Notifications"); }));
        if (with_udisks)
            start_udisks();
    }

    void start_udisks()
    {
        udisks_.reset(new Child({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", ZV_UDISKS2_MOCK},
                                {{"DBUS_SYSTEM_BUS_ADDRESS", system_->address()}}, dir_ + "/udisks.log", true));
        ASSERT_TRUE(eventually([this] { return has_name(system_bus(), "org.freedesktop.UDisks2"); }));
    }

    void start_agent(const std::string &lang = "C.UTF-8")
    {
        const char *path = getenv("PATH");
        agent_.reset(new Child({ZV_AGENT}, {{"DBUS_SYSTEM_BUS_ADDRESS", system_->address()},
                                            {"DBUS_SESSION_BUS_ADDRESS", session_->address()},
                                            {"PATH", dir_ + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin")},
                                            {"LANG", lang},
                                            {"LC_ALL", ""},
                                            {"LC_MESSAGES", ""},
                                            {"LANGUAGE", ""}},
                                dir_ + "/agent.log"));
        ASSERT_TRUE(eventually([this] { return has_name(session(), "com.varo.zvsecurity.agent"); }))
            << agent_log();
    }

    // The test's own connections, one to each bus, made again when the
    // last attempt failed (a bus whose socket exists may not listen yet).
    static QDBusConnection connected(std::unique_ptr<QDBusConnection> &v_conn,
                                     const std::function<QDBusConnection()> &v_connect)
    {
        if (v_conn && !v_conn->isConnected()) {
            QDBusConnection::disconnectFromBus(v_conn->name());
            v_conn.reset();
        }
        if (!v_conn)
            v_conn.reset(new QDBusConnection(v_connect()));
        return *v_conn;
    }
    QDBusConnection session()
    {
        return connected(session_conn_, [this] {
            static std::atomic<int> counter{0};
            return QDBusConnection::connectToBus(QString::fromStdString(session_->address()),
                                                 QString("agent-test-session-%1").arg(counter++));
        });
    }
    QDBusConnection system_bus()
    {
        return connected(system_conn_, [this] { return system_->connect(); });
    }

    static bool has_name(const QDBusConnection &bus, const char *name)
    {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "NameHasOwner");
        call << QString(name);
        const QDBusMessage reply = bus.call(call);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }

    // ------------------------------------------------------------ udisks2
    QDBusMessage udisks(const char *method, const QVariantList &args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.UDisks2", "/org/freedesktop/UDisks2",
                                                           "org.freedesktop.DBus.Mock", method);
        call.setArguments(args);
        const QDBusMessage reply = system_bus().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage)
            throw std::runtime_error(std::string(method) + ": " + reply.errorMessage().toStdString());
        return reply;
    }
    // A disk as udisks2 announces one: its drive, then its whole-disk block.
    void plug(const std::string &name, const std::string &dev, const std::string &bus = "usb")
    {
        udisks("AddDrive", {QString::fromStdString(name), QString::fromStdString(bus), QString("S")});
        udisks("AddBlock", {QString::fromStdString(name), QString::fromStdString(dev), QString::fromStdString(name),
                            false});
    }
    void unplug(const std::string &name)
    {
        udisks("Remove", {QVariant::fromValue(QDBusObjectPath(QString::fromStdString(
                             "/org/freedesktop/UDisks2/block_devices/" + name)))});
        udisks("Remove", {QVariant::fromValue(
                             QDBusObjectPath(QString::fromStdString("/org/freedesktop/UDisks2/drives/" + name)))});
    }

    // ------------------------------------------------------- notifications
    QDBusMessage notifier(const char *method, const QVariantList &args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                           "/org/freedesktop/Notifications",
                                                           "org.freedesktop.DBus.Mock", method);
        call.setArguments(args);
        const QDBusMessage reply = session().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage)
            throw std::runtime_error(std::string(method) + ": " + reply.errorMessage().toStdString());
        return reply;
    }
    // The arguments of each call of a method of the server, in order.
    std::vector<QVariantList> calls_of(const char *method)
    {
        std::vector<QVariantList> calls;
        const QDBusArgument list = notifier("GetMethodCalls", {QString(method)}).arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            qulonglong time = 0;
            QVariantList args;
            list.beginStructure();
            list >> time >> args;
            list.endStructure();
            calls.push_back(args);
        }
        list.endArray();
        return calls;
    }
    std::vector<Shown> shown()
    {
        std::vector<Shown> all;
        for (const QVariantList &args : calls_of("Notify")) {
            Shown s;
            s.id = static_cast<uint>(all.size() + 1);
            s.summary = args.value(3).toString();
            s.body = args.value(4).toString();
            s.actions = args.value(5).toStringList();
            all.push_back(s);
        }
        return all;
    }
    std::vector<uint> closed()
    {
        std::vector<uint> ids;
        for (const QVariantList &args : calls_of("CloseNotification"))
            ids.push_back(args.value(0).toUInt());
        return ids;
    }
    // The user takes notification id by the action key.
    void take(uint id, const QString &key)
    {
        notifier("EmitSignal", {QString("org.freedesktop.Notifications"), QString("ActionInvoked"), QString("us"),
                                QVariantList({QVariant::fromValue(QDBusVariant(id)),
                                              QVariant::fromValue(QDBusVariant(key))})});
    }

    // Each start of the stand-in zvsecurity: its arguments.
    std::vector<std::vector<std::string>> started()
    {
        std::vector<std::vector<std::string>> runs;
        std::istringstream in(read_text(user_dir_ + "/started"));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> args;
            for (int n = std::stoi(line); n > 0 && std::getline(in, line); n--)
                args.push_back(line);
            runs.push_back(args);
        }
        return runs;
    }

    std::string agent_log() const { return read_text(dir_ + "/agent.log"); }
    bool logged(const std::string &text) const { return agent_log().find(text) != std::string::npos; }

    std::string dir_;
    std::string user_dir_; // the desktop user's
    std::unique_ptr<svctest::PrivateSystemBus> system_;
    std::unique_ptr<svctest::MockAuthority> polkit_;
    std::unique_ptr<svctest::ServiceProcess> service_;
    std::unique_ptr<SessionBus> session_;
    std::unique_ptr<Child> notifications_;
    std::unique_ptr<Child> udisks_;
    std::unique_ptr<Child> agent_;
    std::unique_ptr<QDBusConnection> session_conn_;
    std::unique_ptr<QDBusConnection> system_conn_;
};

simtest::SimDiskOptions with_serial(const std::string &serial)
{
    simtest::SimDiskOptions opts;
    opts.serial = serial;
    return opts;
}

// Resident memory of a process in KiB (VmRSS), -1 when unknown.
long resident_kib(pid_t pid)
{
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// ---------------------------------------------------------------------------
// A locked disk plugged in before the session starts is offered once, at
// start; a disk without a password that arrives later is offered for set-up
// within 3 s; neither is offered again while it stays.
TEST_F(AgentTest, DisksAreOfferedOncePerArrivalAtStartAndLater)
{
    simtest::SimDisk locked(with_serial("ZVLOCKED0001"));
    locked.set("password=Secret123 tries_left=3");
    simtest::SimDisk fresh(with_serial("ZVFRESH00002"));
    start_desktop();
    plug("sdb", locked.dev());
    start_agent();

    ASSERT_TRUE(eventually([this] { return shown().size() == 1; })) << agent_log();
    Shown first = shown().at(0);
    EXPECT_EQ(first.summary, "The secure disk is locked");
    EXPECT_TRUE(first.body.contains("ZVLOCKED0001")) << first.body.toStdString();
    EXPECT_TRUE(first.body.contains("16.0 MiB")) << first.body.toStdString();
    EXPECT_EQ(first.actions, QStringList({"default", "Unlock…", "open", "Unlock…"}));

    const auto plugged = Clock::now();
    plug("sdc", fresh.dev());
    ASSERT_TRUE(eventually([this] { return shown().size() >= 2; })) << agent_log();
    const double seconds = std::chrono::duration<double>(Clock::now() - plugged).count();
    printf("a disk announced by udisks2 was offered after %.3f s\n", seconds);
    EXPECT_LT(seconds, 3.0);
    Shown second = shown().at(1);
    EXPECT_EQ(second.summary, "The secure disk needs a password");
    EXPECT_TRUE(second.body.contains("ZVFRESH00002")) << second.body.toStdString();
    EXPECT_EQ(second.actions, QStringList({"default", "Set up…", "open", "Set up…"}));

    // Nothing more: the first disk was not offered again, and the agent asked
    // polkit without letting it ask the user for a password.
    EXPECT_EQ(shown().size(), 2u);
    for (const std::string &question : polkit_->questions())
        EXPECT_NE(question.find("flags=0 "), std::string::npos) << question;
    EXPECT_TRUE(locked.commands_but_identify().empty()) << "the agent only reads the disk's identity";
    EXPECT_TRUE(fresh.commands_but_identify().empty());

    const long rss = resident_kib(agent_->pid());
    printf("zvsecurity-agent resident memory: %ld KiB (%.1f MiB)\n", rss, rss / 1024.0);
    EXPECT_GT(rss, 0);
}

// The offer's action, or the notification itself, starts zvsecurity from
// PATH with the disk's serial number; an id of somebody else's
// notification starts nothing.
TEST_F(AgentTest, TakingTheOfferStartsTheProgramOnThatDisk)
{
    simtest::SimDisk disk(with_serial("ZVTAKE000003"));
    disk.set("password=Secret123");
    start_desktop();
    start_agent();
    plug("sdd", disk.dev());
    ASSERT_TRUE(eventually([this] { return shown().size() == 1; })) << agent_log();

    take(7, "open"); // not ours
    take(1, "open");
    ASSERT_TRUE(eventually([this] { return started().size() == 1; })) << agent_log();
    EXPECT_EQ(started().at(0), std::vector<std::string>({"ZVTAKE000003"}));
    take(1, "default");
    ASSERT_TRUE(eventually([this] { return started().size() == 2; })) << agent_log();
    EXPECT_EQ(started().at(1), std::vector<std::string>({"ZVTAKE000003"}));
}

// A disk that leaves has its offer closed; plugged in again it is offered
// again (a new arrival).
TEST_F(AgentTest, ADiskThatLeavesHasItsOfferClosed)
{
    simtest::SimDisk disk(with_serial("ZVLEAVE00004"));
    start_desktop();
    start_agent();
    plug("sde", disk.dev());
    ASSERT_TRUE(eventually([this] { return shown().size() == 1; })) << agent_log();
    EXPECT_TRUE(closed().empty());

    unplug("sde");
    ASSERT_TRUE(eventually([this] { return closed().size() == 1; })) << agent_log();
    EXPECT_EQ(closed().at(0), 1u);

    plug("sde", disk.dev());
    ASSERT_TRUE(eventually([this] { return shown().size() == 2; })) << agent_log();
    take(1, "open"); // the closed offer's id
    take(2, "open");
    ASSERT_TRUE(eventually([this] { return started().size() == 1; })) << agent_log();
    EXPECT_EQ(started().at(0), std::vector<std::string>({"ZVLEAVE00004"}));
}

// A secure disk on another bus, a partition and a block of no drive are
// not asked anything; a USB disk of another maker gets IDENTIFY only and
// is not offered.
TEST_F(AgentTest, OnlyWholeUsbDisksAreAskedAndOnlySecureOnesOffered)
{
    simtest::SimDisk sata(with_serial("ZVSATA000005"));
    simtest::SimDisk partitioned(with_serial("ZVPART000006"));
    simtest::SimDisk other_maker(with_serial("PLAIN0000007"));
    other_maker.set("signature=0");
    simtest::SimDisk usb(with_serial("ZVUSB0000008"));
    start_desktop();
    start_agent();

    plug("sdf", sata.dev(), "sata");
    udisks("AddDrive", {QString("sdg"), QString("usb"), QString("S")});
    udisks("AddBlock", {QString("sdg1"), QString::fromStdString(partitioned.dev()), QString("sdg"), true});
    udisks("AddBlock", {QString("loop0"), QString::fromStdString(partitioned.dev()), QString(), false});
    plug("sdh", other_maker.dev());
    ASSERT_TRUE(eventually([this, &other_maker] { return logged(other_maker.dev() + " is no ZV secure disk"); }))
        << agent_log();
    // The secure USB disk after them: once it is offered, the others were
    // long decided.
    plug("sdi", usb.dev());
    ASSERT_TRUE(eventually([this] { return !shown().empty(); })) << agent_log();

    ASSERT_EQ(shown().size(), 1u);
    EXPECT_TRUE(shown().at(0).body.contains("ZVUSB0000008"));
    EXPECT_TRUE(sata.commands().empty()) << "a disk on another bus is sent nothing";
    EXPECT_TRUE(partitioned.commands().empty()) << "a partition or a block of no drive is sent nothing";
    EXPECT_FALSE(other_maker.commands().empty()) << "the other maker's disk was identified";
    EXPECT_TRUE(other_maker.commands_but_identify().empty()) << "and sent nothing but IDENTIFY";
    for (const std::string &question : polkit_->questions())
        EXPECT_EQ(question.find(sata.dev()), std::string::npos) << question;
}

// polkit refuses the session (an inactive one, or the administrator's
// choice): nothing is shown, the log says why.
TEST_F(AgentTest, APolkitRefusalShowsNothing)
{
    simtest::SimDisk disk(with_serial("ZVREFUSE0009"));
    start_desktop(false);
    start_agent();
    plug("sdj", disk.dev());
    ASSERT_TRUE(eventually([this] { return logged("(polkit): nothing is offered"); })) << agent_log();
    EXPECT_TRUE(shown().empty());
    ASSERT_FALSE(polkit_->questions().empty());
    EXPECT_EQ(polkit_->questions().at(0).rfind(svctest::kReadStateAction, 0), 0u) << polkit_->questions().at(0);
    EXPECT_NE(polkit_->questions().at(0).find("flags=0 "), std::string::npos) << "no password dialog";
}

// In a Chinese session the offer is in Chinese.
TEST_F(AgentTest, AChineseSessionGetsAChineseOffer)
{
    simtest::SimDisk disk(with_serial("ZVCHINESE010"));
    disk.set("password=Secret123 tries_left=0");
    start_desktop();
    start_agent("zh_CN.UTF-8");
    plug("sdk", disk.dev());
    ASSERT_TRUE(eventually([this] { return shown().size() == 1; })) << agent_log();
    const Shown offer = shown().at(0);
    EXPECT_EQ(offer.summary, QString::fromUtf8("加密U盘需要设置密码"));
    EXPECT_TRUE(offer.body.contains(QString::fromUtf8("已没有剩余的密码尝试次数"))) << offer.body.toStdString();
    EXPECT_EQ(offer.actions, QStringList({"default", QString::fromUtf8("设置…"), "open", QString::fromUtf8("设置…")}));
}

// Without udisks2 the agent says so once and waits for its name; once
// udisks2 is there, its disks are offered. When the session's bus
// goes, the agent ends.
TEST_F(AgentTest, ItWaitsForUdisks2AndEndsWithTheSession)
{
    simtest::SimDisk disk(with_serial("ZVWAIT000011"));
    start_desktop(true, false);
    start_agent();
    ASSERT_TRUE(eventually([this] { return logged("udisks2 does not answer"); })) << agent_log();
    start_udisks();
    plug("sdl", disk.dev());
    ASSERT_TRUE(eventually([this] { return shown().size() == 1; })) << agent_log();
    std::string log = agent_log();
    size_t told = 0;
    for (size_t at = log.find("udisks2 does not answer"); at != std::string::npos;
         at = log.find("udisks2 does not answer", at + 1))
        told++;
    EXPECT_EQ(told, 1u) << log;

    session_->stop();
    EXPECT_EQ(agent_->wait(10000), 0) << agent_log();
    EXPECT_TRUE(logged("the session's bus is gone: the agent ends.")) << agent_log();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
