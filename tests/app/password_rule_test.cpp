// The rule a new password must follow.
#include <QTest>

#include "setpassword.h"

class PasswordRuleTest : public QObject {
    Q_OBJECT

private slots:
    // The rows accept 8 to 16 characters with at least one ASCII letter and one ASCII digit;
    // blanks, punctuation and accented Latin letters count as characters. Chinese, Korean,
    // characters beyond the BMP, non-ASCII digits and control characters are refused, even next to
    // valid letters and digits. Length counts characters: the Ä row is 16 characters but 17 bytes
    // in UTF-8.
    void rule_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("eight, letters and digits") << "abcd1234" << true;
        QTest::newRow("sixteen") << "Abcdefgh12345678" << true;
        QTest::newRow("digit first, one letter") << "1234567a" << true;
        QTest::newRow("upper-case letter") << "1234567Z" << true;
        QTest::newRow("a blank is a character") << "abc 1234" << true;
        QTest::newRow("punctuation is a character") << "a1!@#$%^" << true;
        QTest::newRow("eight letters") << "abcdefgh" << false;
        QTest::newRow("eight digits") << "12345678" << false;
        QTest::newRow("seven") << "abc1234" << false;
        QTest::newRow("seventeen") << "abcdefgh123456789" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("non-ASCII letters do not count") << QString::fromUtf8("密码密码1234") << false;
        QTest::newRow("non-ASCII digits do not count") << QString::fromUtf8("abcdefg\u0661") << false;
        QTest::newRow("a line break is not a character") << "abcd\n1234" << false;
        // What the login field (16 characters, no input method) takes.
        QTest::newRow("letters with accents") << QString::fromUtf8("Pässwort12") << true;
        QTest::newRow("Chinese beside letters and digits") << QString::fromUtf8("密码abc12345") << false;
        QTest::newRow("Korean") << QString::fromUtf8("암호abc12345") << false;
        QTest::newRow("a character beyond the BMP") << QString::fromUtf8("abc12345\U0001F600") << false;
        QTest::newRow("an escape") << QString::fromUtf8("abc12345\x1b") << false;
        QTest::newRow("sixteen, one of them ä") << QString::fromUtf8("Äbcdefgh12345678") << true;
    }

    // An empty prompt passes. The limit counts characters, not bytes: 32 copies of U+5B89, 96
    // bytes in UTF-8, pass, while 33 ASCII letters fail. A line break or an escape character fails
    // at any length.
    void prompt_rule_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("Chinese") << QString::fromUtf8("我的提示") << true;
        QTest::newRow("thirty-two") << QString(32, QChar(0x5B89)) << true;
        QTest::newRow("thirty-three") << QString(33, QChar('a')) << false;
        QTest::newRow("an escape sequence") << QString::fromUtf8("\x1b[2J") << false;
        QTest::newRow("a line break") << "first\nsecond" << false;
    }

    void prompt_rule()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, accepted);
        QCOMPARE(prompt_follows_rule(prompt), accepted);
    }

    // The same rows that cover the login field's input run through IsMatchRegX, the check used
    // when a new password is set.
    void rule()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        QCOMPARE(IsMatchRegX(password), accepted);
    }
};

// Returns a new test object on each call; the caller owns it.
QObject *make_password_rule_test()
{
    return new PasswordRuleTest();
}

#include "password_rule_test.moc"
