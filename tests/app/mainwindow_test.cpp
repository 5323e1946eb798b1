// The main window: the page or message for each verdict of the start-up
// check, the window size for the screen, dragging, and the page switch.
#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app_codes.h"
#include "disclaimer.h"
#include "gui_tests.h"
#include "inputpassword.h"
#include "passwordstatusthread.h"
#include "screen_size.h"
#include "setpassword.h"

using apptest::child;

namespace {

// Calls the window's password_status_slots by name with DirectConnection, so the slot has finished
// before dispatch returns and the test can inspect pages, messages and fake-disk calls at once.
// The two numbers are the status and value pair that PasswordStatusThread's resultReady carries,
// as the_start_up_check shows.
void dispatch(int status, int value)
{
    QMetaObject::invokeMethod(apptest::window(), "password_status_slots", Qt::DirectConnection, Q_ARG(int, status),
                              Q_ARG(int, value));
}

// -1 when no page is visible.
int visible_page()
{
    // Index 0 is disclaimer, 1 inputpassword and 2 setpassword, the same numbers show_page takes
    // and the data rows use. With only setpassword visible the loop returns 2; with two pages
    // visible it returns -2 as soon as the second is found.
    const bool shown[] = {disclaimer::GetInstance(nullptr)->isVisible(), inputpassword::GetInstance(nullptr)->isVisible(),
                          setpassword::GetInstance(nullptr)->isVisible()};
    int page = -1;
    for (int i = 0; i < 3; i++) {
        if (shown[i]) {
            if (page >= 0)
                return -2; // more than one
            page = i;
        }
    }
    return page;
}

// A mouse event at a global position, as the window system delivers it.
void send_mouse(QWidget *target, QEvent::Type type, const QPoint &global)
{
    const QPointF local = target->mapFromGlobal(global);
    // Press and move report the left button as held; a release reports it as the button that
    // changed while none is held any longer.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, local, QPointF(global), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

// QTest runs each private slot as a test in declaration order, calling init before and cleanup
// after each one; a slot named X_data supplies the rows, and X runs once per row.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Each slot starts with a fresh fake disk, no captured messages, English text and only the
    // login page (index 1) showing. The row "an unknown status changes nothing" expects page 1
    // only because of this.
    void init()
    {
        fakedisk::reset();
        apptest::clear_messages();
        apptest::use_chinese(false);
        apptest::show_page(1);
    }

    // A failing QCOMPARE returns from the slot early, so a Chinese row could leave Chinese
    // selected; resetting it here keeps that out of later slots.
    void cleanup()
    {
        apptest::use_chinese(false);
    }

    // Every row expects the watchdog back on afterwards. Only the row for 11 with no tries left
    // shows a message, and only there does the test also require the watchdog to be off while the
    // message is up.
    void the_watchdog_waits_while_a_start_up_message_does_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("watching_after");
        QTest::newRow("10: no password, no message") << 10 << 0 << true;
        QTest::newRow("11 with 3 tries, no message") << 11 << 3 << true;
        QTest::newRow("11 with no try left: message, then the set-up page") << 11 << 0 << true;
    }

    void the_watchdog_waits_while_a_start_up_message_does()
    {
        QFETCH(int, status);
        QFETCH(int, value);
        QFETCH(bool, watching_after);
        // Starts true and is ANDed with the watchdog state on each tick that sees a dialog, so a
        // single tick with the watchdog off leaves it false for good.
        bool watching_while_shown = true;
        apptest::DialogAnswerer answerer;
        QTimer peek;
        QObject::connect(&peek, &QTimer::timeout, [&] {
            if (!answerer.seen().empty() || QApplication::activeModalWidget() != nullptr)
                watching_while_shown = watching_while_shown && fakedisk::watchdog_on();
        });
        // A 1 ms timer fires only while an event loop runs, so its ticks fall inside dispatch only
        // when the slot runs one, as a shown message does.
        peek.start(1);
        dispatch(status, value);
        peek.stop();
        // In the other rows no tick sees a dialog, so watching_while_shown stays true there and is
        // not checked.
        if (value == 0 && status == 11) {
            QCOMPARE(answerer.seen().size(), size_t(1));
            QVERIFY(!watching_while_shown);
        }
        QCOMPARE(fakedisk::watchdog_on(), watching_after);
        const std::vector<std::string> calls = fakedisk::calls();
        QVERIFY(!calls.empty());
        // In every row the slot's first call on the fake disk switches the watchdog off, before
        // anything else it does there.
        QCOMPARE(calls.front(), std::string("watchdog:0"));
    }

    void verdicts_that_show_a_page_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("value");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("page");
        QTest::newRow("10: no password") << 10 << 0 << QStringList() << 0;
        QTest::newRow("11 with 3 tries") << 11 << 3 << QStringList() << 1;
        QTest::newRow("11 with 0 tries")
            << 11 << 0
            << QStringList({"The maximum number of password retries has been reached and the data has been "
                            "cleared.Please reconfigure the password and use it."})
            << 2;
        // Status 3 is none of the handled verdicts, so no message appears and the login page that
        // init showed stays the only one.
        QTest::newRow("an unknown status changes nothing") << 3 << 0 << QStringList() << 1;
    }

    void verdicts_that_show_a_page()
    {
        QFETCH(int, status);
        QFETCH(int, value);
        QFETCH(QStringList, texts);
        QFETCH(int, page);
        // Enabling cancel first means that, in the page-2 row, a disabled cancel button was
        // disabled by the verdict itself and not left over from an earlier slot.
        setpassword::GetInstance(nullptr)->active_cancel(true);
        apptest::DialogAnswerer answerer;
        dispatch(status, value);
        QCOMPARE(answerer.texts(), texts);
        QCOMPARE(visible_page(), page);
        if (page == 2)
            QVERIFY2(!child<QPushButton>(setpassword::GetInstance(nullptr), "cancel_push_button")->isEnabled(),
                     "no way back");
        // None of these verdicts ends the program, so the fake disk must record no exit.
        QCOMPARE(fakedisk::count("exit"), 0);
    }

    void verdicts_that_end_the_program_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("log");
        // In the 12 and 15 rows the log column is empty: those verdicts write no critical message,
        // and the test compares that case with an empty list.
        QTest::newRow("9") << 9 << false
                           << "Failed to get the U disk password information, please unplug the disk and re-open "
                              "the program."
                           << "get disk password status failed. application exit.";
        QTest::newRow("12") << 12 << false
                            << "The program is not on the secure disk and cannot run. Please use the correct way to "
                               "run."
                            << QString();
        QTest::newRow("15") << 15 << false
                            << "The program has not found R27D_Q disk with public status, it will exit." << QString();
        QTest::newRow("2: the serial number") << 2 << false
                                              << "Failed to get the U disk information, please unplug the disk and "
                                                 "re-open the program."
                                              << "get disk information failed. application exit.";
        QTest::newRow("no disk service")
            << int(ZV_APP_SERVICE_UNREACHABLE) << false
            << "The disk service is not reachable: zvsecurity-dbus is not running or does not let you use it. Please "
               "start it, or ask your administrator to allow you to use it, and re-open the program."
            << "disk service unreachable. application exit.";
        // The expected text embeds this path, built from the test binary's own folder, so these
        // two rows follow wherever the binary is run from.
        const QString catalogue = QCoreApplication::applicationDirPath() + "/SecurityCmd.xml";
        QTest::newRow("unreadable catalogue")
            << int(ZV_DISK_ERR_NO_CATALOGUE) << false
            << "The command catalogue " + catalogue + " cannot be read: the program is not installed completely. "
                                                      "Nothing was sent to the disk. Please reinstall the program."
            << "command catalogue unreadable. application exit.";
        QTest::newRow("unreadable catalogue, Chinese")
            << int(ZV_DISK_ERR_NO_CATALOGUE) << true
            << QString::fromUtf8("无法读取命令目录 %1：程序安装不完整。未向U盘发送任何命令。请重新安装程序。").arg(catalogue)
            << "command catalogue unreadable. application exit.";
        QTest::newRow("9, Chinese") << 9 << true << QString::fromUtf8("获取U盘密码状态失败，请拔插U盘后重新运行程序。")
                                    << "get disk password status failed. application exit.";
        QTest::newRow("12, Chinese") << 12 << true
                                     << QString::fromUtf8("程序无法在非瓦罗安全盘上运行。请使用正确的方式运行程序。")
                                     << QString();
        QTest::newRow("15, Chinese") << 15 << true
                                     << QString::fromUtf8("当前计算机未发现青岚加密U盘处于公共区，程序即将退出。")
                                     << QString();
        QTest::newRow("2, Chinese") << 2 << true << QString::fromUtf8("获取U盘信息失败，请拔插U盘后重新运行程序。")
                                    << "get disk information failed. application exit.";
        QTest::newRow("no disk service, Chinese")
            << int(ZV_APP_SERVICE_UNREACHABLE) << true
            << QString::fromUtf8("无法连接磁盘服务：zvsecurity-dbus 未运行或不允许您使用。请启动该服务，或请管理员允许您使用，"
                                 "然后重新运行程序。")
            << "disk service unreachable. application exit.";
    }

    void verdicts_that_end_the_program()
    {
        QFETCH(int, status);
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        QFETCH(QString, log);
        apptest::use_chinese(chinese);
        apptest::DialogAnswerer answerer;
        const int code = apptest::run_until_exit([status] { dispatch(status, 0); });
        QCOMPARE(code, 0);
        QCOMPARE(answerer.texts(), QStringList({text}));
        QCOMPARE(answerer.seen().at(0).button0, chinese ? QString::fromUtf8("确定") : QString("Ok"));
        QVERIFY(!answerer.seen().at(0).button1_visible);
        const QWidget *host = child<QWidget>(apptest::window(), "loginWidget");
        QCOMPARE(answerer.seen().at(0).position, host->mapToGlobal(QPoint(0, 0)));
        QCOMPARE(fakedisk::count("exit"), 1);
        QVERIFY(!fakedisk::watchdog_on()); // off while the message waited, and the program ends
        // With no "watchdog:1" recorded, the watchdog stayed off from the message until the exit
        // and was never switched back on in between.
        QCOMPARE(fakedisk::count("watchdog:1"), 0);
        QCOMPARE(apptest::messages(QtCriticalMsg), log.isEmpty() ? QStringList() : QStringList({log}));
    }

    // The script maps straight through. With the service reachable and both results 0,
    // password_set 0 gives 10 and 0 whatever the tries (5 in that row), and password_set 1 with 3
    // tries gives 11 and 3. A nonzero init_result (15, 2) or status_result (9, 12) becomes the
    // status, with value 0. An unreachable service gives ZV_APP_SERVICE_UNREACHABLE without init
    // being called.
    void the_start_up_check_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<int>("init_result");
        QTest::addColumn<int>("status_result");
        QTest::addColumn<int>("password_set");
        QTest::addColumn<int>("tries");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("value");
        QTest::newRow("no password") << true << 0 << 0 << 0 << 5 << 10 << 0;
        QTest::newRow("password, 3 tries") << true << 0 << 0 << 1 << 3 << 11 << 3;
        QTest::newRow("password, no tries") << true << 0 << 0 << 1 << 0 << 11 << 0;
        QTest::newRow("no disk") << true << 15 << 0 << 0 << 0 << 15 << 0;
        QTest::newRow("serial number") << true << 2 << 0 << 0 << 0 << 2 << 0;
        QTest::newRow("identify failed") << true << 0 << 9 << 1 << 3 << 9 << 0;
        QTest::newRow("not a secure disk") << true << 0 << 12 << 1 << 3 << 12 << 0;
        QTest::newRow("no disk service") << false << 0 << 0 << 1 << 3 << int(ZV_APP_SERVICE_UNREACHABLE) << 0;
    }

    void the_start_up_check()
    {
        QFETCH(bool, service);
        QFETCH(int, init_result);
        QFETCH(int, status_result);
        QFETCH(int, password_set);
        QFETCH(int, tries);
        QFETCH(int, status);
        QFETCH(int, value);
        fakedisk::Script script;
        script.service_reachable = service;
        script.init_result = init_result;
        script.status_result = status_result;
        script.status = {password_set, tries};
        fakedisk::reset(script);
        // The thread runs on its own, without the window. wait() returns true once it has
        // finished, and by then exactly one resultReady must have been emitted.
        PasswordStatusThread worker;
        QSignalSpy spy(&worker, SIGNAL(resultReady(int, int)));
        worker.start();
        QVERIFY(worker.wait());
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), status);
        QCOMPARE(spy.at(0).at(1).toInt(), value);
        // Without the service the disks are not even looked for.
        QCOMPARE(fakedisk::count("init"), service ? 1 : 0);
    }

    // In every row the height is 535 and the width is 535 times the screen's width over its
    // height, rounded down: 1920 × 1080 gives 951.1, so 951, and 1024 × 768 gives 713.3, so 713.
    // The 1366 × 768 row has the same 951 window as 1920 × 1080 but a page one pixel wider, so the
    // page width does not come from the rounded window width.
    void the_window_size_for_the_screen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("page_width");
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QSize(951, 535) << 313;
        QTest::newRow("1024 x 768") << QSize(1024, 768) << QSize(713, 535) << 235;
        QTest::newRow("1366 x 768") << QSize(1366, 768) << QSize(951, 535) << 314;
        QTest::newRow("2560 x 1080") << QSize(2560, 1080) << QSize(1268, 535) << 418;
    }

    void the_window_size_for_the_screen()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, window);
        QFETCH(int, page_width);
        QCOMPARE(window_size_for(screen), window);
        QCOMPARE(page_width_for(screen), page_width);
    }

    void the_window_fits_and_centres_on_the_screen()
    {
        // 800 x 600: 713 x 535, centred by integer halving of both centres.
        QMainWindow *w = apptest::window();
        QCOMPARE(w->size(), QSize(713, 535));
        // 799 halved is 399 and 713 halved is 356, giving x 43; 599 halved is 299 and 535 halved
        // is 267, giving y 32.
        QCOMPARE(w->pos(), QPoint(399 - 356, 299 - 267));
        // The whole design at once: the background is the window's content.
        QCOMPARE(w->centralWidget(), child<QWidget>(w, "centralWidget"));
        // The width of 235 equals the page width of the 1024 × 768 row, another 4:3 screen. The
        // corner (374, 149) is 0.525 and 0.28 of the 713 × 535 window, truncated, the same
        // fractions page_host uses in program_test.cpp.
        QCOMPARE(child<QWidget>(w, "loginWidget")->geometry(), QRect(374, 149, 235, 304));
        QCOMPARE(child<QWidget>(w, "contentWidget")->geometry(), QRect(363, 58, 256, 401));
        QCOMPARE(child<QWidget>(w, "ZvicoWidget")->geometry(), QRect(470, 80, 53, 53));
        // The close button ends 2 pixels in from the 713-pixel right edge (691 + 20 = 711), and
        // min ends one pixel to its left.
        QCOMPARE(child<QPushButton>(w, "close")->geometry(), QRect(691, 5, 20, 20));
        QCOMPARE(child<QPushButton>(w, "min")->geometry(), QRect(670, 5, 20, 20));
        QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(w->testAttribute(Qt::WA_TranslucentBackground));
        // The icon file holds renderings for each size the desktop asks for.
        const QIcon icon = w->windowIcon();
        QCOMPARE(icon.pixmap(QSize(256, 256)).size(), QSize(256, 256));
        QCOMPARE(icon.pixmap(QSize(16, 16)).size(), QSize(16, 16));
        QImageReader reader(QStringLiteral(":/image/bin/ZVSecurity.ico"));
        // Counting the images in the resource file checks the file itself, while the pixmap checks
        // above only see what QIcon hands back.
        QCOMPARE(reader.imageCount(), 7);
    }

    // The press point (60, 300) lies left of loginWidget (x 374) and contentWidget (x 363), so it
    // falls on bare background, where a drag may start.
    void dragging_the_background_moves_the_window_by_the_pointer()
    {
        QMainWindow *w = apptest::window();
        const QPoint before = w->pos();
        QWidget *background = w->centralWidget();
        const QPoint press = w->mapToGlobal(QPoint(60, 300));
        send_mouse(background, QEvent::MouseButtonPress, press);
        send_mouse(background, QEvent::MouseMove, press + QPoint(10, -4));
        send_mouse(background, QEvent::MouseMove, press + QPoint(30, -10));
        send_mouse(background, QEvent::MouseButtonRelease, press + QPoint(30, -10));
        // The window moves by the pointer's whole travel from press to release, (30, -10). The
        // intermediate step (10, -4) does not add to it.
        QCOMPARE(w->pos(), before + QPoint(30, -10));
        // Put back so that the following slot reads the centred position as its starting point.
        w->move(before);
    }

    // The press lands on the close button, so the move must not drag the window. The release, 300
    // pixels left and 200 down, is off the button, so it must not count as a click that would
    // close the window.
    void pressing_the_close_button_starts_no_drag()
    {
        QMainWindow *w = apptest::window();
        const QPoint before = w->pos();
        QPushButton *close = child<QPushButton>(w, "close");
        const QPoint press = close->mapToGlobal(QPoint(10, 10));
        send_mouse(close, QEvent::MouseButtonPress, press);
        send_mouse(close, QEvent::MouseMove, press + QPoint(30, -10));
        // Released away from the button: no click either.
        send_mouse(close, QEvent::MouseButtonRelease, press + QPoint(-300, 200));
        QCOMPARE(w->pos(), before);
        QVERIFY(w->isVisible());
    }

    void the_page_switch_shows_one_page_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("page");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("2") << 2 << 2;
        // 3 and -1 lie outside 0–2, and these rows expect show_page to hide all three pages, so
        // visible_page reports -1.
        QTest::newRow("3 hides all") << 3 << -1;
        QTest::newRow("-1 hides all") << -1 << -1;
    }

    void the_page_switch_shows_one_page()
    {
        QFETCH(int, index);
        QFETCH(int, page);
        apptest::show_page(index);
        QCOMPARE(visible_page(), page);
    }
};

// Returns a new test object on each call; the caller owns it and decides when to run and delete
// it.
QObject *make_main_window_test()
{
    return new MainWindowTest();
}

#include "mainwindow_test.moc"
