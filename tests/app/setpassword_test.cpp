// The set-password page: the checks of what the user entered, the set-up
// run's steps and its outcome as the user reads it, and the back button.
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app_codes.h"
#include "gui_tests.h"
#include "inputpassword.h"
#include "setpassword.h"

using apptest::child;

namespace {

// Expected English text for an entry that breaks the length-and-character rule; both the
// all-letters row and the empty row expect it, so an empty entry gets no message of its own.
const char kEnglishRule[] =
    "Invalid password. Passwords must contain  letters and numbers, and must be between 8 and 16 bits.";

// Expected when the entry keeps the rule but its UTF-8 bytes exceed the disk's field; dialog texts
// are compared exactly, so any change to the page's wording must be made here as well.
const char kTooLong[] = "The password is too long for the disk: it keeps at most 32 bytes, and a character outside "
                        "A-Z, a-z and 0-9 takes two to four of them. Please choose a shorter password.";

} // namespace

// Qt Test object for the set-password page, reached through its singleton; every widget is found
// by object name through child<>, so renaming a widget in the page's form breaks these lookups.
// make_set_password_test hands out new instances.
class SetPasswordTest : public QObject {
    Q_OBJECT

    setpassword *page() { return setpassword::GetInstance(nullptr); }
    // Each accessor looks its widget up again on every call, by the object name the page gives it.
    QLineEdit *password() { return child<QLineEdit>(page(), "input_new_password_line_edit"); }
    QLineEdit *again() { return child<QLineEdit>(page(), "input_new_password_line_edit_again"); }
    QLineEdit *prompt() { return child<QLineEdit>(page(), "password_prompt_line_edit"); }
    QPushButton *ok() { return child<QPushButton>(page(), "ok_push_button"); }
    // The back button carries the object name cancel_push_button.
    QPushButton *back() { return child<QPushButton>(page(), "cancel_push_button"); }

    // Sets all three fields and clicks nothing; callers decide whether OK is pressed with a click,
    // Return or not at all.
    void fill(const QString &p, const QString &a, const QString &hint)
    {
        password()->setText(p);
        again()->setText(a);
        prompt()->setText(hint);
    }

    // Enters the three texts and presses OK; the set-up, if it starts, must
    // end the program. Returns the dialogs' texts.
    QStringList submit_and_finish(const QString &p, const QString &a, const QString &hint, int *code)
    {
        fill(p, a, hint);
        // Created before the click so it answers and records every dialog the run opens; its texts
        // are read only after run_until_exit has returned.
        apptest::DialogAnswerer answerer;
        *code = apptest::run_until_exit([this] { QTest::mouseClick(ok(), Qt::LeftButton); });
        return answerer.texts();
    }

private slots:
    // Runs before each test function and each data row: the fake disk is reset to its default
    // script with an empty call list, captured log lines are dropped and the language goes back to
    // English.
    void init()
    {
        fakedisk::reset();
        apptest::clear_messages();
        apptest::use_chinese(false);
        // A set-up run leaves the page as the program ends with it.
        page()->active_cancel(false);
        // Turning formatting off and re-enabling the buttons undoes what a run leaves;
        // show_page(2) then shows this page, and the prompt is cleared by hand because re-entering
        // the page keeps it.
        page()->formating(false);
        page()->control_push_button(true);
        apptest::show_page(2);
        prompt()->clear();
    }

    // Runs even after a failed check, so a test that switched to Chinese cannot leak the language
    // into the next one.
    void cleanup()
    {
        apptest::use_chinese(false);
    }

    // Each row is one entry the page refuses and the single warning it must show for it.
    void a_refused_entry_warns_and_clears_every_field_data()
    {
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("warning");
        // Eight letters and no digit: the length fits but the rule still fails.
        QTest::newRow("rule") << "abcdefgh" << "abcdefgh" << "my hint" << kEnglishRule;
        QTest::newRow("empty") << "" << "" << "" << kEnglishRule;
        // Only the last character differs, so the comparison must cover the whole text.
        QTest::newRow("confirmation one character off")
            << "abcd1234" << "abcd1235" << "my hint" << "The password is not the same twice.";
        // Containment is by substring: abcd1234 is found inside the longer run abcd12345.
        QTest::newRow("prompt holds the password")
            << "abcd1234" << "abcd1234" << "it is abcd12345!" << "The password prompt contains the password.";
        // A hint equal to the password counts as containing it.
        QTest::newRow("prompt is the password")
            << "abcd1234" << "abcd1234" << "abcd1234" << "The password prompt contains the password.";
        // Keeps the rule (14 characters, typed without an input method: € is
        // AltGr+E) but not the disk's 32-byte field (38 bytes).
        QTest::newRow("beyond the disk's password field")
            << QString::fromUtf8("€€€€€€€€€€€€a1") << QString::fromUtf8("€€€€€€€€€€€€a1")
            << "my hint" << kTooLong;
    }

    // The byte-limit check has its own Chinese text, and the refused entry sends nothing to the
    // disk.
    void a_too_long_password_is_refused_in_chinese_too()
    {
        apptest::use_chinese(true);
        const QString chinese = QString::fromUtf8("€€€€€€€€€€€€a1");
        fill(chinese, chinese, "");
        apptest::DialogAnswerer answerer;
        QTest::mouseClick(ok(), Qt::LeftButton);
        QCOMPARE(answerer.texts(),
                 QStringList({QString::fromUtf8("密码对U盘来说太长：U盘最多保存32个字节，字母A-Z、a-z和数字0-9以外的字符每个占"
                                                "两到四个字节。请选择较短的密码。")}));
        // Counts the calls whose names begin with set_, so both set_password and set_prompt are
        // covered.
        QCOMPARE(fakedisk::count("set_"), 0);
    }

    // After any refusal: one dialog with only an OK button, all three fields emptied (the hint
    // too), the inputs still shown and usable, no set_ call made and the watchdog still on, as the
    // set-up's first disk step is the one that turns it off.
    void a_refused_entry_warns_and_clears_every_field()
    {
        QFETCH(QString, pass);
        QFETCH(QString, confirmation);
        QFETCH(QString, hint);
        QFETCH(QString, warning);
        fill(pass, confirmation, hint);
        apptest::DialogAnswerer answerer;
        QTest::mouseClick(ok(), Qt::LeftButton);
        QCOMPARE(answerer.texts(), QStringList({warning}));
        // The single button's label is the lowercase ok.
        QCOMPARE(answerer.seen().at(0).button0, QString("ok"));
        QVERIFY(!answerer.seen().at(0).button1_visible);
        QVERIFY(password()->text().isEmpty());
        QVERIFY(again()->text().isEmpty());
        QVERIFY(prompt()->text().isEmpty());
        QVERIFY(password()->isVisible());
        QVERIFY(password()->isEnabled());
        QVERIFY(ok()->isEnabled());
        QCOMPARE(fakedisk::count("set_"), 0);
        QVERIFY(fakedisk::watchdog_on());
    }

    // Two refusals, a mismatch built from Secret99 and then secretive, which has no digit; exactly
    // two debug lines are expected, and no captured line at any level may hold either text.
    void no_secret_reaches_the_log()
    {
        const QString secret = "Secret99";
        fill(secret, secret + "x", "");
        // Cleared after filling, so only what the two OK clicks log is counted.
        apptest::clear_messages(); // from here on, the two checks only
        apptest::DialogAnswerer answerer;
        QTest::mouseClick(ok(), Qt::LeftButton);
        fill("secretive", "secretive", "");
        QTest::mouseClick(ok(), Qt::LeftButton);
        // seen() is compared against a size_t, so the expected count is cast to match.
        QCOMPARE(answerer.seen().size(), size_t(2));
        QCOMPARE(apptest::messages(QtDebugMsg).size(), 2);
        for (const QString &line : apptest::all_messages()) {
            QVERIFY2(!line.contains(secret), qPrintable(line));
            QVERIFY2(!line.contains("secretive"), qPrintable(line));
        }
    }

    // Three refusals in one session; the texts come back in click order: too short, mismatch, then
    // a hint (xabcd1234) that holds the password.
    void the_chinese_warnings()
    {
        apptest::use_chinese(true);
        apptest::DialogAnswerer answerer;
        fill("abc", "abc", "");
        QTest::mouseClick(ok(), Qt::LeftButton);
        fill("abcd1234", "abcd4321", "");
        QTest::mouseClick(ok(), Qt::LeftButton);
        fill("abcd1234", "abcd1234", "xabcd1234");
        QTest::mouseClick(ok(), Qt::LeftButton);
        QCOMPARE(answerer.texts(), QStringList({QString::fromUtf8("密码无效，密码必须由8-16位数字和字母组成。"),
                                                QString::fromUtf8("两次输入密码必须相同。"),
                                                QString::fromUtf8("密码提示信息不能包含密码。")}));
        // The dialog's button label is translated too.
        QCOMPARE(answerer.seen().at(0).button0, QString::fromUtf8("确定"));
    }

    // A full accepted run: exit code 0, one ready dialog, the exact order of disk calls, the ready
    // text also logged at info level, and the watchdog off at the end.
    void the_set_up_runs_every_step_and_reports_ready()
    {
        int code = -1;
        // The prompt holds the password in another case only: accepted.
        const QStringList texts = submit_and_finish("abcd1234", "abcd1234", "ABCD1234 is my hint", &code);
        QCOMPARE(code, 0);
        QCOMPARE(texts, QStringList({"program is ready, welcome to use."}));
        std::vector<std::string> steps;
        // probe calls are dropped first, so however often the disk is polled the comparison does
        // not change.
        for (const std::string &c : fakedisk::calls())
            if (c != "probe")
                steps.push_back(c);
        // The password before the prompt; after each reset the disk is
        // waited for, not the clock.
        const std::vector<std::string> expected = {"watchdog:0",     "set_password:abcd1234",
                                                   "set_prompt:ABCD1234 is my hint", "verify:abcd1234",
                                                   "wait:unlocked",  "format",
                                                   "wait",           "verify:abcd1234",
                                                   "wait:unlocked"};
        // Nine steps: the password is verified and the unlock awaited twice, once before format
        // and once after the wait that follows it.
        QCOMPARE(steps, expected);
        QCOMPARE(apptest::messages(QtInfoMsg), QStringList({"program is ready, welcome to use."}));
        QVERIFY(!fakedisk::watchdog_on());
    }

    // disk_steps is the number of set_, verify, wait and format calls; for example a prompt
    // failure leaves set_password and set_prompt, so 2, and a format failure leaves set_password,
    // set_prompt, verify, wait and format, so 5.
    void the_set_up_result_texts_data()
    {
        QTest::addColumn<int>("failing_step");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("disk_steps");
        const QString set_failed = "set password failed, Please unplug the USB and reset the password.";
        // Once the password is set, the user is told so and how to finish.
        const QString unfinished = "The new password is set, but the disk is not formatted yet. To finish the "
                                   "set-up, unplug the disk, plug it in again and log in with the new password: the "
                                   "program then offers to format it.";
        const QString unfinished_zh = QString::fromUtf8("新密码已设置，但U盘尚未格式化。要完成设置，请拔出U盘后重新插入，"
                                                        "并用新密码登录：程序随后会提示格式化。");
        // failing_step: 0 set password, 1 prompt, 2 format
        // A failed set password writes no prompt: the old one stays with
        // the old password.
        QTest::newRow("set password, 3") << 0 << 3 << false << set_failed << 1;
        QTest::newRow("prompt, 5") << 1 << 5 << false << unfinished << 2;
        // This code gets the bare unfinished text, with no cause sentence in front.
        QTest::newRow("format, service status") << 2 << 260 << false << unfinished << 5;
        // A named code puts a cause sentence and a space before the unfinished text; the Chinese
        // row keeps that space as well.
        QTest::newRow("format, in use")
            << 2 << int(ZV_DISK_ERR_IN_USE) << false
            << "The disk is in use: a file system on it is still open. Close the files and programs that use it. " +
                   unfinished
            << 5;
        QTest::newRow("format, not authorized")
            << 2 << int(ZV_DISK_ERR_NOT_AUTHORIZED) << false
            << "The disk service is not reachable or does not let you use it. " + unfinished << 5;
        QTest::newRow("format, in use, Chinese")
            << 2 << int(ZV_DISK_ERR_IN_USE) << true
            << QString::fromUtf8("U盘正在使用中：其上的文件系统仍被打开。请关闭使用它的文件和程序。 ") + unfinished_zh << 5;
        // At the first step the not-authorized code has its own full text naming the service, in
        // place of set_failed.
        QTest::newRow("set password, not authorized")
            << 0 << int(ZV_DISK_ERR_NOT_AUTHORIZED) << false
            << QString("The disk service is not reachable: zvsecurity-dbus is not running or does not let you use "
                       "it. Please start it, or ask your administrator to allow you to use it, and re-open the "
                       "program.")
            << 1;
        QTest::newRow("set password, 3, Chinese")
            << 0 << 3 << true << QString::fromUtf8("设置密码失败，请拔插U盘后重新运行程序。") << 1;
        QTest::newRow("prompt, 5, Chinese") << 1 << 5 << true << unfinished_zh << 2;
        // The service refused a step at once (too many calls wait for polkit).
        QTest::newRow("set password, service busy")
            << 0 << int(ZV_DISK_ERR_SERVICE_BUSY) << false
            << QString("The disk service is busy: too many requests are waiting for authorization, so it refused "
                       "this one at once. Nothing was sent to the disk. Please finish or cancel the authorization "
                       "requests that are waiting, then try again.")
            << 1;
        // The Chinese service-busy text at the first step carries no unfinished part either,
        // matching the English row above.
        QTest::newRow("set password, service busy, Chinese")
            << 0 << int(ZV_DISK_ERR_SERVICE_BUSY) << true
            << QString::fromUtf8("磁盘服务正忙：等待授权的请求过多，因此立即拒绝了这次请求。没有向U盘发送任何内容。"
                                 "请完成或取消正在等待的授权请求，然后重试。")
            << 1;
        // At format the busy code gets a shorter cause sentence, followed by the unfinished text.
        QTest::newRow("format, service busy")
            << 2 << int(ZV_DISK_ERR_SERVICE_BUSY) << false
            << "The disk service refused the next step at once: too many requests are waiting for authorization. " +
                   unfinished
            << 5;
        // Same layout in Chinese: cause sentence, a space, then unfinished_zh.
        QTest::newRow("format, service busy, Chinese")
            << 2 << int(ZV_DISK_ERR_SERVICE_BUSY) << true
            << QString::fromUtf8("磁盘服务立即拒绝了下一步：等待授权的请求过多。 ") + unfinished_zh << 5;
    }

    // One scripted failure per row; every row still ends the program with code 0, shows exactly
    // the expected dialog and logs the same failure line at info level.
    void the_set_up_result_texts()
    {
        QFETCH(int, failing_step);
        QFETCH(int, code);
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        QFETCH(int, disk_steps);
        fakedisk::Script script;
        // failing_step picks which script field gets the row's code; any value other than 0 or 1
        // means format.
        if (failing_step == 0)
            script.set_password_result = code;
        else if (failing_step == 1)
            script.set_prompt_result = code;
        else
            script.format_result = code;
        // Replaces the default script init set up, before anything is filled or clicked.
        fakedisk::reset(script);
        apptest::use_chinese(chinese);
        int exit_code = -1;
        const QStringList texts = submit_and_finish("abcd1234", "abcd1234", "", &exit_code);
        QCOMPARE(exit_code, 0);
        QCOMPARE(texts, QStringList({text}));
        QCOMPARE(fakedisk::count("set_") + fakedisk::count("verify") + fakedisk::count("wait") +
                     fakedisk::count("format"),
                 disk_steps);
        // A failed set password must not go on to write the prompt.
        if (failing_step == 0)
            QCOMPARE(fakedisk::count("set_prompt"), 0);
        QCOMPARE(apptest::messages(QtInfoMsg), QStringList({"format partition failed. application exit."}));
    }

    // scan_results drives the waits: here the first wait already ends with 1, so the disk is lost
    // before format and the run stops after one wait.
    void a_disk_that_never_comes_back_is_a_failure()
    {
        fakedisk::Script script;
        script.scan_results = {1};
        fakedisk::reset(script);
        int code = -1;
        const QStringList texts = submit_and_finish("abcd1234", "abcd1234", "", &code);
        QCOMPARE(code, 0);
        QVERIFY(texts.size() == 1 && texts.at(0).startsWith("The new password is set, but the disk is not formatted"));
        QCOMPARE(fakedisk::count("wait"), 1);
        QCOMPARE(fakedisk::count("format"), 0);
    }

    // format_ms keeps the format step running for 1500 ms, so the timer at 300 ms fires while the
    // set-up is still under way. The results go into flags and are checked after exit, because a
    // QVERIFY inside the lambda would only return from the lambda.
    void closing_the_window_during_the_set_up_is_refused()
    {
        fakedisk::Script script;
        script.format_ms = 1500;
        fakedisk::reset(script);
        fill("abcd1234", "abcd1234", "");
        apptest::DialogAnswerer answerer;
        bool button_refused = false, close_refused = false, progress_shown = false, inputs_hidden = false;
        const int code = apptest::run_until_exit([&] {
            QTest::mouseClick(ok(), Qt::LeftButton);
            QTimer::singleShot(300, [&] {
                // The window's own close button, then a window-manager close (Alt+F4).
                QTest::mouseClick(child<QPushButton>(apptest::window(), "close"), Qt::LeftButton);
                button_refused = apptest::window()->isVisible();
                // QWidget::close() returns false when the close was refused.
                close_refused = !apptest::window()->close();
                // Read at the same moment as the refusals, to show the progress panel, not the
                // fields, is up during the run.
                progress_shown = child<QPlainTextEdit>(page(), "lineEdit_warning")->isVisible();
                inputs_hidden = !password()->isVisible();
            });
        });
        QCOMPARE(code, 0);
        QVERIFY(button_refused);
        QVERIFY(close_refused);
        QVERIFY(progress_shown);
        QVERIFY(inputs_hidden);
        QVERIFY(apptest::window()->isVisible());
        // Each refusal says why; the set-up went on to its end.
        const QString why = "The disk is being set up. Please wait until the set-up has ended; closing now would "
                            "leave the disk without a file system.";
        // Two refusal dialogs, one for the button and one for close(), and then the ready text:
        // the run was not cut short.
        QCOMPARE(answerer.texts(), QStringList({why, why, "program is ready, welcome to use."}));
        QCOMPARE(fakedisk::count("verify"), 2);
        QCOMPARE(apptest::messages(QtInfoMsg).count("close refused: the disk's set-up is running."), 2);
    }

    void a_disk_lost_after_formatting_is_not_verified()
    {
        // Found after the first reset, never again after the one inside format.
        fakedisk::Script script;
        // The first wait gets 0 and the one after format gets 1, so two waits, one format and no
        // second verify.
        script.scan_results = {0, 1};
        fakedisk::reset(script);
        int code = -1;
        const QStringList texts = submit_and_finish("abcd1234", "abcd1234", "", &code);
        QCOMPARE(code, 0);
        QVERIFY(texts.size() == 1 && texts.at(0).startsWith("The new password is set, but the disk is not formatted"));
        QCOMPARE(fakedisk::count("wait"), 2);
        QCOMPARE(fakedisk::count("format"), 1);
        QCOMPARE(fakedisk::count("verify"), 1); // only the verification before formatting
    }

    // Unlike the row set password, 3, which gets set_failed, the same code with the service
    // unreachable gets a text that names the service.
    void a_lost_disk_service_is_named()
    {
        fakedisk::Script script;
        script.set_password_result = 3;
        script.service_reachable = false;
        fakedisk::reset(script);
        int code = -1;
        const QStringList texts = submit_and_finish("abcd1234", "abcd1234", "", &code);
        QCOMPARE(code, 0);
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.at(0).startsWith("The disk service is not reachable"), qPrintable(texts.at(0)));
    }

    // Return pressed in the confirmation field goes through the same checks as OK; the
    // confirmation abcd12 gives the mismatch warning.
    void return_acts_as_ok()
    {
        fill("abcd1234", "abcd12", "");
        page()->window()->activateWindow();
        // The window must be active before the key press, so the Return reaches it as a user's
        // would.
        QVERIFY(QTest::qWaitForWindowActive(page()->window()));
        apptest::DialogAnswerer answerer;
        QTest::keyClick(again(), Qt::Key_Return);
        // A shortcut clicks its button the way a user sees it, pressed for a moment.
        QVERIFY(answerer.wait_for(1));
        QCOMPARE(answerer.texts(), QStringList({"The password is not the same twice."}));
    }

    // Failing at format ends the run early but only after the panel has been shown. The states are
    // sampled right after the click, while the run goes on; afterwards the fields are back and the
    // panel and bar are hidden.
    void the_progress_panel_replaces_the_fields_while_setting_up()
    {
        fakedisk::Script script;
        script.format_result = 5;
        fakedisk::reset(script);
        fill("abcd1234", "abcd1234", "");
        bool panel_seen = false;
        bool fields_hidden = false;
        bool buttons_disabled = false;
        bool indicator_busy = false;
        apptest::DialogAnswerer answerer;
        const int code = apptest::run_until_exit([&] {
            QTest::mouseClick(ok(), Qt::LeftButton);
            QPlainTextEdit *panel = child<QPlainTextEdit>(page(), "lineEdit_warning");
            panel_seen = panel->isVisible() && panel->toPlainText().contains("Please do not pull out the USB driver");
            QProgressBar *bar = child<QProgressBar>(page(), "progress_bar");
            // A minimum and maximum of 0 puts a QProgressBar in its busy mode.
            indicator_busy = bar->isVisible() && bar->minimum() == 0 && bar->maximum() == 0;
            fields_hidden = !password()->isVisible() && !again()->isVisible() && !prompt()->isVisible();
            buttons_disabled = !ok()->isEnabled() && !back()->isEnabled();
        });
        QCOMPARE(code, 0);
        QVERIFY(panel_seen);
        QVERIFY(fields_hidden);
        QVERIFY(buttons_disabled);
        QVERIFY2(indicator_busy, "a moving indicator while the set-up runs");
        QVERIFY(password()->isVisible());
        QVERIFY(!child<QPlainTextEdit>(page(), "lineEdit_warning")->isVisible());
        QVERIFY(!child<QProgressBar>(page(), "progress_bar")->isVisible());
    }

    // lost_disk 2 scripts the second wait to fail; set_password_result is the code of the first
    // disk step.
    void the_progress_panel_names_each_step_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<int>("lost_disk");
        QTest::addColumn<int>("set_password_result");
        QTest::addColumn<QStringList>("steps");
        // Expected step lines in the order they appear, the reset heading first.
        const QStringList english = {"The USB driver is in the process of resetting",
                                     "Setting the password...",
                                     "Writing the prompt...",
                                     "Unlocking the disk...",
                                     "Waiting for the disk...",
                                     "Formatting the disk...",
                                     "Waiting for the formatted disk...", // formatting resets it too
                                     "Unlocking once more..."};
        // lost_disk: the wait for the disk that fails (0: none)
        QTest::newRow("English") << false << 0 << 0 << english;
        QTest::newRow("Chinese") << true << 0 << 0
                                 << QStringList({QString::fromUtf8("正在配置新密码并格式化..."),
                                                 QString::fromUtf8("正在设置密码..."),
                                                 QString::fromUtf8("正在写入密码提示..."),
                                                 QString::fromUtf8("正在解锁U盘..."),
                                                 QString::fromUtf8("正在等待U盘..."),
                                                 QString::fromUtf8("正在格式化U盘..."),
                                                 QString::fromUtf8("正在等待格式化后的U盘..."),
                                                 QString::fromUtf8("正在再次解锁U盘...")});
        // The first seven lines end at the wait after format, so Unlocking once more... never
        // shows.
        QTest::newRow("the disk does not come back after formatting")
            << false << 2 << 0 << QStringList(english.mid(0, 7));
        // Only the heading and Setting the password... appear before the run stops.
        QTest::newRow("setting the password fails") << false << 0 << 3 << QStringList(english.mid(0, 2));
    }

    // What the panel says while the set-up runs: its warning, then the
    // step under way, one after the other.
    void the_progress_panel_names_each_step()
    {
        // Watches the panel's text: blank lines are dropped and only a text of exactly two lines
        // counts; the first must always be the warning, and the second is recorded when it differs
        // from the last one recorded, so a step shown twice in a row counts once.
        QFETCH(bool, chinese);
        QFETCH(int, lost_disk);
        QFETCH(int, set_password_result);
        QFETCH(QStringList, steps);
        fakedisk::Script script;
        if (lost_disk == 2)
            script.scan_results = {0, 1};
        script.set_password_result = set_password_result;
        fakedisk::reset(script);
        apptest::use_chinese(chinese);
        const QString warning = chinese ? QString::fromUtf8("请勿拔出U盘。") : QString("Please do not pull out the USB driver");
        QPlainTextEdit *panel = child<QPlainTextEdit>(page(), "lineEdit_warning");
        const QString shots = QString(ZV_SCREENSHOT_DIR) + "/set-up-steps";
        QStringList seen;
        // Starts true and is ANDed on every two-line text, so one mismatch anywhere keeps it
        // false.
        bool warned = true;
        QMetaObject::Connection watch = connect(panel, &QPlainTextEdit::textChanged, [&] {
            QStringList lines;
            for (const QString &line : panel->toPlainText().split('\n'))
                if (!line.trimmed().isEmpty())
                    lines << line.trimmed();
            if (lines.size() != 2)
                return; // the panel is being filled
            warned = warned && lines.at(0) == warning;
            if (seen.isEmpty() || seen.last() != lines.at(1)) {
                seen << lines.at(1);
                // The window as it shows the step, kept for people to look at.
                QDir().mkpath(shots);
                // File name: data tag with spaces turned into hyphens, then the step number padded
                // to two digits, e.g. the third step of row English gives English-03.png.
                apptest::window()->grab().save(
                    QString("%1/%2-%3.png").arg(shots, QString(QTest::currentDataTag()).replace(QChar(0x20), QChar(0x2d))).arg(seen.size(), 2, 10, QChar('0')));
            }
        });
        fill("abcd1234", "abcd1234", "");
        apptest::DialogAnswerer answerer;
        const int code = apptest::run_until_exit([this] { QTest::mouseClick(ok(), Qt::LeftButton); });
        // Disconnected before the locals the lambda captures go out of scope, since the panel
        // outlives this test.
        disconnect(watch);
        QCOMPARE(code, 0);
        QCOMPARE(seen, steps);
        QVERIFY2(warned, "the warning stays above the step");
    }

    // With cancel allowed, Back emits change_mainwindows_signal once with 1, after which the login
    // page is shown and this page is hidden.
    void back_returns_to_login_when_cancel_is_allowed()
    {
        page()->active_cancel(true);
        QVERIFY(back()->isEnabled());
        QSignalSpy spy(page(), SIGNAL(change_mainwindows_signal(int)));
        QTest::mouseClick(back(), Qt::LeftButton);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        QVERIFY(inputpassword::GetInstance(nullptr)->isVisible());
        QVERIFY(!page()->isVisible());
    }

    // control_push_button(true) enables OK but leaves Back disabled while cancel is not allowed.
    void back_stays_disabled_without_cancel()
    {
        page()->active_cancel(false);
        QVERIFY(!back()->isEnabled());
        page()->control_push_button(true);
        QVERIFY(!back()->isEnabled());
        QVERIFY(ok()->isEnabled());
    }

    // Going to page 1 and back empties both password fields but keeps the hint, and both password
    // fields still mask their input.
    void re_entering_keeps_the_prompt_and_clears_the_passwords()
    {
        fill("abcd1234", "abcd1234", "kept hint");
        apptest::show_page(1);
        apptest::show_page(2);
        QVERIFY(password()->text().isEmpty());
        QVERIFY(again()->text().isEmpty());
        QCOMPARE(prompt()->text(), QString("kept hint"));
        QCOMPARE(password()->echoMode(), QLineEdit::Password);
        QCOMPARE(again()->echoMode(), QLineEdit::Password);
    }
};

// Returns a new test object; the caller takes ownership of it.
QObject *make_set_password_test()
{
    return new SetPasswordTest();
}

#include "setpassword_test.moc"
