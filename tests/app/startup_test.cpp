// Start-up inputs: the disk named on the command line, the splash picture
// for the screen and Qt's own Chinese texts.
#include <QPixmap>
#include <QTest>

#include "diskchooser.h"
#include "startup.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTranslator>
#include <QTimer>

// Each private slot is one case; the shared two_disks and answer_with only build inputs and answer
// the chooser, so the cases can run in any order.
class StartupTest : public QObject {
    Q_OBJECT

    static QList<SecureDiskInfo> two_disks()
    {
        // At 512 bytes a sector, 8388608 sectors make the 4.0 GiB and 16777216 the 8 GiB of the
        // two entries; only the first has its fourth field true.
        SecureDiskInfo first = {"/dev/sdb", "SIM00000001", 8388608, true, false, 5};
        SecureDiskInfo second = {"/dev/sdc", "SIM00000002", 16777216, false, false, 5};
        return {first, second};
    }

    // The chooser as a keyboard user answers it: the keys go to the list.
    static QString answer_with(const QList<int> &keys)
    {
        // The timer is armed before ask is called, because ask does not return until the chooser
        // is answered; after 100 ms its event loop runs the lambda, which holds its own copy of
        // keys.
        QTimer::singleShot(100, [keys] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                diskchooser *dialog = qobject_cast<diskchooser *>(w);
                // Only a visible chooser gets the keys, so one that is still opening, or already
                // closed, is passed over.
                if (dialog == nullptr || !dialog->isVisible())
                    continue;
                for (int key : keys)
                    QTest::keyClick(dialog->findChild<QListWidget *>(), Qt::Key(key));
            }
        });
        // The keys decide what comes back: the chosen disk's device path, or an empty string when
        // the chooser is dismissed.
        return diskchooser::ask(nullptr, two_disks());
    }

private slots:
    // The chooser is a card of the program's own, as its messages are: no
    // window frame, the red of the design behind white controls.
    void the_chooser_is_drawn_in_the_programs_style()
    {
        diskchooser chooser(nullptr, two_disks());
        QVERIFY(chooser.windowFlags() & Qt::FramelessWindowHint);
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        const QImage picture = chooser.grab().toImage();
        // Four rows below the top edge, midway across, the grab shows the card's own background.
        QCOMPARE(picture.pixelColor(picture.width() / 2, 4), QColor(0xD1, 0x0C, 0x0D));
        QListWidget *list = chooser.findChild<QListWidget *>();
        // The point is in the list's own coordinates, three pixels down into its padding, and is
        // mapped into the chooser's, the coordinates of the grab.
        const QPoint inside = list->mapTo(&chooser, QPoint(list->width() / 2, 3)); // its padding
        QCOMPARE(picture.pixelColor(inside), QColor(Qt::white));
    }

    // The menu of every text field (Undo, Cut, Copy, Paste, Select All)
    // in Chinese, as the rest of the Chinese interface.
    void qt_own_texts_come_in_chinese()
    {
        QString path;
        // path receives the file it tried, so a failure can name it.
        QTranslator *translator = install_qt_chinese(qApp, &path);
        QVERIFY2(translator != nullptr, qPrintable("cannot load " + path));
        QLineEdit field;
        QMenu *menu = field.createStandardContextMenu();
        QStringList texts;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << action->text();
        // The caller owns the menu that createStandardContextMenu returns.
        delete menu;
        // The translator goes before any check, so that a failing QVERIFY, which returns at once,
        // cannot leave the Chinese texts installed for the cases after it.
        QCoreApplication::removeTranslator(translator);
        delete translator;
        QVERIFY2(texts.join('|').contains(QString::fromUtf8("复制")), qPrintable(texts.join('|')));
        QVERIFY2(texts.join('|').contains(QString::fromUtf8("粘贴")), qPrintable(texts.join('|')));
        // Mnemonic marks are removed first, since an entry such as "&Undo" would otherwise not
        // contain "Undo".
        for (const char *english : {"Undo", "Cut", "Copy", "Paste", "Select All"})
            QVERIFY2(!texts.join('|').remove('&').contains(english), qPrintable(texts.join('|')));
    }

    void several_disks_are_named_by_serial_size_and_device()
    {
        QCOMPARE(diskchooser::describe(two_disks().at(0)), QString("Serial number SIM00000001, 4.0 GiB, /dev/sdb"));
        SecureDiskInfo small = two_disks().at(1);
        small.sectors = 32768;
        QCOMPARE(diskchooser::describe(small), QString("Serial number SIM00000002, 16 MiB, /dev/sdc"));
        // Return alone picks the first entry, so the list opens with it current; Down moves to the
        // second.
        QCOMPARE(answer_with({Qt::Key_Down, Qt::Key_Return}), QString("/dev/sdc"));
        QCOMPARE(answer_with({Qt::Key_Return}), QString("/dev/sdb"));
        QCOMPARE(answer_with({Qt::Key_Escape}), QString()); // no disk chosen
    }

    void the_named_disk_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("handed_over");
        QTest::addColumn<QString>("drive");
        QTest::newRow("a device path") << QStringList({"zvsecurity", "/dev/sdc"}) << true << "/dev/sdc";
        QTest::newRow("a serial number") << QStringList({"zvsecurity", "SIM00000002"}) << true << "SIM00000002";
        // An empty name, a missing one and two names all give false and leave named empty.
        QTest::newRow("empty") << QStringList({"zvsecurity", ""}) << false << "";
        QTest::newRow("none") << QStringList({"zvsecurity"}) << false << "";
        QTest::newRow("two arguments") << QStringList({"zvsecurity", "E", "F"}) << false << "";
    }

    void the_named_disk()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, handed_over);
        QFETCH(QString, drive);
        // argv's pointers are taken only once storage is filled, so they point into its final
        // elements; the trailing null makes argv end as a real program's does, and argc counts it
        // out.
        std::vector<QByteArray> storage;
        std::vector<char *> argv;
        for (const QString &a : arguments)
            storage.push_back(a.toUtf8());
        for (QByteArray &b : storage)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        QString named;
        QCOMPARE(drive_argument(int(arguments.size()), argv.data(), &named), handed_over);
        QCOMPARE(named, drive);
    }

    void the_splash_fits_the_window_size_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("splash");
        // 960 x 546 into 951 x 535: the height decides, 960 x 535 / 546
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QSize(940, 535);
        // into 713 x 535: the width decides, 546 x 713 / 960
        QTest::newRow("1024 x 768") << QSize(1024, 768) << QSize(713, 405);
    }

    void the_splash_fits_the_window_size()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, splash);
        const QPixmap welcome(QStringLiteral(":/image/image/welcome.png"));
        // The expected splash sizes are worked out from this 960 x 546 picture.
        QCOMPARE(welcome.size(), QSize(960, 546));
        QCOMPARE(splash_picture(welcome, screen).size(), splash);
    }
};

// Returns a new test object without a parent: the caller owns it and must delete it.
QObject *make_startup_test()
{
    return new StartupTest();
}

#include "startup_test.moc"
