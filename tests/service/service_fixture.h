// A private system bus with the project's policy, the disk service on it,
// and a client connection: what the service's tests and the GUI's tests
// run against. Nothing here touches the machine's own buses.
#ifndef SERVICE_FIXTURE_H
#define SERVICE_FIXTURE_H

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace svctest {

// Runs a program outside the simulator (without the test's LD_PRELOAD) and
// returns its exit status (-1 when a signal ended it); env entries are
// added to (or replace) the environment.
// with_stderr: the output holds standard error as well.
int run_program(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
                std::string *output = nullptr, bool with_stderr = false);

// What a program run by run_program_with_input did.
struct ProgramRun {
    int status = -1; // exit status, -1 when a signal ended it
    std::string out;
    std::string err;
};

// Runs a program outside the simulator (without the test's LD_PRELOAD), in
// a session of its own (so without a controlling terminal), with input on
// its standard input and standard output and error kept apart.
ProgramRun run_program_with_input(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                                  const std::string &input);

class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus &) = delete;
    PrivateSystemBus &operator=(const PrivateSystemBus &) = delete;

    const std::string &address() const { return address_; }
    // A new client connection of this process (root).
    QDBusConnection connect() const;

private:
    std::string dir_;
    std::string address_;
    pid_t pid_ = -1;
};

class ServiceProcess {
public:
    // Starts zvsecurity-dbus on the bus; extra_path goes in front of PATH
    // and is where the service takes its tools from first (stand-in tools). Waits until it owns its name.
    // program: another copy of the service (empty: the built one).
    // wrapper: a command that execs its last argument, the service, in the
    // same process (so that pid() stays the service's).
    explicit ServiceProcess(const PrivateSystemBus &bus, const std::string &extra_path = "",
                            const std::map<std::string, std::string> &env = {}, const std::string &program = "",
                            const std::vector<std::string> &wrapper = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Its open files and devices (not the eventfds of its threads).
    int open_descriptors() const;

private:
    pid_t pid_ = -1;
};

// polkit's authority on the bus as a mock (Debian's python3-dbusmock with the
// template polkit_authority_mock.py): it refuses every action but those
// allowed, and every subject but a live bus name other than the asker's.
class MockAuthority {
public:
    explicit MockAuthority(const PrivateSystemBus &bus);
    ~MockAuthority();
    MockAuthority(const MockAuthority &) = delete;
    MockAuthority &operator=(const MockAuthority &) = delete;

    // The actions it says yes to from now on (polkit action ids).
    void allow(const std::vector<std::string> &actions);
    void allow_everything();
    // Questions about these actions are not answered until release_hanging().
    void hang(const std::vector<std::string> &actions);
    void release_hanging();
    // The action ids it was asked about so far, in the order asked.
    std::vector<std::string> asked_actions() const;
    // One line per question: "ACTION uid=UID flags=FLAGS device=...,serial=..."
    // (uid=None for a subject that is not a live bus name of another connection).
    std::vector<std::string> questions() const;
    // The cancellation ids of the questions the asker gave up.
    std::vector<std::string> cancelled() const;
    // Leaves the bus (as polkitd does when it stops).
    void stop();

private:
    const PrivateSystemBus &bus_;
    pid_t pid_ = -1;
};

// The polkit actions of the disk service.
extern const char kReadStateAction[];
extern const char kUnlockAction[];
extern const char kChangeAction[];

// A caller other than this process: gdbus, run as a user of setpriv's
// arguments (none: as root).
struct GdbusAnswer {
    int exit_status = -1;
    int status = -99999; // no answer parsed
    std::vector<uint8_t> data;
    std::string text;    // gdbus's output, error messages included
};
// options: gdbus's own, e.g. {"--interactive"} or {"--timeout", "3"}.
GdbusAnswer gdbus_call(const PrivateSystemBus &bus, const std::string &method, const std::vector<std::string> &args,
                       const std::vector<std::string> &as_user = {}, const std::vector<std::string> &options = {});
// A byte array as a gdbus argument: "@ay [0x1, 0x2]".
std::string gvariant_bytes(const std::vector<uint8_t> &bytes);
std::string gvariant_bytes(const QByteArray &bytes);
// setpriv's arguments for the unprivileged user nobody, without groups.
std::vector<std::string> as_nobody();
// The same behind "setpriv": the start of a command run as nobody.
std::vector<std::string> setpriv_as_nobody();

// The most polkit questions the service keeps open for one uid.
const size_t kQuestionsPerUid = 16;
// A hostile local user's flood of the service (flood_caller.py), sent as
// nobody on bus: oversized calls and identify calls (identify: the record)
// of the disk dev, the connection then kept open for hold_s seconds.
// Returns when the flooder ends: its exit status, its output in output
// ("sent" once the flood got through the bus).
int run_flood_as_nobody(const PrivateSystemBus &bus, int hold_s, const std::string &dev, const QByteArray &identify,
                        std::string *output);

// One call of a data method: returns the status, or a value below -1000
// when the bus gave no integer answer.
int call_data(const QDBusConnection &conn, const QString &method, const QString &dev, const QByteArray &inbuf,
              const QByteArray &indata, QByteArray *outdata = nullptr, QString *error = nullptr);
int call_simple(const QDBusConnection &conn, const QString &method, const QString &dev, QString *error = nullptr,
                int timeout_ms = -1);

const char *service_program();
std::vector<std::string> environment_without_preload();
// The strings as the null-terminated array execve takes (pointing into them).
std::vector<char *> exec_array(const std::vector<std::string> &strings);
// environment_without_preload(), with env's entries added or replacing.
std::vector<std::string> environment_with(const std::map<std::string, std::string> &env);
// Adds the test's preload to env: a program of the desktop (the GUI, the
// command line) never opens a disk, but it looks in sysfs for where a disk
// is attached, and the preload is what shows the simulated disks there as
// the USB disks they are.
void add_simulated_sysfs(std::map<std::string, std::string> &env);

const int kNoAnswer = -100000;

} // namespace svctest

#endif
