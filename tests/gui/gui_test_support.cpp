// Shared pieces of the GUI layer's tests (see gui_test_support.h).
#include "gui_test_support.h"

#include <QCoreApplication>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace guitest {

namespace {
// Points at the bus that run_tests owns, only while the tests run; it is null before and after, so
// program_bus throws outside that window.
svctest::PrivateSystemBus *g_bus = nullptr;
} // namespace

svctest::PrivateSystemBus &program_bus()
{
    if (g_bus == nullptr)
        throw std::logic_error("the program's bus starts in run_tests");
    return *g_bus;
}

int run_tests(int argc, char **argv)
{
    // The application object comes first: Qt's D-Bus classes and applicationDirPath (used by
    // catalogue_path) need it, and it outlives the bus declared after it.
    QCoreApplication app(argc, argv);
    // InitGoogleTest takes its own flags out of argc and argv; the Qt application has already seen
    // them.
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<svctest::PrivateSystemBus> bus(new svctest::PrivateSystemBus);
    // The last argument 1 overwrites any inherited DBUS_SYSTEM_BUS_ADDRESS, so the code under test
    // can reach only the private bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
    g_bus = bus.get();
    // Installed after the bus is up, so Qt messages from bus start-up are not kept, but every
    // test's messages are.
    capture_messages();
    int result = RUN_ALL_TESTS();
    // Cleared before the unique_ptr destroys the bus at return, so program_bus never hands out a
    // dangling reference.
    g_bus = nullptr;
    return result;
}

// ---------------------------------------------------------------- messages
namespace {
// The handler can be called from any thread that logs, such as the fake service's thread, so the
// log is guarded by this mutex.
std::mutex g_log_mutex;
std::vector<LogLine> g_log;

// The message context is dropped; only the type and text are kept, which is all count_message
// compares.
void keep_message(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back({type, text.toStdString()});
}
} // namespace

void capture_messages()
{
    // The previous handler that qInstallMessageHandler returns is dropped, so kept messages are no
    // longer printed.
    qInstallMessageHandler(keep_message);
}

void clear_messages()
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.clear();
}

std::vector<LogLine> messages()
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // Returns a copy made under the lock, so callers can iterate while other threads keep logging.
    return g_log;
}

int count_message(QtMsgType type, const std::string &text)
{
    // Whole-text match only: a kept line "abc" counts for "abc" but not for "ab".
    int n = 0;
    for (const LogLine &line : messages())
        if (line.type == type && line.text == text)
            n++;
    return n;
}

// --------------------------------------------------------------- stand-ins
ToolDir::ToolDir()
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
    // literal.
    char tmpl[] = "/tmp/zv-guitools.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    // mkdtemp creates the directory with mode 0700; this widens it to 0755.
    chmod(dir_.c_str(), 0755);
    const char *path = getenv("PATH");
    // With PATH unset, a usable default is kept, so the destructor restores something workable.
    old_path_ = path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    // Prepended, so a script here wins over a system tool of the same name for every child
    // process.
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
}

ToolDir::~ToolDir()
{
    // PATH is restored before the directory is removed.
    setenv("PATH", old_path_.c_str(), 1);
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
}

void ToolDir::add_script(const std::string &name, const std::string &body) const
{
    std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, before chmod runs.
    // The body follows the shebang as given, so the caller supplies its newlines.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

std::string printing_script(const std::string &text)
{
    // printf with the text as its argument prints it byte for byte.
    std::string quoted = "'";
    // Each single quote becomes '\'' (close, escaped quote, reopen). Example: it's gives printf
    // '%s' 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // Passing the text as the argument of '%s' means a % or backslash in it is printed literally,
    // not read as a directive.
    return "printf '%s' " + quoted + "'\n";
}

// -------------------------------------------------------------- catalogue
std::string program_dir()
{
    return QCoreApplication::applicationDirPath().toStdString();
}

std::string catalogue_path()
{
    return program_dir() + "/SecurityCmd.xml";
}

void write_catalogue(const std::string &text)
{
    // Binary and trunc make the file hold exactly these bytes, with nothing left from an earlier
    // catalogue.
    std::ofstream(catalogue_path(), std::ios::binary | std::ios::trunc) << text;
}

void remove_catalogue()
{
    // Its result is ignored, so removing a catalogue that is not there is harmless.
    unlink(catalogue_path().c_str());
}

std::string shipped_catalogue()
{
    std::ifstream in(ZV_SHIPPED_CATALOGUE, std::ios::binary);
    if (!in)
        throw std::runtime_error("no shipped catalogue at " ZV_SHIPPED_CATALOGUE);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

QByteArray identify_page(bool signature, uint64_t sectors, const std::string &serial, uint8_t tries_left,
                         uint8_t password_set)
{
    QByteArray page(512, '\0');
    // Serial in bytes 20–39, cut at 20 characters and padded with spaces; "FAKE0001" leaves 12
    // spaces.
    for (int i = 0; i < 20; i++)
        page[20 + i] = i < static_cast<int>(serial.size()) ? serial[static_cast<size_t>(i)] : ' ';
    for (int i = 0; i < 8; i++)
        page[200 + i] = static_cast<char>((sectors >> (8 * i)) & 0xFF);
    if (signature) {
        // The two signature bytes at 262–263 are written only when signature is true; otherwise
        // they stay zero.
        page[262] = 0x44;
        page[263] = 0x53;
    }
    // Byte 442 holds tries left and 443 holds password-set; the model tests rely on 0xFF here
    // being read back as -1.
    page[442] = static_cast<char>(tries_left);
    page[443] = static_cast<char>(password_set);
    return page;
}

// ------------------------------------------------------- stand-in service
class FakeServiceObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.varo.zvsecurity.dbus")

public:
    void set_answers(const QString &method, const std::vector<Answer> &answers)
    {
        QMutexLocker lock(&mutex_);
        // Replaces the whole queue for the method, so answers not yet used from an earlier call
        // are dropped.
        answers_[method] = std::deque<Answer>(answers.begin(), answers.end());
    }
    void set_device_answer(const QString &dev, const Answer &a)
    {
        QMutexLocker lock(&mutex_);
        // Kept until replaced, and consulted only for getidentify calls, ahead of that method's
        // queue.
        device_answers_[dev] = a;
    }
    std::vector<Call> calls() const
    {
        QMutexLocker lock(&mutex_);
        return calls_;
    }

public slots:
    int getidentify(const QString &devname, const QByteArray &inbuf, const QByteArray &indata, QByteArray &outdata)
    {
        // The data methods pass outdata so a Normal answer can fill it; reset and format pass null
        // and are recorded with empty buffers.
        return serve("getidentify", devname, inbuf, indata, &outdata);
    }
    int read(const QString &devname, const QByteArray &inbuf, const QByteArray &indata, QByteArray &outdata)
    {
        return serve("read", devname, inbuf, indata, &outdata);
    }
    int write(const QString &devname, const QByteArray &inbuf, const QByteArray &indata, QByteArray &outdata)
    {
        return serve("write", devname, inbuf, indata, &outdata);
    }
    int send_cmd(const QString &devname, const QByteArray &inbuf, const QByteArray &indata, QByteArray &outdata)
    {
        return serve("send_cmd", devname, inbuf, indata, &outdata);
    }
    int reset(const QString &devname) { return serve("reset", devname, {}, {}, nullptr); }
    int format(const QString &devname) { return serve("format", devname, {}, {}, nullptr); }

private:
    Answer next_answer(const QString &method, const QString &dev)
    {
        QMutexLocker lock(&mutex_);
        // The call is recorded before any answer is chosen, so calls_of counts calls that got the
        // default answer too.
        calls_.push_back({method, dev, QByteArray(), QByteArray()});
        if (method == "getidentify" && device_answers_.count(dev) != 0)
            return device_answers_[dev];
        std::deque<Answer> &queue = answers_[method];
        // An empty queue gives a default Answer: Normal, status 0, empty data.
        if (queue.empty())
            return Answer();
        Answer a = queue.front();
        // The last answer is never popped, so answers 101, 102, 103 are served as 101, 102, 103,
        // 103, and so on.
        if (queue.size() > 1)
            queue.pop_front();
        return a;
    }

    int serve(const QString &method, const QString &dev, const QByteArray &inbuf, const QByteArray &indata,
              QByteArray *outdata)
    {
        Answer a = next_answer(method, dev);
        {
            QMutexLocker lock(&mutex_);
            calls_.back().inbuf = inbuf;
            calls_.back().indata = indata;
            // message() is only meaningful inside a D-Bus call, so a direct call records
            // interactive as false.
            calls_.back().interactive = calledFromDBus() && message().isInteractiveAuthorizationAllowed();
        }
        const bool data_method = outdata != nullptr;
        switch (a.kind) {
        // Qt sends the returned int as the reply's status and outdata as its out argument.
        case Answer::Normal:
            if (data_method)
                *outdata = a.data;
            return a.status;
        case Answer::StatusOnly:
            // With a delayed reply, Qt sends no automatic reply; the manual one carries only the
            // status, without the data array a data method's caller expects.
            setDelayedReply(true);
            connection().send(message().createReply(QVariant(a.status)));
            return 0;
        case Answer::WrongSignature:
            setDelayedReply(true);
            // The reply's single argument is a string where the caller expects an int.
            connection().send(message().createReply(QVariant(QString("not a status"))));
            return 0;
        case Answer::Error:
            // The return value is ignored by Qt once an error reply has been sent.
            sendErrorReply(a.error_name, "the stand-in service refuses");
            return 0;
        case Answer::Late: {
            setDelayedReply(true);
            QDBusConnection conn = connection();
            QDBusMessage call = message();
            // Connection, message and answer are captured by value because this slot returns at
            // once. The timer runs on this object's thread after delay_ms and sends the status
            // plus data, as Normal would.
            QTimer::singleShot(a.delay_ms, this, [conn, call, a, data_method]() mutable {
                QList<QVariant> args{QVariant(a.status)};
                if (data_method)
                    args << QVariant(a.data);
                conn.send(call.createReply(args));
            });
            return 0;
        }
        }
        return 0;
    }

    // Mutable so calls() can lock in a const method; it guards all three containers, which the
    // test thread reads while the service thread writes.
    mutable QMutex mutex_;
    std::map<QString, std::deque<Answer>> answers_;
    std::map<QString, Answer> device_answers_;
    std::vector<Call> calls_;
};

FakeService::FakeService(const svctest::PrivateSystemBus &bus) : object_(new FakeServiceObject)
{
    static int counter = 0;
    // Each instance gets a fresh connection name from the counter, because Qt reuses a connection
    // of an existing name.
    connection_name_ = QString("zv-fake-service-%1").arg(counter++);
    QDBusConnection conn =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), connection_name_);
    // Qt delivers calls to an object on the thread it lives in, so the move happens before
    // registering, and the test's thread stays free to block in its own call.
    object_->moveToThread(&thread_);
    thread_.start();
    // ExportAllSlots exposes only the public slots, which are the six service methods.
    if (!conn.registerObject("/", object_, QDBusConnection::ExportAllSlots))
        throw std::runtime_error("stand-in service: cannot register /");
    // A service process that just ended may still own the name until the
    // bus has noticed its connection closing.
    for (int i = 0; !conn.registerService("com.varo.zvsecurity.dbus"); i++) {
        // There are 201 attempts and 200 sleeps of 25 ms, about 5 s. The cleanup is done here
        // because a throwing constructor runs no destructor.
        if (i == 200) {
            conn.unregisterObject("/");
            QDBusConnection::disconnectFromBus(connection_name_);
            thread_.quit();
            thread_.wait();
            delete object_;
            throw std::runtime_error("stand-in service: cannot own the name");
        }
        usleep(25 * 1000);
    }
}

FakeService::~FakeService()
{
    // Finds the connection opened in the constructor by its name.
    QDBusConnection conn(connection_name_);
    conn.unregisterService("com.varo.zvsecurity.dbus"); // returns once the bus released it
    conn.unregisterObject("/");
    QDBusConnection::disconnectFromBus(connection_name_);
    // The thread is stopped before the object that lives in it is deleted.
    thread_.quit();
    thread_.wait();
    delete object_;
}

void FakeService::answer(const QString &method, const Answer &a)
{
    // A one-answer queue, whose answer is never popped, so it serves every later call.
    object_->set_answers(method, {a});
}

void FakeService::answer_in_turn(const QString &method, const std::vector<Answer> &answers)
{
    object_->set_answers(method, answers);
}

void FakeService::answer_device(const QString &dev, const Answer &a)
{
    object_->set_device_answer(dev, a);
}

std::vector<Call> FakeService::calls() const
{
    return object_->calls();
}

std::vector<Call> FakeService::calls_of(const QString &method) const
{
    std::vector<Call> out;
    // Keeps arrival order, so index 0 is the earliest call of the method.
    for (const Call &c : calls())
        if (c.method == method)
            out.push_back(c);
    return out;
}

} // namespace guitest

#include "gui_test_support.moc"
