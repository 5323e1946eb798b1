// The scripted model. Worker threads of the pages call it, so its state is
// guarded.
#include "fake_disk.h"

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>

#include "service_probe.h"

namespace fakedisk {
namespace {

// Guards the script, the recorded calls and the watchdog flag together. Every entry point below
// takes it, because the pages call the model from their worker threads while the test thread reads
// and changes the same state.
std::mutex state_mutex;
// Woken by reset and update, so that a status call held by hold_status checks the script again and
// can go on once hold_status is false.
std::condition_variable script_changed;
Script current;
// The calls in the order they arrived. It is only written through record, with state_mutex already
// held.
std::vector<std::string> recorded;
// Mirrors the last value given to set_watchdog so tests can read it without the instance. Reset
// puts it back to true.
bool watchdog_flag = true;

// Takes no lock of its own, so the caller must already hold state_mutex.
void record(const std::string &call)
{
    recorded.push_back(call);
}

// Pops the next scripted answer, and answers 0 once the queue is empty. For example,
// verify_results {7} makes the first call answer 7 and every later one 0.
int next(std::deque<int> &results)
{
    if (results.empty())
        return 0;
    int r = results.front();
    results.pop_front();
    return r;
}

} // namespace

// Replaces the whole script and clears the record, so counts start at zero for each test. It also
// wakes held status calls so that they see the new hold_status.
void reset(const Script &script)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    current = script;
    recorded.clear();
    watchdog_flag = true;
    script_changed.notify_all();
}

// The change runs under the lock, so a worker never sees a half-changed script. A captureless
// lambda converts to this function pointer, as the tests use it.
void update(void (*change)(Script &))
{
    std::lock_guard<std::mutex> lock(state_mutex);
    change(current);
    script_changed.notify_all();
}

// Returns a copy taken under the lock, so later changes do not show in it.
Script script()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return current;
}

std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return recorded;
}

// A record matches when it begins with prefix (rfind at position 0). For example, "verify" counts
// every "verify:P" entry, whatever the password.
int count(const std::string &prefix)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    int n = 0;
    for (const std::string &c : recorded)
        if (c.rfind(prefix, 0) == 0)
            n++;
    return n;
}

bool watchdog_on()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return watchdog_flag;
}

} // namespace fakedisk

using fakedisk::current;
using fakedisk::next;
using fakedisk::record;
using fakedisk::script_changed;
using fakedisk::state_mutex;
using fakedisk::watchdog_flag;

// The instance is created on the first call and never deleted. C++ makes the initialisation of a
// function-local static run once, even across threads.
ZVSecurityDisk *ZVSecurityDisk::GetInstance()
{
    static ZVSecurityDisk *handle = new ZVSecurityDisk();
    return handle;
}

ZVSecurityDisk::ZVSecurityDisk(QThread *parent) : QThread(parent), watchdog(true)
{
    disk_name[0] = '\0';
}

ZVSecurityDisk::~ZVSecurityDisk() = default;

int ZVSecurityDisk::init()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("init");
    return current.init_result;
}

// Records the call before waiting, so a held call already shows in calls(). The wait releases the
// mutex while blocked, so update can change the script meanwhile. The status is written only for a
// 0 or not-security-disk answer; otherwise *v_status keeps what the caller put there.
int ZVSecurityDisk::get_password_status(PasswordStatus *v_status)
{
    std::unique_lock<std::mutex> lock(state_mutex);
    record("status");
    script_changed.wait(lock, [] { return !current.hold_status; });
    if (current.status_result == 0 || current.status_result == ZV_DISK_ERR_NOT_SECURITY_DISK)
        *v_status = current.status;
    return current.status_result;
}

int ZVSecurityDisk::set_password(QString v_password)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("set_password:" + v_password.toStdString());
    return current.set_password_result;
}

// The lock is released before sleeping, so during verify_ms the test and other calls are not
// blocked. For example, verify_ms 1500 keeps a login busy for 1.5 s.
int ZVSecurityDisk::verify_password(QString v_password)
{
    int ms = 0;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        record("verify:" + v_password.toStdString());
        ms = current.verify_ms;
        result = next(current.verify_results);
    }
    QThread::msleep(static_cast<unsigned long>(ms));
    return result;
}

int ZVSecurityDisk::set_password_prompt(QString v_prompt)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("set_prompt:" + v_prompt.toStdString());
    return current.set_prompt_result;
}

int ZVSecurityDisk::get_password_prompt(QString &v_prompt)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("get_prompt");
    if (current.get_prompt_result == 0)
        v_prompt = current.prompt;
    return current.get_prompt_result;
}

// Sleeps outside the lock for format_ms, in the same way as verify_password.
int ZVSecurityDisk::format_disk()
{
    int ms = 0;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        record("format");
        ms = current.format_ms;
        result = current.format_result;
    }
    QThread::msleep(static_cast<unsigned long>(ms));
    return result;
}

// Scans and waits for the disk take from the same scan_results queue, so whichever comes first
// uses the next entry.
int ZVSecurityDisk::scan_disk_by_sn()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("scan");
    return next(current.scan_results);
}

// Answers at once from scan_results, whatever the timeout.
int ZVSecurityDisk::wait_for_disk(bool v_unlocked, int v_timeout_ms)
{
    (void)v_timeout_ms;
    std::lock_guard<std::mutex> lock(state_mutex);
    record(v_unlocked ? "wait:unlocked" : "wait");
    return next(current.scan_results);
}

// An empty scripted list turns into ZV_DISK_ERR_NO_DISK; any entries give ZV_DISK_OK.
int ZVSecurityDisk::list_secure_disks(QList<SecureDiskInfo> &v_disks)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("list");
    v_disks = current.disks;
    return v_disks.isEmpty() ? ZV_DISK_ERR_NO_DISK : ZV_DISK_OK;
}

int ZVSecurityDisk::choose_disk(const QString &v_device_or_serial)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("choose:" + v_device_or_serial.toStdString());
    return current.choose_result;
}

int ZVSecurityDisk::choose_unlocked_disk(const QString &v_device_or_serial)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("choose_unlocked:" + v_device_or_serial.toStdString());
    return current.choose_unlocked_result;
}

// *v_formatted is written only when formatted_result is 0.
int ZVSecurityDisk::disk_formatted(bool *v_formatted)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("probe_file_system");
    if (current.formatted_result == 0)
        *v_formatted = current.formatted;
    return current.formatted_result;
}

// Sets both the instance's member and the module flag that watchdog_on reads.
void ZVSecurityDisk::set_watchdog(bool v_on)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record(v_on ? "watchdog:1" : "watchdog:0");
    watchdog = v_on;
    watchdog_flag = v_on;
}

void ZVSecurityDisk::set_drive(const QString &v_drive)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("drive:" + v_drive.toStdString());
    drive = v_drive;
}

char *ZVSecurityDisk::get_disk_name()
{
    return disk_name;
}

// The exit is queued to the application object, so it runs on the main thread's event loop once
// that loop next runs, and a worker can call this and return.
void ZVSecurityDisk::exit()
{
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        record("exit");
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void ZVSecurityDisk::run()
{
}

// The reason is written only when the script makes the service unreachable and a non-null pointer
// is given.
bool disk_service_reachable(QString *v_reason)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    record("probe");
    if (!current.service_reachable && v_reason != nullptr)
        *v_reason = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown: scripted");
    return current.service_reachable;
}
