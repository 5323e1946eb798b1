// The login page and the start-up's verdict. The window opens on the login
// page before the start-up check has chosen the disk and read its tries:
// until the verdict comes, the page's login, prompt and reset do nothing
// (nothing reaches the disk model, no page or message opens); after it,
// they work. A verdict that comes while a login runs switches no page.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "disclaimer.h"
#include "gui_tests.h"
#include "inputpassword.h"
#include "setpassword.h"

class VerdictTest : public QObject, apptest::LoginPage {
    Q_OBJECT

    // Everything a user can do on the login page with the pointer and the
    // keyboard: the prompt, the reset, a password typed and sent with the
    // button and with Return.
    void use_every_control()
    {
        QTest::mouseClick(prompt(), Qt::LeftButton);
        QTest::mouseClick(reset(), Qt::LeftButton);
        QTest::mouseClick(field(), Qt::LeftButton);
        QTest::keyClicks(field(), QString::fromUtf8("abcd1234"));
        QTest::mouseClick(login(), Qt::LeftButton);
        QTest::keyClick(field(), Qt::Key_Return);
    }

private slots:
    // Runs first: the test program opens its window with the start-up's
    // status call held.
    void the_login_page_does_nothing_until_the_verdict()
    {
        QVERIFY2(fakedisk::script().hold_status, "the start-up's verdict was not held back");
        QVERIFY(apptest::wait_until([] { return fakedisk::count("status") == 1; }));
        {
            // Were the page live, the reset's question would be accepted
            // and the set-up would open with no disk.
            apptest::DialogAnswerer answerer({apptest::ClickButton0, apptest::ClickButton0, apptest::ClickButton0});
            use_every_control();
            QTest::qWait(300);
            QCOMPARE(answerer.texts(), QStringList());
        }
        QVERIFY(page()->isVisible());
        QVERIFY(!setpassword::GetInstance(nullptr)->isVisible());
        QVERIFY(!disclaimer::GetInstance(nullptr)->isVisible());
        QVERIFY(field()->text().isEmpty());
        QCOMPARE(fakedisk::calls().back(), std::string("status"));
        for (const char *call : {"verify", "get_prompt", "drive:", "choose", "set_password"})
            QVERIFY2(fakedisk::count(call) == 0, call);

        // The verdict: a disk with a password and three tries left.
        fakedisk::update([](fakedisk::Script &s) {
            s.status = {1, 3};
            s.prompt = QString::fromUtf8("我家的猫");
            s.verify_results = {7};
            s.hold_status = false;
        });
        QVERIFY(apptest::wait_until([this] { return login()->isEnabled() && field()->isEnabled(); }));

        // Now the prompt is shown, the reset asks (cancelled: the page
        // stays) and the typed password is sent once.
        apptest::DialogAnswerer answerer({apptest::ClickButton0, apptest::ClickButton1, apptest::ClickButton0});
        QTest::mouseClick(prompt(), Qt::LeftButton);
        QTest::mouseClick(reset(), Qt::LeftButton);
        QTest::mouseClick(field(), Qt::LeftButton);
        QTest::keyClicks(field(), QString::fromUtf8("abcd1234"));
        QTest::mouseClick(login(), Qt::LeftButton);
        QVERIFY(answerer.wait_for(3));
        const QStringList texts = answerer.texts();
        QCOMPARE(texts.at(0), QString::fromUtf8("我家的猫"));
        QCOMPARE(texts.at(1), QString("User data will be formatted and all data will be erased and unrecoverable. "
                                      "Do you want to enter a new password and format it?"));
        QCOMPARE(texts.at(2), QString("The password is wrong, please reenter it.Retry the remaining3times."));
        QCOMPARE(fakedisk::count("get_prompt"), 1);
        QCOMPARE(fakedisk::count("verify:abcd1234"), 1);
        QVERIFY(page()->isVisible());
        QVERIFY(!setpassword::GetInstance(nullptr)->isVisible());
    }

    // A verdict that arrives while the disk checks a password (the disk
    // chooser's second check, a late answer) leaves the login page where
    // it is, and the login's own answer is told.
    void a_late_verdict_switches_no_page_under_a_login()
    {
        fakedisk::Script script;
        script.verify_ms = 1000;
        script.verify_results = {7};
        script.status = {1, 4};
        fakedisk::reset(script);
        apptest::clear_messages();
        apptest::show_page(1);
        apptest::DialogAnswerer answerer;
        field()->setText("abcd1234");
        QTest::mouseClick(login(), Qt::LeftButton);
        QVERIFY(page()->verification_running());
        // "No password": the licence page, were it obeyed.
        QMetaObject::invokeMethod(apptest::window(), "password_status_slots", Qt::DirectConnection, Q_ARG(int, 10),
                                  Q_ARG(int, 0));
        QVERIFY(page()->isVisible());
        QVERIFY(!disclaimer::GetInstance(nullptr)->isVisible());
        QVERIFY(answerer.wait_for(1));
        QVERIFY(page()->isVisible());
        QVERIFY(!disclaimer::GetInstance(nullptr)->isVisible());
        QVERIFY(apptest::messages(QtInfoMsg).contains("start-up verdict 10 ignored: an operation is running."));
    }
};

QObject *make_verdict_test()
{
    return new VerdictTest();
}

#include "verdict_test.moc"
