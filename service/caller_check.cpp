/*
 * polkit through its D-Bus interface, called asynchronously with a bound:
 * the subject is the sender's bus name, so that polkit itself finds the
 * process, its user and its session.
 */
#include "caller_check.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QMap>
#include <QVariant>

#include <syslog.h>
#include <time.h>

#include <string>
#include <vector>

/* Longest part of a device name that goes into the log. */
#define LOGGED_NAME_MAX 48

/* Callers whose credentials the bus daemon told, by unique name. A unique
 * name is never given to another connection while the bus runs, and the
 * daemon's answer for it never changes, so an entry stays right. */
#define KNOWN_CALLERS_MAX 32

// Callers the bus daemon described, cached by unique name so a repeat call needs no bus round
// trip. Only known callers are stored, and the whole cache is emptied once it holds
// KNOWN_CALLERS_MAX entries.
static QHash<QString, bus_caller> s_known_callers;

/* The daemon's answer (a{sv}) as a caller. */
static bus_caller caller_in(const QString &v_name, const QDBusMessage &v_reply)
{
    // The defaults describe an unknown caller, whose uid field is 0 like root's. Users of a
    // bus_caller must test known before trusting uid, as ask_caller_may does.
    bus_caller caller;
    caller.name = v_name;
    caller.known = false;
    caller.uid = 0;
    caller.pid = 0;
    // An error reply, a reply with other than one argument, or the empty QDBusMessage passed for
    // an empty name all leave the caller unknown.
    if (v_reply.type() != QDBusMessage::ReplyMessage || v_reply.arguments().size() != 1 ||
        !v_reply.arguments().at(0).canConvert<QDBusArgument>())
        return caller;
    QVariantMap credentials;
    v_reply.arguments().at(0).value<QDBusArgument>() >> credentials;
    const QVariant uid = credentials.value(QStringLiteral("UnixUserID"));
    const QVariant pid = credentials.value(QStringLiteral("ProcessID"));
    // Both keys must be present; a dictionary lacking either one leaves the caller unknown rather
    // than half filled.
    if (!uid.isValid() || !pid.isValid())
        return caller;
    caller.known = true;
    caller.uid = uid.toUInt();
    caller.pid = pid.toUInt();
    return caller;
}

/* The calls waiting for the daemon's answer about a name: one question a
 * name, however many calls it sent meanwhile. */
static QHash<QString, std::vector<std::function<void(const bus_caller &)>>> s_waiting_callers;

void find_caller(const QDBusConnection &v_bus, const QString &v_name,
                 const std::function<void(const bus_caller &)> &v_done)
{
    // A cache hit calls v_done synchronously, before find_caller returns, so callers must not
    // assume the callback comes later.
    const auto found = s_known_callers.constFind(v_name);
    if (found != s_known_callers.constEnd()) {
        v_done(found.value());
        return;
    }
    // An empty name is never sent to the daemon. The default QDBusMessage fails caller_in's reply
    // check, so the answer is an unknown caller, given at once.
    if (v_name.isEmpty()) {
        v_done(caller_in(v_name, QDBusMessage()));
        return;
    }
    // A question for this name is already on the bus, so this callback waits for that answer
    // instead of sending a second question.
    auto waiting = s_waiting_callers.find(v_name);
    if (waiting != s_waiting_callers.end()) {
        waiting.value().push_back(v_done);
        return;
    }
    s_waiting_callers.insert(v_name, {v_done});
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionCredentials"));
    ask << v_name;
    QDBusPendingCallWatcher *pending = new QDBusPendingCallWatcher(v_bus.asyncCall(ask));
    // Only the name is captured; the callbacks are looked up when the reply arrives, so callbacks
    // added after the question was sent are answered too.
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, [v_name](QDBusPendingCallWatcher *v_call) {
        v_call->deleteLater();
        const bus_caller caller = caller_in(v_name, v_call->reply());
        if (caller.known) {
            // The cache is emptied wholesale rather than evicting one entry. For example, with 32
            // entries cached, the 33rd distinct caller clears them all and becomes the only entry.
            if (s_known_callers.size() >= KNOWN_CALLERS_MAX)
                s_known_callers.clear();
            s_known_callers.insert(v_name, caller);
        }
        // The waiting list is taken out before any callback runs. A callback that asks about the
        // same name again therefore hits the cache, or for an unknown caller starts a fresh
        // question, instead of being added to the list being answered.
        const std::vector<std::function<void(const bus_caller &)>> done = s_waiting_callers.take(v_name);
        for (const std::function<void(const bus_caller &)> &answer : done)
            answer(caller);
    });
}

/* polkit's authority and the kinds of its subjects (its D-Bus interface). */
#define POLKIT_SERVICE   "org.freedesktop.PolicyKit1"
#define POLKIT_PATH      "/org/freedesktop/PolicyKit1/Authority"
#define POLKIT_INTERFACE "org.freedesktop.PolicyKit1.Authority"
#define POLKIT_ALLOW_USER_INTERACTION 0x1u

namespace {

/* A polkit subject: its kind and what names it, the struct (sa{sv}). */
struct polkit_subject {
    QString kind;
    QVariantMap details;
};

// Marshals the subject as the struct (sa{sv}) that CheckAuthorization expects. It is registered
// with qDBusRegisterMetaType in ask_caller_may before the first call.
QDBusArgument &operator<<(QDBusArgument &v_arg, const polkit_subject &v_subject)
{
    v_arg.beginStructure();
    v_arg << v_subject.kind << v_subject.details;
    v_arg.endStructure();
    return v_arg;
}

const QDBusArgument &operator>>(const QDBusArgument &v_arg, polkit_subject &v_subject)
{
    v_arg.beginStructure();
    v_arg >> v_subject.kind >> v_subject.details;
    v_arg.endStructure();
    return v_arg;
}

/* The answer (bba{ss}): authorized, a challenge, details. */
bool authorized_in(const QDBusMessage &v_reply)
{
    // Any reply shape other than a single structure counts as a refusal. The challenge flag and
    // the details are read only to walk the structure; only the first boolean decides.
    if (v_reply.type() != QDBusMessage::ReplyMessage || v_reply.arguments().size() != 1)
        return false;
    const QVariant value = v_reply.arguments().at(0);
    if (!value.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::StructureType)
        return false;
    bool authorized = false, challenge = false;
    QMap<QString, QString> details;
    arg.beginStructure();
    arg >> authorized >> challenge >> details;
    arg.endStructure();
    return authorized;
}

/* One open question to polkit: ends at the answer, at the bound or when
 * the caller leaves, whichever comes first, and answers v_done once. */
class polkit_question : public QObject
{
public:
    // Each question gets an id unique within the process from a static counter, so the first is
    // "zvsecurity-1". CancelCheckAuthorization uses this id to name which check to drop.
    polkit_question(const QDBusConnection &v_bus, const bus_caller &v_caller, const char *v_method,
                    const char *v_action, const std::function<void(bool)> &v_done)
        : bus_(v_bus), caller_(v_caller), method_(v_method), action_(v_action), done_(v_done)
    {
        static unsigned long s_next = 0;
        cancellation_id_ = QStringLiteral("zvsecurity-%1").arg(++s_next);
    }

    // CheckAuthorization takes its arguments in this order: subject, action id, details map, flags
    // and cancellation id. The flags allow an agent dialogue only when v_interactive.
    void ask(bool v_interactive, const call_details &v_details)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral(POLKIT_SERVICE), QStringLiteral(POLKIT_PATH),
                                                           QStringLiteral(POLKIT_INTERFACE),
                                                           QStringLiteral("CheckAuthorization"));
        polkit_subject subject;
        subject.kind = QStringLiteral("system-bus-name");
        subject.details.insert(QStringLiteral("name"), caller_.name);
        QMap<QString, QString> details;
        details.insert(QStringLiteral("device"), v_details.device);
        if (!v_details.serial.isEmpty())
            details.insert(QStringLiteral("serial"), v_details.serial);
        call << QVariant::fromValue(subject) << QString::fromLatin1(action_) << QVariant::fromValue(details)
             << (uint)(v_interactive ? POLKIT_ALLOW_USER_INTERACTION : 0u) << cancellation_id_;

        /* The caller leaving ends the question; polkit would otherwise keep
         * a dialogue open for nobody. */
        departure_ = new QDBusServiceWatcher(caller_.name, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
        // When the caller's name leaves the bus, polkit is told to cancel and the call is refused.
        // answer() ignores whichever of this and the reply comes second.
        connect(departure_, &QDBusServiceWatcher::serviceUnregistered, this, [this]() {
            syslog(LOG_WARNING, "%s by uid %u pid %u refused: the caller left before polkit answered", method_,
                   caller_.uid, caller_.pid);
            cancel();
            answer(false);
        });
        // The asynchronous call carries the bound as its timeout. On expiry the reply is the
        // NoReply error, and polkit's pending check is then cancelled, as on departure.
        QDBusPendingCallWatcher *pending =
            new QDBusPendingCallWatcher(bus_.asyncCall(call, PTL_AUTHORIZATION_BOUND_MS), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *v_call) {
            const QDBusMessage reply = v_call->reply();
            if (reply.type() == QDBusMessage::ErrorMessage) {
                const bool bound = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply");
                if (bound) {
                    syslog(LOG_WARNING, "%s by uid %u pid %u refused: polkit did not answer within %d s", method_,
                           caller_.uid, caller_.pid, PTL_AUTHORIZATION_BOUND_MS / 1000);
                    cancel();
                } else {
                    syslog(LOG_ERR, "%s by uid %u pid %u refused: polkit authority unreachable: %s", method_,
                           caller_.uid, caller_.pid, reply.errorMessage().toUtf8().constData());
                }
                answer(false);
                return;
            }
            const bool yes = authorized_in(reply);
            if (!yes)
                syslog(LOG_WARNING, "%s by uid %u pid %u refused: not authorized for %s", method_, caller_.uid,
                       caller_.pid, action_);
            answer(yes);
        });
    }

private:
    // Sent without waiting for a reply; the question is answered no whether or not polkit acts on
    // the cancellation.
    void cancel()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral(POLKIT_SERVICE), QStringLiteral(POLKIT_PATH),
                                                           QStringLiteral(POLKIT_INTERFACE),
                                                           QStringLiteral("CancelCheckAuthorization"));
        call << cancellation_id_;
        bus_.send(call);
    }

    // The answered_ guard makes v_done run exactly once, whichever of the reply, the timeout or
    // the departure arrives first.
    void answer(bool v_yes)
    {
        if (answered_)
            return;
        answered_ = true;
        deleteLater(); /* the watchers go with it; a late answer finds nobody */
        // done_ is copied so the callback runs from a local copy, independent of a question
        // already scheduled for deletion.
        const std::function<void(bool)> done = done_;
        done(v_yes);
    }

    QDBusConnection bus_;
    bus_caller caller_;
    // method_ and action_ are kept as pointers, not copied, so both strings must stay alive until
    // the question has answered.
    const char *method_;
    const char *action_;
    std::function<void(bool)> done_;
    QString cancellation_id_;
    QDBusServiceWatcher *departure_ = nullptr;
    bool answered_ = false;
};

} // namespace

Q_DECLARE_METATYPE(polkit_subject)

void ask_caller_may(const QDBusConnection &v_bus, const bus_caller &v_caller, service_action v_action,
                    const char *v_method, bool v_interactive, const call_details &v_details,
                    const std::function<void(bool)> &v_done)
{
    // The known test comes before the uid test because an unknown caller's uid field is 0 and
    // would otherwise pass as root.
    if (!v_caller.known) {
        log_refusal(v_method, "the bus does not know the caller");
        v_done(false);
        return;
    }
    // Root is let through at once, with no polkit question.
    if (v_caller.uid == 0) {
        v_done(true);
        return;
    }
    // The metatypes are registered once, on the first non-root call, before any subject or details
    // map is marshalled.
    static const bool s_registered = [] {
        qDBusRegisterMetaType<polkit_subject>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    (void)s_registered;
    // The question has no parent; answer() frees it with deleteLater.
    polkit_question *question =
        new polkit_question(v_bus, v_caller, v_method, service_action_id(v_action), v_done);
    question->ask(v_interactive, v_details);
}

/* The device name as it may be logged: printable ASCII, shortened. */
static std::string loggable(const QByteArray &v_name)
{
    // Each byte outside printable ASCII becomes '?', so a multi-byte UTF-8 character shows one '?'
    // per byte. A 50-byte name logs its first 48 bytes followed by "...".
    std::string out;
    for (int i = 0; i < v_name.size() && i < LOGGED_NAME_MAX; i++) {
        const char c = v_name.at(i);
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    if (v_name.size() > LOGGED_NAME_MAX)
        out += "...";
    return out;
}

void log_disk_call(const bus_caller &v_caller, const char *v_method, const char *v_command,
                   const QByteArray &v_devname, int v_result)
{
    syslog(LOG_NOTICE, "%s %s on '%s' by uid %u pid %u: result %d", v_method, v_command,
           loggable(v_devname).c_str(), v_caller.uid, v_caller.pid, v_result);
}

void log_disk_call_started(const bus_caller &v_caller, const char *v_method, const char *v_command,
                           const QByteArray &v_devname)
{
    syslog(LOG_INFO, "%s %s on '%s' by uid %u pid %u: started", v_method, v_command, loggable(v_devname).c_str(),
           v_caller.uid, v_caller.pid);
}

void log_refusal(const char *v_method, const char *v_why)
{
    // Throttled at a resolution of one second. If three refusals come in second T, the first is
    // logged and two are counted. A refusal at T+5 then logs with "(2 more refused since the last
    // line)". The methods and reasons of the dropped refusals are lost; only their number is kept.
    static time_t s_last = 0;
    static unsigned long s_left_out = 0;
    const time_t now = time(NULL);
    if (now == s_last) {
        s_left_out++;
        return;
    }
    s_last = now;
    if (s_left_out > 0)
        syslog(LOG_WARNING, "%s refused: %s (%lu more refused since the last line)", v_method, v_why, s_left_out);
    else
        syslog(LOG_WARNING, "%s refused: %s", v_method, v_why);
    // The count restarts after each logged line, so each line reports only the refusals dropped
    // since the line before it.
    s_left_out = 0;
}
