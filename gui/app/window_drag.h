/*
 * Moving a frameless window by dragging its surface, shared by the main
 * window and the message dialogs. A press with the left button hands the
 * move to the window system (QWindow::startSystemMove): the only way on
 * Wayland, where a client cannot place its own windows, and the window
 * manager's own move on X11. Where the platform cannot (X11 without a
 * window manager, other buttons), the window follows the pointer itself.
 * Only a press that reached the window itself starts a drag: a button that
 * took the press passes the release on once the pointer has left it, and
 * that must not move the window.
 */
#ifndef WINDOW_DRAG_H
#define WINDOW_DRAG_H

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>
#include <QWindow>

/* Whether the window system, not the program, decides where a window
 * opens: on Wayland a client's move() is not honoured, and the windows are
 * placed by the compositor (a dialog beside its transient parent). */
inline bool window_system_places_windows()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

/* Where on the screen the pointer was at this event (Qt 6 renamed it). */
inline QPoint event_screen_point(const QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->globalPosition().toPoint();
#else
    return event->screenPos().toPoint();
#endif
}

class WindowDrag
{
public:
    void press(QWidget *window, const QMouseEvent *event)
    {
        anchor = event_screen_point(event);
        QWindow *handle = window->windowHandle();
        active = !(event->button() == Qt::LeftButton && handle != nullptr && handle->startSystemMove());
    }

    /* How far the pointer moved since the last event of this drag; nothing
     * when no drag is under way. */
    QPoint step(const QMouseEvent *event)
    {
        if (!active)
            return QPoint();
        const QPoint global = event_screen_point(event);
        const QPoint delta = global - anchor;
        anchor = global;
        return delta;
    }

    QPoint release(const QMouseEvent *event)
    {
        const QPoint delta = step(event);
        active = false;
        return delta;
    }

private:
    QPoint anchor;
    bool active = false;
};

#endif /* WINDOW_DRAG_H */
