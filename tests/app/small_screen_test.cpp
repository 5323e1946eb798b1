// The window on a screen smaller than its design: 800 x 600 at a scale
// factor of 2 (QT_SCALE_FACTOR, set by the test's environment) leaves 400 x
// 300 device-independent pixels for a window designed 713 x 535, as a small
// laptop screen at 200 % does. The window stays on the screen, and every
// control of each page and dialog can be brought into view, by the scroll
// bars and by the keyboard. Each page is kept as pictures in
// test-output/app/small-screen for people to look at.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include "diskchooser.h"
#include "gui_tests.h"
#include "messagedialog.h"
#include "page_index.h"
#include "screen_size.h"

namespace {

using apptest::child;

QRect global_rect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// Whether the whole of widget is on the screen and not hidden by the
// window's edge or its scrolled view.
bool wholly_in_view(const QWidget *widget)
{
    return available_screen().contains(global_rect(widget)) &&
           widget->visibleRegion() == QRegion(widget->rect());
}

QString describe(const QWidget *widget)
{
    QString name = widget->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(widget->metaObject()->className());
    const QRect r = global_rect(widget);
    return QStringLiteral("%1 at %2,%3 %4x%5 on a screen of %6x%7")
        .arg(name)
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .arg(available_screen().width())
        .arg(available_screen().height());
}

// What a user works with on the page, and the window's own two buttons.
QList<QWidget *> controls_of(QWidget *page)
{
    QList<QWidget *> controls;
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        if (qobject_cast<QAbstractButton *>(w) != nullptr || qobject_cast<QLineEdit *>(w) != nullptr ||
            qobject_cast<QTextEdit *>(w) != nullptr || qobject_cast<QPlainTextEdit *>(w) != nullptr ||
            qobject_cast<QListWidget *>(w) != nullptr)
            controls << w;
    }
    return controls;
}

QWidget *page_host()
{
    return child<QWidget>(apptest::window(), "loginWidget");
}

QWidget *shown_page()
{
    for (QWidget *page : page_host()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (page->isVisible())
            return page;
    return nullptr;
}

QString shots_dir()
{
    const QString dir = QStringLiteral(ZV_SCREENSHOT_DIR "/small-screen");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT

private slots:
    void the_screen_is_smaller_than_the_design()
    {
        // The premise of the other cases: without scaling down, the window
        // would not fit.
        QVERIFY2(setApp().height() > available_screen().height(),
                 qPrintable(QStringLiteral("screen %1x%2").arg(available_screen().width()).arg(available_screen().height())));
    }

    void the_window_stays_on_the_screen()
    {
        QMainWindow *w = apptest::window();
        QVERIFY2(available_screen().contains(w->frameGeometry()),
                 qPrintable(QStringLiteral("window %1,%2 %3x%4").arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())));
        // Its design is kept, in view part by part.
        QCOMPARE(child<QWidget>(w, "centralWidget")->size(), setApp());
        QVERIFY(w->findChild<QScrollArea *>() != nullptr);
    }

    void every_control_can_be_scrolled_into_view_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("licence") << int(PAGE_DISCLAIMER);
        QTest::newRow("login") << int(PAGE_INPUT_PASSWORD);
        QTest::newRow("set password") << int(PAGE_SET_PASSWORD);
    }

    // As a pointer user does with the scroll bars: for each control, the
    // view can be moved so that the control is wholly in it.
    void every_control_can_be_scrolled_into_view()
    {
        QFETCH(int, page);
        apptest::show_page(page);
        QWidget *shown = shown_page();
        QVERIFY(shown != nullptr);
        QList<QWidget *> controls = controls_of(shown);
        QVERIFY2(controls.size() >= 3, qPrintable(QString::number(controls.size())));
        controls << child<QWidget>(apptest::window(), "min") << child<QWidget>(apptest::window(), "close");
        QScrollArea *scroll = apptest::window()->findChild<QScrollArea *>();
        QVERIFY(scroll != nullptr);
        int shot = 0;
        for (QWidget *control : controls) {
            const QRect where(control->mapTo(scroll->widget(), QPoint(0, 0)), control->size());
            scroll->ensureVisible(where.center().x(), where.center().y(), where.width() / 2 + 1, where.height() / 2 + 1);
            QVERIFY2(wholly_in_view(control), qPrintable(describe(control)));
            apptest::window()->grab().save(
                QStringLiteral("%1/page-%2-%3.png").arg(shots_dir()).arg(page).arg(++shot, 2, 10, QChar('0')));
        }
    }

    void the_focus_stays_in_view_data()
    {
        every_control_can_be_scrolled_into_view_data();
    }

    // As a keyboard user goes through a page: the page opens in view with
    // its focused control, and each Tab brings the next one into view.
    void the_focus_stays_in_view()
    {
        QFETCH(int, page);
        QMainWindow *w = apptest::window();
        QScrollArea *scroll = w->findChild<QScrollArea *>();
        QVERIFY(scroll != nullptr);
        // From the far corner, away from the page host.
        scroll->horizontalScrollBar()->setValue(0);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        apptest::show_page(page);
        QWidget *shown = shown_page();
        QVERIFY(shown != nullptr);
        // The page host is brought into view, as much of it as the view holds.
        const QRect seen = page_host()->visibleRegion().boundingRect();
        QCOMPARE(seen.width(), page_host()->width());
        QCOMPARE(seen.height(), qMin(page_host()->height(), scroll->viewport()->height()));
        QWidget *focus = QApplication::focusWidget();
        if (page == PAGE_DISCLAIMER) {
            // It gives no control the focus: the user tabs into it.
            QWidget *first = shown->nextInFocusChain();
            while (!(first->focusPolicy() & Qt::TabFocus) || !first->isVisible() || !first->isEnabled())
                first = first->nextInFocusChain();
            first->setFocus(Qt::TabFocusReason);
            focus = QApplication::focusWidget();
        }
        QVERIFY(focus != nullptr);
        QVERIFY2(shown->isAncestorOf(focus), qPrintable(describe(focus)));
        QVERIFY2(wholly_in_view(focus), qPrintable(describe(focus)));
        QStringList visited;
        for (int i = 0; i < controls_of(shown).size(); i++) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            focus = QApplication::focusWidget();
            QVERIFY(focus != nullptr);
            visited << describe(focus);
            QVERIFY2(wholly_in_view(focus), qPrintable(visited.join(QStringLiteral("; "))));
        }
    }

    // A message opens over the page host; near the screen's edge it moves
    // in, so that its text and button stay in reach.
    void a_message_stays_on_the_screen()
    {
        apptest::show_page(PAGE_INPUT_PASSWORD);
        QScrollArea *scroll = apptest::window()->findChild<QScrollArea *>();
        QVERIFY(scroll != nullptr);
        // The page host's corner in view, near the screen's right edge.
        scroll->ensureWidgetVisible(page_host(), 0, 0);
        apptest::DialogAnswerer answerer;
        answerer.keep_pictures(shots_dir() + QStringLiteral("/message"));
        const QString text = QStringLiteral("The password is wrong, you have 2 more chances.");
        messagebox_warning(page_host(), QStringLiteral("ZV Security"), text, QStringLiteral("Ok"), QString());
        QCOMPARE(answerer.texts(), QStringList({text}));
        const apptest::SeenDialog &seen = answerer.seen().front();
        const QRect dialog(seen.position, QSize(seen.width, seen.height));
        QVERIFY2(available_screen().contains(dialog),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(dialog.x()).arg(dialog.y()).arg(dialog.width()).arg(dialog.height())));
        QVERIFY(seen.button0_visible);
    }

    void the_disk_choice_stays_on_the_screen()
    {
        SecureDiskInfo first = {"/dev/sdb", "SIM00000001", 8388608, false, false, 5};
        SecureDiskInfo second = {"/dev/sdc", "SIM00000002", 16777216, false, false, 5};
        diskchooser chooser(page_host(), {first, second});
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        QVERIFY2(available_screen().contains(chooser.frameGeometry()), qPrintable(describe(&chooser)));
        const QList<QWidget *> controls = controls_of(&chooser);
        QCOMPARE(controls.size(), 3); // the list and its two buttons
        for (QWidget *control : controls)
            QVERIFY2(wholly_in_view(control), qPrintable(describe(control)));
        chooser.grab().save(shots_dir() + QStringLiteral("/which-disk.png"));
        chooser.close();
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    apptest::capture_messages();

    QMainWindow *window = apptest::open_main_window();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        qFatal("the main window is not the active window");

    SmallScreenTest test;
    const int failed = QTest::qExec(&test, argc, argv);
    delete window;
    return failed == 0 ? 0 : 1;
}

#include "small_screen_test.moc"
