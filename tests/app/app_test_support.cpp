// The shared helpers of the in-process GUI tests.
#include "app_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTranslator>

#include "fake_disk.h"
#include "mainwindow.h"
#include "messagedialog.h"

namespace apptest {

namespace {

// Long enough for any step of the code under test; it only bounds a test
// that would otherwise hang, it measures nothing.
const int kPatienceMs = 60000;
// Returned by run_until_exit when its guard timer, not the code under test, ended the event loop,
// so a test can tell the two apart.
const int kExitNotCalled = -1000;

// The handler can be called from any thread that logs, so every access to kept_messages takes this
// mutex.
QMutex message_mutex;
std::vector<std::pair<QtMsgType, QString>> kept_messages;

// Drops the context and keeps only type and text, in the order they arrive; nothing is printed or
// passed on, so captured messages do not reach the console.
void keep_message(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    QMutexLocker lock(&message_mutex);
    kept_messages.emplace_back(type, msg);
}

} // namespace

// The timer fires from the event loop of the thread that built the answerer, so dialogs are
// answered only while some loop runs there, such as wait_until, a dialog's own exec() or
// run_until_exit.
DialogAnswerer::DialogAnswerer(std::vector<Answer> answers) : answers_(std::move(answers))
{
    connect(&timer_, &QTimer::timeout, this, &DialogAnswerer::poll);
    timer_.start(5);
}

DialogAnswerer::~DialogAnswerer() = default;

QStringList DialogAnswerer::texts() const
{
    QStringList list;
    for (const SeenDialog &d : seen_)
        list << d.text;
    return list;
}

// Depends on wait_until handling events so that poll keeps firing; false when fewer than count
// dialogs came within the patience time.
bool DialogAnswerer::wait_for(size_t count)
{
    return wait_until([this, count] { return seen_.size() >= count; });
}

void DialogAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    messagedialog *dialog = qobject_cast<messagedialog *>(modal);
    // current_ holds the dialog already answered, so later ticks while it is still closing neither
    // record nor answer it again; as a QPointer it turns null once that dialog is deleted, so a
    // new dialog at the same address still counts as new.
    if (dialog == nullptr || !dialog->isVisible() || dialog == current_.data())
        return;
    current_ = dialog;

    // The snapshot is taken before any answer, so it shows the dialog as it was when it opened.
    QPlainTextEdit *content = dialog->findChild<QPlainTextEdit *>(QStringLiteral("pop_content"));
    QPushButton *btn0 = dialog->findChild<QPushButton *>(QStringLiteral("btn0"));
    QPushButton *btn1 = dialog->findChild<QPushButton *>(QStringLiteral("btn1"));
    SeenDialog seen;
    seen.text = content->toPlainText();
    seen.button0 = btn0->text();
    seen.button1 = btn1->text();
    seen.button0_visible = btn0->isVisible();
    seen.button1_visible = btn1->isVisible();
    seen.button0_x = btn0->x();
    seen.button1_x = btn1->x();
    seen.read_only = content->isReadOnly();
    seen.cursor_position = content->textCursor().position();
    seen.scroll_value = content->verticalScrollBar()->value();
    seen.scroll_maximum = content->verticalScrollBar()->maximum();
    seen.focus = dialog->focusWidget() != nullptr ? dialog->focusWidget()->objectName() : QString();
    seen.position = dialog->pos();
    seen.width = dialog->width();
    seen.height = dialog->height();
    seen_.push_back(seen);
    // A prefix "out/dlg" gives out/dlg-1.png for the first dialog and out/dlg-2.png for the
    // second; mkpath makes the prefix's directory first.
    if (!pictures_.isEmpty()) {
        QDir().mkpath(QFileInfo(pictures_).path());
        dialog->grab().save(QStringLiteral("%1-%2.png").arg(pictures_).arg(seen_.size()));
    }

    // seen_ already holds this dialog, so its answer is at size() - 1: with {ClickButton1,
    // PressEscape} the first dialog gets ClickButton1, the second PressEscape, and the third and
    // later ones ClickButton0.
    const Answer answer = seen_.size() <= answers_.size() ? answers_[seen_.size() - 1] : ClickButton0;
    switch (answer) {
    case ClickButton0:
        QTest::mouseClick(btn0, Qt::LeftButton);
        break;
    case ClickButton1:
        QTest::mouseClick(btn1, Qt::LeftButton);
        break;
    case PressReturn:
    case PressEscape:
    case PressKeypadEnter:
    // Keys go to the focused widget, so the dialog is made the active window first; with no
    // focused widget they go to the dialog itself. focus() is asked again for each key because Tab
    // moves the focus.
    case TabThenReturn: {
        dialog->activateWindow();
        // A failure is only logged with qCritical; the keys are still sent.
        if (!QTest::qWaitForWindowActive(dialog))
            qCritical("the dialog did not become the active window");
        auto focus = [dialog] {
            return QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : dialog;
        };
        if (answer == TabThenReturn)
            QTest::keyClick(focus(), Qt::Key_Tab);
        // Keypad Enter is sent as Key_Enter with KeypadModifier, a different key from Return.
        if (answer == PressKeypadEnter)
            QTest::keyClick(focus(), Qt::Key_Enter, Qt::KeypadModifier);
        else
            QTest::keyClick(focus(), answer == PressEscape ? Qt::Key_Escape : Qt::Key_Return);
        break;
    }
    }
}

int run_until_exit(const std::function<void()> &action)
{
    // A zero timer queues action so it runs only once exec() below has started, which lets it call
    // QCoreApplication::exit itself.
    QTimer::singleShot(0, action);
    QTimer guard;
    guard.setSingleShot(true);
    // The guard lives on this stack frame; after kPatienceMs it ends the loop with kExitNotCalled.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kExitNotCalled); });
    guard.start(kPatienceMs);
    return QCoreApplication::exec();
}

void capture_messages()
{
    qInstallMessageHandler(keep_message);
}

void clear_messages()
{
    /* QTest installs a handler of its own for each test class. */
    qInstallMessageHandler(keep_message);
    // Cleared under the lock, so a message from another thread lands either before the clear or in
    // the new list.
    QMutexLocker lock(&message_mutex);
    kept_messages.clear();
}

// Copies the matching texts under the lock, in the order they were logged.
QStringList messages(QtMsgType type)
{
    QMutexLocker lock(&message_mutex);
    QStringList list;
    for (const auto &m : kept_messages)
        if (m.first == type)
            list << m.second;
    return list;
}

QStringList all_messages()
{
    QMutexLocker lock(&message_mutex);
    QStringList list;
    for (const auto &m : kept_messages)
        list << m.second;
    return list;
}

void use_chinese(bool on)
{
    // Kept in a static so repeated calls are harmless: turning it on twice loads it once, turning
    // it off when none is installed does nothing.
    static QTranslator *translator = nullptr;
    if (on && translator == nullptr) {
        translator = new QTranslator();
        if (!translator->load(QStringLiteral(":/ts/bin/zvsecurity_zh.qm")))
            qFatal("the embedded catalogue did not load");
        QCoreApplication::installTranslator(translator);
    } else if (!on && translator != nullptr) {
        // Removed from the application before it is deleted.
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
}

// The predicate is checked first, so it returns true at once when it already holds; otherwise
// events are handled in 5 ms steps until kPatienceMs has passed.
bool wait_until(const std::function<bool()> &predicate)
{
    QElapsedTimer clock;
    clock.start();
    while (!predicate()) {
        if (clock.elapsed() > kPatienceMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Set by open_main_window; window() returns null before its first call.
static QMainWindow *the_window = nullptr;

QMainWindow *window()
{
    return the_window;
}

QMainWindow *open_main_window(const fakedisk::Script &v_script)
{
    // The fake disk is reset before the window is built, because the window's start-up check asks
    // it; one "status" request shows that check ran, and a start-up that never makes it ends the
    // program with qFatal.
    fakedisk::reset(v_script);
    MainWindow *window = new MainWindow();
    the_window = window;
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qFatal("the main window was not shown");
    if (!wait_until([] { return fakedisk::count("status") == 1; }))
        qFatal("the start-up check did not run");
    return window;
}

} // namespace apptest
