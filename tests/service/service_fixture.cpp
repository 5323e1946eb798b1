// The private bus, the service process and the client calls of the tests.
#include "service_fixture.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, copied by current_environment.
extern char **environ;

namespace svctest {

namespace {

// Used as destination and interface by call_data and call_simple, and as the name ServiceProcess
// waits for.
const char kServiceName[] = "com.varo.zvsecurity.dbus";

// Keeps each base entry whose key, the text before the first '=', is not in extra, then appends
// every extra pair, so each key appears once with extra's value; e.g. base {"PATH=/bin",
// "HOME=/root"} with extra {PATH: "/x"} gives {"HOME=/root", "PATH=/x"}.
std::vector<std::string> merged_environment(const std::vector<std::string> &base,
                                            const std::map<std::string, std::string> &extra)
{
    std::vector<std::string> env;
    for (const std::string &entry : base) {
        std::string key = entry.substr(0, entry.find('='));
        if (extra.count(key) == 0)
            env.push_back(entry);
    }
    for (const auto &kv : extra)
        env.push_back(kv.first + "=" + kv.second);
    return env;
}

std::vector<std::string> current_environment()
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++)
        env.emplace_back(*e);
    return env;
}

// Forks and execs argv with env as its whole environment. The char pointers point into argv and
// env, which stay alive in the child until exec. stdout is redirected only when stdout_fd is
// given, and stderr only when with_stderr is also set; returns the child's pid.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, int stdout_fd = -1,
            bool with_stderr = false)
{
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // A test program that crashes must not leave its bus or service
        // behind (CTest would wait for them).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // stdin is always /dev/null, so no child waits on the test's terminal.
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        if (stdout_fd >= 0)
            dup2(stdout_fd, STDOUT_FILENO);
        if (stdout_fd >= 0 && with_stderr)
            dup2(stdout_fd, STDERR_FILENO);
        execvpe(args[0], args.data(), envp.data());
        // Reached only when exec fails; 127 is then what wait_exit reports.
        _exit(127);
    }
    return pid;
}

// Retries waitpid interrupted by a signal; returns the exit code, or -1 when the child ended by a
// signal.
int wait_exit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whole file as a string, empty if it cannot be read.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// Waits (up to ten seconds) until the process pid owns name on the bus;
// throws when it ends first or never does (pid becomes -1 when it ended).
static void wait_for_name(const PrivateSystemBus &bus, const char *name, pid_t &pid, const std::string &what)
{
    QDBusConnection conn = bus.connect();
    // 400 rounds of 25 ms, about ten seconds.
    for (int i = 0; i < 400; i++) {
        if (conn.interface()->isServiceRegistered(name))
            return;
        int status = 0;
        // WNOHANG reaps a child that has already ended; setting pid to -1 keeps later code from
        // signalling or waiting on a reaped pid.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error(what + " ended before it owned its name");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error(what + " did not take its name");
}

// Copy of this process's environment without LD_PRELOAD, used for the bus daemon, the mock and
// run_program's children.
std::vector<std::string> environment_without_preload()
{
    std::vector<std::string> env;
    for (const std::string &e : current_environment())
        if (e.rfind("LD_PRELOAD=", 0) != 0)
            env.push_back(e);
    return env;
}

// NULL-terminated pointer array for exec; the pointers point into strings, which must outlive
// every use of the array.
std::vector<char *> exec_array(const std::vector<std::string> &strings)
{
    std::vector<char *> array;
    for (const std::string &s : strings)
        array.push_back(const_cast<char *>(s.c_str()));
    array.push_back(nullptr);
    return array;
}

std::vector<std::string> environment_with(const std::map<std::string, std::string> &env)
{
    return merged_environment(environment_without_preload(), env);
}

// Copies this process's LD_PRELOAD, if set, into env, to undo its removal by environment_with for
// a chosen child.
void add_simulated_sysfs(std::map<std::string, std::string> &env)
{
    const char *preload = getenv("LD_PRELOAD");
    if (preload != nullptr)
        env["LD_PRELOAD"] = preload;
}

const char *service_program()
{
    return ZV_SERVICE_PROGRAM;
}

// A pipe is made only when output is wanted; otherwise pipefd[1] stays -1 and spawn leaves the
// child's stdout alone. Returns -1 if the pipe cannot be made, else the wait_exit result.
int run_program(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                std::string *output, bool with_stderr)
{
    int pipefd[2] = {-1, -1};
    if (output != nullptr && pipe(pipefd) != 0)
        return -1;
    pid_t pid = spawn(argv, merged_environment(environment_without_preload(), env), pipefd[1], with_stderr);
    if (output != nullptr) {
        // The parent closes its write end so that read returns 0 once the child and its
        // descendants have closed theirs.
        close(pipefd[1]);
        output->clear();
        char buf[4096];
        ssize_t n;
        // Output is drained before waiting, so a child writing more than the pipe holds cannot
        // block while the parent waits for it.
        while ((n = read(pipefd[0], buf, sizeof(buf))) > 0)
            output->append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
    }
    return wait_exit(pid);
}

// Runs argv with input on stdin and collects stdout and stderr separately, plus the exit status.
ProgramRun run_program_with_input(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                                  const std::string &input)
{
    ProgramRun result;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return result;
    const std::vector<std::string> environment = environment_with(env);
    std::vector<char *> args = exec_array(argv), envp = exec_array(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A new session detaches the child from the test's controlling terminal.
        setsid();
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // After dup2 the child closes all six original ends, so only the parent holds the ends it
        // reads and writes.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input fits the pipe; a program that does not read it sees it closed.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    // Both outputs are polled together so that neither pipe can fill up and stall the child while
    // the other is being read.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
                continue;
            }
            // A read of 0 or an error closes that end; a fd of -1 makes poll ignore the entry, and
            // the loop ends once both are closed.
            close(fds[i].fd);
            fds[i].fd = -1;
            open_fds--;
        }
    }
    result.status = wait_exit(pid);
    return result;
}

// Starts a dbus-daemon in a fresh /tmp directory, using a config made from the template with the
// socket path and the policy filled in.
PrivateSystemBus::PrivateSystemBus()
{
    char tmpl[] = "/tmp/zvsecurity-bus.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755); // other users' clients must reach the socket
    std::string socket = dir_ + "/system_bus_socket";
    std::string conf = read_file(ZV_TEST_BUS_CONF_IN);
    // Replaces only the first occurrence of key; each key must appear in the template.
    auto replace = [&conf](const std::string &key, const std::string &value) {
        conf.replace(conf.find(key), key.size(), value);
    };
    replace("@SOCKET@", socket);
    replace("@POLICY@", ZV_DBUS_POLICY);
    std::ofstream(dir_ + "/bus.conf") << conf;
    address_ = "unix:path=" + socket;

    pid_ = spawn({"dbus-daemon", "--nofork", "--config-file=" + dir_ + "/bus.conf"}, environment_without_preload());
    // Waits up to 200 rounds of 25 ms for the daemon to create its socket.
    for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (access(socket.c_str(), F_OK) != 0)
        throw std::runtime_error("dbus-daemon did not start");
}

// Stops and reaps the daemon, then deletes its directory; the result of rm is ignored.
PrivateSystemBus::~PrivateSystemBus()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        wait_exit(pid_);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
}

QDBusConnection PrivateSystemBus::connect() const
{
    // Qt hands back an existing connection when a name is reused, so every call gets a new name;
    // the counter is atomic because tests connect from several threads.
    static std::atomic<int> counter{0};
    QString name = QString("zvtest-%1").arg(counter++);
    return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
}

// Starts the service on bus: the test's environment, LD_PRELOAD included, plus env, the bus
// address and PATH. wrapper's words come before the program, and the constructor returns only once
// the service owns its name.
ServiceProcess::ServiceProcess(const PrivateSystemBus &bus, const std::string &extra_path,
                               const std::map<std::string, std::string> &env, const std::string &program,
                               const std::vector<std::string> &wrapper)
{
    std::map<std::string, std::string> extra = env;
    extra["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    const char *path = getenv("PATH");
    std::string full_path = path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    if (!extra_path.empty()) {
        // e.g. extra_path "/t" and PATH "/usr/bin" give "/t:/usr/bin".
        full_path = extra_path + ":" + full_path;
        extra["ZVSECURITY_TOOL_DIR"] = extra_path; // the service takes its tools from there first
    }
    extra["PATH"] = full_path;
    // Qt and the bus library keep some allocations until exit, and the disk
    // tools the service starts inherit the sanitizer runtime with their own
    // faults: leaks and the string interceptors are left to the fuzz target,
    // which checks the service's request code with everything on.
    const char *asan = getenv("ASAN_OPTIONS");
    if (asan != nullptr)
        extra["ASAN_OPTIONS"] = std::string(asan) +
                                ":detect_leaks=0:replace_str=0:replace_intrin=0:intercept_strchr=0"
                                ":intercept_strlen=0:intercept_strndup=0";
    std::vector<std::string> argv = wrapper;
    argv.push_back(program.empty() ? service_program() : program);
    pid_ = spawn(argv, merged_environment(current_environment(), extra));

    wait_for_name(bus, kServiceName, pid_, "the service");
}

ServiceProcess::~ServiceProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        wait_exit(pid_);
    }
}

// Counts the service's open descriptors from /proc/<pid>/fd, leaving out "." entries and
// anon_inode links; -1 if the directory cannot be opened.
int ServiceProcess::open_descriptors() const
{
    std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    int count = 0;
    for (struct dirent *entry; (entry = readdir(d)) != nullptr;) {
        if (entry->d_name[0] == '.')
            continue;
        // A worker thread's event dispatcher keeps an eventfd while the
        // thread lives; only files and devices count.
        char target[64] = {0};
        const std::string link = dir + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 && strncmp(target, "anon_inode:", 11) == 0)
            continue;
        count++;
    }
    closedir(d);
    return count;
}

const char kReadStateAction[] = "com.varo.zvsecurity.read-state";
// The action named in the AccessDenied text that AnyUserReachesTheServiceOnlyRootOwnsIt expects.
const char kUnlockAction[] = "com.varo.zvsecurity.unlock";
const char kChangeAction[] = "com.varo.zvsecurity.change";

// Runs python-dbusmock with the polkit template on the private bus and waits until it owns
// org.freedesktop.PolicyKit1.
MockAuthority::MockAuthority(const PrivateSystemBus &bus) : bus_(bus)
{
    std::vector<std::string> env = merged_environment(environment_without_preload(),
                                                      {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    pid_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", ZV_POLKIT_MOCK_TEMPLATE}, env);
    wait_for_name(bus, "org.freedesktop.PolicyKit1", pid_, "the mock polkit authority");
}

MockAuthority::~MockAuthority()
{
    stop();
}

namespace {

// One method of the mock's control interface; its answer.
QDBusMessage control_mock(const PrivateSystemBus &bus, const char *method, const QVariantList &arguments = {})
{
    QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                                      "org.freedesktop.DBus.Mock", method);
    msg.setArguments(arguments);
    QDBusMessage reply = bus.connect().call(msg);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error(std::string(method) + " failed: " + reply.errorMessage().toStdString());
    return reply;
}

QStringList list_of(const std::vector<std::string> &items)
{
    QStringList list;
    for (const std::string &a : items)
        list << QString::fromStdString(a);
    return list;
}

// The first reply argument as a string list; empty when the reply has no arguments.
std::vector<std::string> strings_of(const QDBusMessage &reply)
{
    std::vector<std::string> out;
    if (!reply.arguments().isEmpty())
        for (const QString &s : reply.arguments().at(0).toStringList())
            out.push_back(s.toStdString());
    return out;
}

} // namespace

void MockAuthority::allow(const std::vector<std::string> &actions)
{
    control_mock(bus_, "SetAllowed", {list_of(actions)});
}

void MockAuthority::allow_everything()
{
    // AllowUnknown with true, as AllowEverything's callers rely on for every action.
    control_mock(bus_, "AllowUnknown", {true});
}

void MockAuthority::hang(const std::vector<std::string> &actions)
{
    control_mock(bus_, "HangActions", {list_of(actions)});
}

void MockAuthority::release_hanging()
{
    control_mock(bus_, "ReleaseHangingCalls");
}

std::vector<std::string> MockAuthority::questions() const
{
    return strings_of(control_mock(bus_, "Questions"));
}

std::vector<std::string> MockAuthority::cancelled() const
{
    return strings_of(control_mock(bus_, "Cancelled"));
}

// For each question, the text before its first space, or the whole text when it has none.
std::vector<std::string> MockAuthority::asked_actions() const
{
    std::vector<std::string> actions;
    for (const std::string &q : questions())
        actions.push_back(q.substr(0, q.find(' ')));
    return actions;
}

void MockAuthority::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        wait_exit(pid_);
        // Reset so the destructor's call to stop does nothing a second time.
        pid_ = -1;
    }
}

// GVariant text for a byte array; the "@ay" type prefix lets an empty list parse too. Bytes are
// not padded: {0x44, 0x05} becomes "@ay [0x44, 0x5]".
std::string gvariant_bytes(const std::vector<uint8_t> &bytes)
{
    std::ostringstream s;
    s << "@ay [";
    for (size_t i = 0; i < bytes.size(); i++)
        s << (i ? ", " : "") << "0x" << std::hex << static_cast<int>(bytes[i]);
    s << "]";
    return s.str();
}

std::string gvariant_bytes(const QByteArray &bytes)
{
    return gvariant_bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// setpriv options for uid and gid 65534 with no supplementary groups; gdbus_call puts "setpriv"
// before them.
std::vector<std::string> as_nobody()
{
    return {"--reuid=65534", "--regid=65534", "--clear-groups"};
}

std::vector<std::string> setpriv_as_nobody()
{
    std::vector<std::string> argv = {"setpriv"};
    const std::vector<std::string> args = as_nobody();
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs the flood script as uid 65534 with the bus address, the hold time, the device and the
// identify record as hex.
int run_flood_as_nobody(const PrivateSystemBus &bus, int hold_s, const std::string &dev, const QByteArray &identify,
                        std::string *output)
{
    std::vector<std::string> argv = setpriv_as_nobody();
    for (const char *a : {"/usr/bin/python3", ZV_FLOOD_CALLER})
        argv.push_back(a);
    argv.push_back(bus.address());
    argv.push_back(std::to_string(hold_s));
    argv.push_back(dev);
    argv.push_back(identify.toHex().toStdString());
    return run_program(argv, {}, output);
}

// Builds "[setpriv as_user...] gdbus call --system ... --method <interface>.<method> options...
// args...", with stderr joined into text.
GdbusAnswer gdbus_call(const PrivateSystemBus &bus, const std::string &method, const std::vector<std::string> &args,
                       const std::vector<std::string> &as_user, const std::vector<std::string> &options)
{
    std::vector<std::string> argv;
    if (!as_user.empty()) {
        argv.push_back("setpriv");
        argv.insert(argv.end(), as_user.begin(), as_user.end());
    }
    for (const char *a : {"gdbus", "call", "--system", "--dest", "com.varo.zvsecurity.dbus", "--object-path", "/",
                          "--method"})
        argv.push_back(a);
    argv.push_back("com.varo.zvsecurity.dbus." + method);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), args.begin(), args.end());
    GdbusAnswer a;
    a.exit_status = run_program(argv, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}, &a.text, true);
    // "(0, [byte 0x44, 0x53])" or "(0, @ay [])" or "(260,)"
    if (a.exit_status == 0 && a.text.size() > 1 && a.text[0] == '(') {
        a.status = std::atoi(a.text.c_str() + 1);
        for (size_t at = a.text.find("0x"); at != std::string::npos; at = a.text.find("0x", at + 2))
            a.data.push_back(static_cast<uint8_t>(std::strtoul(a.text.substr(at + 2, 2).c_str(), nullptr, 16)));
    }
    return a;
}

// Calls method on object "/" with (name, record, data) and waits up to 120 s. An error reply, or
// one without exactly two arguments, gives kNoAnswer and fills error with its name; outdata is
// written only for a proper reply.
int call_data(const QDBusConnection &conn, const QString &method, const QString &dev, const QByteArray &inbuf,
              const QByteArray &indata, QByteArray *outdata, QString *error)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kServiceName, "/", kServiceName, method);
    msg << dev << inbuf << indata;
    QDBusMessage reply = conn.call(msg, QDBus::Block, 120000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        if (error != nullptr)
            *error = reply.errorName();
        return kNoAnswer;
    }
    if (outdata != nullptr)
        *outdata = reply.arguments().at(1).toByteArray();
    return reply.arguments().at(0).toInt();
}

int call_simple(const QDBusConnection &conn, const QString &method, const QString &dev, QString *error,
                int timeout_ms)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kServiceName, "/", kServiceName, method);
    msg << dev;
    // A timeout_ms of zero or less means 300 s.
    QDBusMessage reply = conn.call(msg, QDBus::Block, timeout_ms > 0 ? timeout_ms : 300000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        if (error != nullptr)
            *error = reply.errorName();
        return kNoAnswer;
    }
    return reply.arguments().at(0).toInt();
}

} // namespace svctest
