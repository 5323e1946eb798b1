// The login page: what a login tells the user for each answer of the disk,
// in English and in Chinese, the empty password, Return, the reset and the
// password prompt.
#include <algorithm>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app_codes.h"
#include "gui_tests.h"
#include "inputpassword.h"
#include "setpassword.h"

using apptest::child;

// Gets field, login, reset and prompt from LoginPage. Each test starts from init's default script,
// on the login page, in English.
class InputPasswordTest : public QObject, apptest::LoginPage {
    Q_OBJECT

    static QString busy_text(bool chinese)
    {
        // The expected text for ZV_DISK_ERR_SERVICE_BUSY. Both the login rows and the prompt rows
        // use it.
        return chinese ? QString::fromUtf8("磁盘服务正忙：等待授权的请求过多，因此立即拒绝了这次请求。没有向U盘发送任何内容。"
                                           "请完成或取消正在等待的授权请求，然后重试。")
                       : QString("The disk service is busy: too many requests are waiting for authorization, so it "
                                 "refused this one at once. Nothing was sent to the disk. Please finish or cancel the "
                                 "authorization requests that are waiting, then try again.");
    }

    // True only when all three buttons are enabled again. The tests use it to check that the page
    // restored its controls after an answer or a dialog.
    bool buttons_enabled() { return login()->isEnabled() && reset()->isEnabled() && prompt()->isEnabled(); }

    // The first verification answers 7, then the page's status read gets the given tries left and
    // status_result. Later verifications answer 0.
    static void script_wrong_password(int tries_left, int status_result)
    {
        fakedisk::Script script;
        script.verify_results = {7};
        script.status = {1, tries_left};
        script.status_result = status_result;
        fakedisk::reset(script);
    }

private slots:
    // Runs before each test function and before each of its data rows. It resets the model and the
    // captured messages, switches to English and shows page 1, which these tests treat as the
    // login page.
    void init()
    {
        fakedisk::reset();
        apptest::clear_messages();
        apptest::use_chinese(false);
        apptest::show_page(1);
    }

    // Restores English even when a Chinese row fails, so the test classes that run next on the
    // same window start in English.
    void cleanup()
    {
        apptest::use_chinese(false);
    }

    // With 2 or 3 tries left the count is appended to the message; with 4 or 5 it is not. With 0
    // tries a second dialog follows and the page moves to set-password.
    void a_wrong_password_tells_the_tries_left_data()
    {
        QTest::addColumn<int>("tries");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("to_set_password");
        QTest::newRow("2 tries") << 2 << false
                                 << QStringList({"The password is wrong, please reenter it.Retry the remaining2times."})
                                 << false;
        QTest::newRow("3 tries") << 3 << false
                                 << QStringList({"The password is wrong, please reenter it.Retry the remaining3times."})
                                 << false;
        QTest::newRow("4 tries") << 4 << false << QStringList({"The password is wrong, please reenter it."}) << false;
        QTest::newRow("5 tries") << 5 << false << QStringList({"The password is wrong, please reenter it."}) << false;
        QTest::newRow("0 tries")
            << 0 << false
            << QStringList({"The password is wrong, please reenter it.Retry the remaining0times.",
                            "The maximum number of password retries has been reached and the data has been "
                            "cleared.Please reconfigure the password and use it."})
            << true;
        // In Chinese the same split holds: a count with 2 tries left, none with 5.
        QTest::newRow("2 tries, Chinese") << 2 << true
                                          << QStringList({QString::fromUtf8("密码错误，请重新输入密码。密码重试剩余2次。")})
                                          << false;
        QTest::newRow("5 tries, Chinese") << 5 << true << QStringList({QString::fromUtf8("密码错误，请重新输入密码。")})
                                          << false;
        QTest::newRow("0 tries, Chinese")
            << 0 << true
            << QStringList({QString::fromUtf8("密码错误，请重新输入密码。密码重试剩余0次。"),
                            QString::fromUtf8("密码重试次数已达上限。为了保护你的数据，将进行格式化，所有数据将被清除。"
                                              "请重新配置新密码并格式化后使用。")})
            << true;
    }

    void a_wrong_password_tells_the_tries_left()
    {
        QFETCH(int, tries);
        QFETCH(bool, chinese);
        QFETCH(QStringList, texts);
        QFETCH(bool, to_set_password);
        script_wrong_password(tries, 0);
        apptest::use_chinese(chinese);
        // Cancel is enabled beforehand, so in the 0-tries row the final check shows that the
        // login's own path to set-password disabled it.
        setpassword::GetInstance(nullptr)->active_cancel(true);
        apptest::DialogAnswerer answerer;
        field()->setText("wrong1234");
        QTest::mouseClick(login(), Qt::LeftButton);
        // Waits for as many dialogs as the row expects. qWait(0) then lets queued events run
        // before the pages' visibility is read.
        QVERIFY(answerer.wait_for(size_t(texts.size())));
        QTest::qWait(0);
        QCOMPARE(answerer.texts(), texts);
        QCOMPARE(answerer.seen().at(0).button0, chinese ? QString::fromUtf8("确定") : QString("Ok"));
        QVERIFY(!answerer.seen().at(0).button1_visible);
        // Exactly one verification per click, however many dialogs follow.
        QCOMPARE(fakedisk::count("verify:wrong1234"), 1);
        QVERIFY(buttons_enabled());
        // The watchdog is back on after a failed login.
        QVERIFY(fakedisk::watchdog_on());
        setpassword *target = setpassword::GetInstance(nullptr);
        QCOMPARE(target->isVisible(), to_set_password);
        QCOMPARE(page()->isVisible(), !to_set_password);
        if (to_set_password)
            QVERIFY2(!child<QPushButton>(target, "cancel_push_button")->isEnabled(), "no way back");
    }

    // What the login tells for each outcome that is not a wrong password:
    // never that the password is wrong, and the tries are not read.
    void other_outcomes_are_told_as_they_are_data()
    {
        // The ends column says whether the outcome ends the program (exit code 0) or leaves the
        // login page open with its buttons enabled.
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ends");
        const QString restart = "The password is right, but the disk could not be restarted to unlock it. Please "
                                "unplug the disk, plug it in again and log in again.";
        const QString restart_zh =
            QString::fromUtf8("密码正确，但U盘无法重新启动以解锁。请拔出U盘，重新插入后再登录。");
        const QString too_long = "The password is longer than the disk can take (at most 32 bytes). Nothing was "
                                 "sent to the disk and no try was counted.";
        const QString too_long_zh = QString::fromUtf8("密码超出U盘可接受的长度（最多32字节）。密码未发送到U盘，"
                                                      "也未计入重试次数。");
        const QString unreachable = "The disk could not be reached, and nothing was changed on it. Please check "
                                    "that it is plugged in and try again.";
        const QString unreachable_zh = QString::fromUtf8("无法访问U盘，U盘上没有任何改变。请检查U盘是否已插好，"
                                                         "然后重试。");
        const QString refused = "The disk service is not reachable: zvsecurity-dbus is not running or does not let "
                                "you use it. Please start it, or ask your administrator to allow you to use it, and "
                                "re-open the program.";
        // A failed restart and a refused authorization end the program. Too long, unreachable and
        // busy keep the page.
        QTest::newRow("restart failed") << int(ZV_DISK_ERR_RESTART) << false << restart << true;
        QTest::newRow("restart failed, Chinese") << int(ZV_DISK_ERR_RESTART) << true << restart_zh << true;
        QTest::newRow("too long") << int(ZV_DISK_ERR_PASSWORD_TOO_LONG) << false << too_long << false;
        QTest::newRow("too long, Chinese") << int(ZV_DISK_ERR_PASSWORD_TOO_LONG) << true << too_long_zh << false;
        QTest::newRow("not reached") << int(ZV_DISK_ERR_UNREACHABLE) << false << unreachable << false;
        QTest::newRow("not reached, Chinese") << int(ZV_DISK_ERR_UNREACHABLE) << true << unreachable_zh << false;
        QTest::newRow("not authorized") << int(ZV_DISK_ERR_NOT_AUTHORIZED) << false << refused << true;
        // Refused at once by a service with too many calls waiting for polkit.
        QTest::newRow("service busy") << int(ZV_DISK_ERR_SERVICE_BUSY) << false << busy_text(false) << false;
        QTest::newRow("service busy, Chinese") << int(ZV_DISK_ERR_SERVICE_BUSY) << true << busy_text(true) << false;
    }

    void other_outcomes_are_told_as_they_are()
    {
        QFETCH(int, code);
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        QFETCH(bool, ends);
        fakedisk::Script script;
        script.verify_results = {code};
        fakedisk::reset(script);
        apptest::use_chinese(chinese);
        apptest::DialogAnswerer answerer;
        // A non-ASCII password. The model records it through toStdString (UTF-8), so the count
        // below matches the UTF-8 literal.
        field()->setText(QString::fromUtf8("Pässwort12"));
        // When the outcome ends the program, run_until_exit clicks and runs until the model's
        // queued exit(0), then returns that code.
        if (ends) {
            const int exit_code =
                apptest::run_until_exit([this] { QTest::mouseClick(login(), Qt::LeftButton); });
            QCOMPARE(exit_code, 0);
        } else {
            QTest::mouseClick(login(), Qt::LeftButton);
            QVERIFY(answerer.wait_for(1));
            QTest::qWait(0);
            QVERIFY(buttons_enabled());
            QVERIFY(page()->isVisible());
        }
        QCOMPARE(answerer.texts(), QStringList({text}));
        QCOMPARE(fakedisk::count("verify:Pässwort12"), 1);
        // No status call shows that the tries were not read for these outcomes.
        QCOMPARE(fakedisk::count("status"), 0);
        QVERIFY2(!setpassword::GetInstance(nullptr)->isVisible(), "no way toward the reset");
    }

    // A login sent but not answered (time-out, lost): the tries are read
    // again and told, never "nothing was changed"; a disk in use is named.
    void a_login_without_an_answer_or_on_a_busy_disk_says_so_data()
    {
        // The no-answer rows re-read the tries: status_result 0 gives the count, and
        // ZV_DISK_ERR_IDENTIFY gives the unreadable text. The in-use rows name the open file
        // system.
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status_result");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        const QString unknown = "The disk did not answer the login in time, so it is not known whether it took the "
                                "password.";
        const QString unknown_zh = QString::fromUtf8("U盘未及时应答登录，无法确定它是否接受了密码。");
        QTest::newRow("no answer, 3 tries") << int(ZV_DISK_ERR_NO_ANSWER) << 0 << false
                                            << unknown + " It now shows 3 tries left. Please try again.";
        QTest::newRow("no answer, 3 tries, Chinese")
            << int(ZV_DISK_ERR_NO_ANSWER) << 0 << true << unknown_zh + QString::fromUtf8(" U盘现在显示剩余 3 次重试。请重试。");
        QTest::newRow("no answer, tries unreadable")
            << int(ZV_DISK_ERR_NO_ANSWER) << int(ZV_DISK_ERR_IDENTIFY) << false
            << unknown + " Its tries left could not be read. Please unplug the disk, plug it in again and try again.";
        QTest::newRow("in use") << int(ZV_DISK_ERR_IN_USE) << 0 << false
                                << QString("The password is right, but the disk is in use: a file system on it is "
                                           "still open. Close the files and programs that use it and log in again.");
        QTest::newRow("in use, Chinese")
            << int(ZV_DISK_ERR_IN_USE) << 0 << true
            << QString::fromUtf8("密码正确，但U盘正在使用中：其上的文件系统仍被打开。请关闭使用它的文件和程序后重新登录。");
    }

    void a_login_without_an_answer_or_on_a_busy_disk_says_so()
    {
        QFETCH(int, code);
        QFETCH(int, status_result);
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        fakedisk::Script script;
        script.verify_results = {code};
        // Three tries left, which the no-answer text quotes.
        script.status = {1, 3};
        script.status_result = status_result;
        fakedisk::reset(script);
        apptest::use_chinese(chinese);
        apptest::DialogAnswerer answerer;
        field()->setText(QString::fromUtf8("Pässwort12"));
        QTest::mouseClick(login(), Qt::LeftButton);
        QVERIFY(answerer.wait_for(1));
        QTest::qWait(0);
        QCOMPARE(answerer.texts(), QStringList({text}));
        // Guards against the no-answer text ever claiming that nothing was changed.
        QVERIFY(!text.contains("nothing was changed"));
        QVERIFY(buttons_enabled());
        QVERIFY(page()->isVisible());
        QCOMPARE(fakedisk::count("format"), 0);
    }

    // A login that unlocks a disk without a file system (its set-up stopped
    // after the password was set): the offer to format it, with the wipe
    // warning; accepted, the format runs with the progress panel and the
    // disk is awaited unlocked; declined, the program ends and nothing more
    // is sent.
    void an_unfinished_set_up_is_offered_its_format_data()
    {
        // Each language is run both accepted and declined. Both paths end the program.
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("offer");
        const QString offer = "The disk is unlocked, but its set-up did not finish: it holds no file system yet. "
                              "Format it now? All data on the disk will be erased and cannot be recovered.";
        const QString offer_zh = QString::fromUtf8("U盘已解锁，但其设置未完成：U盘上还没有文件系统。现在格式化吗？"
                                                   "U盘上的所有数据将被清除且无法恢复。");
        QTest::newRow("accepted") << false << true << offer;
        QTest::newRow("accepted, Chinese") << true << true << offer_zh;
        QTest::newRow("declined") << false << false << offer;
        QTest::newRow("declined, Chinese") << true << false << offer_zh;
    }

    void an_unfinished_set_up_is_offered_its_format()
    {
        QFETCH(bool, chinese);
        QFETCH(bool, accept);
        QFETCH(QString, offer);
        fakedisk::Script script;
        // The unlocked disk reports no file system, which leads to the offer. format_ms 300 keeps
        // the format busy long enough for the progress panel to show.
        script.formatted = false;
        script.format_ms = 300;
        fakedisk::reset(script);
        apptest::use_chinese(chinese);
        // Button 0 accepts the offer and button 1 declines it. The answerer gives this answer to
        // the first dialog.
        apptest::DialogAnswerer answerer({accept ? apptest::ClickButton0 : apptest::ClickButton1});
        // The picture folder comes from the data tag with ", " and spaces turned into '-'. For
        // example, "accepted, Chinese" becomes "accepted-Chinese".
        answerer.keep_pictures(QString(ZV_SCREENSHOT_DIR) + "/unfinished-set-up/" +
                               QString(QTest::currentDataTag()).replace(", ", "-").replace(' ', '-'));
        field()->setText(QString::fromUtf8("Pässwort12"));
        const int exit_code = apptest::run_until_exit([this] { QTest::mouseClick(login(), Qt::LeftButton); });
        QCOMPARE(exit_code, 0);
        QVERIFY(answerer.texts().size() >= 1);
        QCOMPARE(answerer.texts().at(0), offer);
        // The offer has a second button, unlike the plain messages.
        QCOMPARE(answerer.seen().at(0).button1_visible, true);
        QCOMPARE(fakedisk::count("probe_file_system"), 1);
        if (!accept) {
            // Declined: only the offer was shown and no format was sent.
            QCOMPARE(answerer.texts().size(), 1);
            QCOMPARE(fakedisk::count("format"), 0);
            return;
        }
        QCOMPARE(fakedisk::count("format"), 1);
        const std::vector<std::string> calls = fakedisk::calls();
        // The wait for the unlocked disk must come after the format, so the search for it starts
        // at the format's position.
        const auto format = std::find(calls.begin(), calls.end(), "format");
        QVERIFY(std::find(format, calls.end(), "wait:unlocked") != calls.end());
        // Accepted: the offer, then the ready message.
        QCOMPARE(answerer.texts().size(), 2);
        QCOMPARE(answerer.texts().at(1),
                 chinese ? QString::fromUtf8("准备就绪，欢迎使用。") : QString("program is ready, welcome to use."));
    }

    // Closing during a login: the window stays and says why; the login
    // ends as it would have.
    void closing_the_window_during_a_login_is_refused()
    {
        // Verification takes 1.5 s and answers 7 with 4 tries left, so it ends with the plain
        // wrong-password text. The timer fires at 300 ms, while the verification is still running.
        fakedisk::Script script;
        script.verify_results = {7};
        script.status = {1, 4};
        script.verify_ms = 1500;
        fakedisk::reset(script);
        apptest::DialogAnswerer answerer;
        field()->setText("wrong1234");
        bool button_refused = false, close_refused = false;
        QTest::mouseClick(login(), Qt::LeftButton);
        // Tries both the window's close button and close(). Each refusal shows its own dialog,
        // hence three dialogs in all: two refusals and the login's answer.
        QTimer::singleShot(300, [&] {
            QTest::mouseClick(child<QPushButton>(apptest::window(), "close"), Qt::LeftButton);
            button_refused = apptest::window()->isVisible();
            close_refused = !apptest::window()->close();
        });
        QVERIFY(answerer.wait_for(3));
        QTest::qWait(0);
        QVERIFY(button_refused);
        QVERIFY(close_refused);
        QVERIFY(apptest::window()->isVisible());
        const QString why = "The disk is checking the password. Please wait for its answer before closing the window.";
        QCOMPARE(answerer.texts(), QStringList({why, why, "The password is wrong, please reenter it."}));
        // One info log per refused close.
        QCOMPARE(apptest::messages(QtInfoMsg).count("close refused: the password is being verified."), 2);
        QVERIFY(buttons_enabled());
    }

    void tries_that_cannot_be_read_end_the_program_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        QTest::newRow("English") << false
                                 << "Password verification cannot be completed, please unplug the U disk and operate again.";
        QTest::newRow("Chinese") << true << QString::fromUtf8("密码验证无法完成，请拔插U盘后重新运行程序。");
    }

    // The status read fails with 9 after a wrong password, so the tries cannot be read and the
    // program ends through the model's exit.
    void tries_that_cannot_be_read_end_the_program()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        script_wrong_password(3, 9);
        apptest::use_chinese(chinese);
        apptest::DialogAnswerer answerer;
        field()->setText("wrong1234");
        const int code = apptest::run_until_exit([this] { QTest::mouseClick(login(), Qt::LeftButton); });
        QCOMPARE(code, 0);
        QCOMPARE(answerer.texts(), QStringList({text}));
        QCOMPARE(fakedisk::count("exit"), 1);
        QVERIFY(apptest::messages(QtCriticalMsg)
                    .contains("Password verification cannot be completed. application exit."));
    }

    // Like the unreadable-tries case, but the service probe also fails, so the message names the
    // disk service instead of the plain verification failure.
    void a_lost_disk_service_is_named()
    {
        script_wrong_password(3, 9);
        fakedisk::update([](fakedisk::Script &s) { s.service_reachable = false; });
        apptest::DialogAnswerer answerer;
        field()->setText("abcd1234");
        const int code = apptest::run_until_exit([this] { QTest::mouseClick(login(), Qt::LeftButton); });
        QCOMPARE(code, 0);
        QCOMPARE(answerer.texts().size(), 1);
        QVERIFY2(answerer.texts().at(0).startsWith("The disk service is not reachable"),
                 qPrintable(answerer.texts().at(0)));
    }

    // The default script answers 0 to the verification. The login shows no dialog and reads no
    // tries.
    void the_right_password_ends_the_program_silently()
    {
        apptest::DialogAnswerer answerer;
        field()->setText("abcd1234");
        const int code = apptest::run_until_exit([this] { QTest::mouseClick(login(), Qt::LeftButton); });
        QCOMPARE(code, 0);
        QVERIFY(answerer.seen().empty());
        QCOMPARE(fakedisk::count("verify:abcd1234"), 1);
        QCOMPARE(fakedisk::count("status"), 0);
        QCOMPARE(apptest::messages(QtCriticalMsg), QStringList({"unlock disk  successful. application exit."}));
        const std::vector<std::string> calls = fakedisk::calls();
        // Reset cleared the record, so the first call of the login turns the watchdog off and the
        // last turns it back on.
        QCOMPARE(calls.front(), std::string("watchdog:0"));
        QCOMPARE(calls.back(), std::string("watchdog:1"));
    }

    // The window must be active for the key click to reach the field.
    void return_in_the_field_logs_in()
    {
        apptest::DialogAnswerer answerer;
        field()->setText("abcd1234");
        page()->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page()->window()));
        const int code = apptest::run_until_exit([this] { QTest::keyClick(field(), Qt::Key_Return); });
        QCOMPARE(code, 0);
        QCOMPARE(fakedisk::count("verify:abcd1234"), 1);
    }

    // An empty field shows a message and sends nothing. The "verify" prefix would count any
    // verification.
    void an_empty_password_is_not_sent()
    {
        apptest::DialogAnswerer answerer;
        field()->clear();
        QTest::mouseClick(login(), Qt::LeftButton);
        QCOMPARE(answerer.texts(), QStringList({"input password is empty."}));
        QCOMPARE(answerer.seen().at(0).button0, QString("ok"));
        // Gives a worker time to reach the model, had one been started, before the count is
        // checked.
        QTest::qWait(20);
        QCOMPARE(fakedisk::count("verify"), 0);
        QVERIFY(fakedisk::watchdog_on());
        QVERIFY(buttons_enabled());
    }

    // Return, Escape and keypad Enter all end as cancel. Only moving the focus to ok with Tab lets
    // Return confirm.
    void reset_confirmed_or_cancelled_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("to_set_password");
        QTest::newRow("first button") << int(apptest::ClickButton0) << true;
        QTest::newRow("second button") << int(apptest::ClickButton1) << false;
        // The question leads to wiping the disk: the keyboard answers with
        // cancel unless the user has moved the focus to ok.
        QTest::newRow("Return") << int(apptest::PressReturn) << false;
        QTest::newRow("Escape") << int(apptest::PressEscape) << false;
        QTest::newRow("keypad Enter") << int(apptest::PressKeypadEnter) << false;
        QTest::newRow("Tab to ok, then Return") << int(apptest::TabThenReturn) << true;
    }

    void reset_confirmed_or_cancelled()
    {
        QFETCH(int, answer);
        QFETCH(bool, to_set_password);
        // Cancel is disabled beforehand, so the check below shows that the reset path enabled the
        // way back.
        setpassword::GetInstance(nullptr)->active_cancel(false);
        apptest::DialogAnswerer answerer({apptest::Answer(answer)});
        QTest::mouseClick(reset(), Qt::LeftButton);
        QCOMPARE(answerer.texts(),
                 QStringList({"User data will be formatted and all data will be erased and unrecoverable. Do you "
                              "want to enter a new password and format it?"}));
        QCOMPARE(answerer.seen().at(0).button0, QString("ok"));
        QCOMPARE(answerer.seen().at(0).button1, QString("cancel"));
        setpassword *target = setpassword::GetInstance(nullptr);
        QCOMPARE(target->isVisible(), to_set_password);
        QCOMPARE(page()->isVisible(), !to_set_password);
        if (to_set_password)
            QVERIFY2(child<QPushButton>(target, "cancel_push_button")->isEnabled(), "the way back is open");
        // The reset question and the page change send nothing to the model.
        QCOMPARE(fakedisk::calls().size(), size_t(0));
        QVERIFY(buttons_enabled());
    }

    // Result 6 and the busy code show error texts. Result 0 shows the stored prompt, even an empty
    // one.
    void the_prompt_is_shown_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("text");
        QTest::newRow("stored") << 0 << QString::fromUtf8("my cat's name 猫") << QString::fromUtf8("my cat's name 猫");
        QTest::newRow("empty") << 0 << QString() << QString();
        QTest::newRow("unreadable")
            << 6 << QString() << "Failed to get password prompt message, please check the disk connection status.";
        QTest::newRow("service busy") << int(ZV_DISK_ERR_SERVICE_BUSY) << QString() << busy_text(false);
    }

    void the_prompt_is_shown()
    {
        QFETCH(int, result);
        QFETCH(QString, prompt);
        QFETCH(QString, text);
        fakedisk::Script script;
        script.get_prompt_result = result;
        script.prompt = prompt;
        fakedisk::reset(script);
        apptest::DialogAnswerer answerer;
        QTest::mouseClick(this->prompt(), Qt::LeftButton);
        QCOMPARE(answerer.texts(), QStringList({text}));
        // A prompt is shown with "Ok" and an error with "ok", so the button text tells which
        // dialog appeared.
        QCOMPARE(answerer.seen().at(0).button0, result == 0 ? QString("Ok") : QString("ok"));
        QVERIFY(page()->isVisible());
        QVERIFY(buttons_enabled());
    }

    void display_clears_the_password()
    {
        field()->setText("abcd1234");
        // Disables the buttons and leaves text in the field, so that showing the page again has to
        // clear the field and re-enable the buttons.
        page()->control_push_button(false);
        apptest::show_page(1);
        QVERIFY(field()->text().isEmpty());
        QVERIFY(buttons_enabled());
        QCOMPARE(field()->echoMode(), QLineEdit::Password);
        QCOMPARE(field()->maxLength(), 16);
    }
};

// Called by the test program's main, which runs the object with QTest::qExec and deletes it.
QObject *make_input_password_test()
{
    return new InputPasswordTest();
}

#include "inputpassword_test.moc"
