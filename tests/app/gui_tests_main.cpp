// The in-process GUI tests on the offscreen platform: the window, pages and
// dialogs of the program against the scripted model. Each test class runs
// in turn on the one main window.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "gui_tests.h"
#include "fake_disk.h"
#include "inputpassword.h"

QObject *make_message_dialog_test();
QObject *make_password_rule_test();
QObject *make_disclaimer_test();
QObject *make_set_password_test();
QObject *make_input_password_test();
QObject *make_main_window_test();
QObject *make_startup_test();
QObject *make_catalogue_test();
QObject *make_font_test();
QObject *make_keyboard_test();
QObject *make_verdict_test();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    /* Closing a window must not end the application under test. */
    app.setQuitOnLastWindowClosed(false);
    apptest::capture_messages();

    /* The window opens with the start-up's status call held, which the
     * first test class releases: a disk with a password and its tries. */
    fakedisk::Script held;
    held.hold_status = true;
    QMainWindow *window = apptest::open_main_window(held);

    int failed = 0;
    {
        QObject *test = make_verdict_test();
        failed += QTest::qExec(test, argc, argv);
        delete test;
    }
    /* Released however that class ended (or was not selected); the
     * verdict opens the login page. */
    fakedisk::update([](fakedisk::Script &s) { s.hold_status = false; });
    if (!apptest::wait_until([] {
            return apptest::child<QPushButton>(inputpassword::GetInstance(nullptr), "login_push_button")->isEnabled();
        }))
        qFatal("the start-up check did not run");

    QObject *(*makers[])() = {make_message_dialog_test, make_password_rule_test, make_disclaimer_test,
                              make_set_password_test,   make_input_password_test, make_main_window_test,
                              make_startup_test,        make_catalogue_test,      make_font_test,
                              make_keyboard_test};
    for (auto make : makers) {
        QObject *test = make();
        failed += QTest::qExec(test, argc, argv);
        delete test;
    }
    delete window;
    return failed == 0 ? 0 : 1;
}
