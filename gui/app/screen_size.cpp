/*
 * Window and page sizes from the primary screen's geometry.
 */
#include "screen_size.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// Width that keeps the screen's aspect ratio at the fixed window height, computed in single
// precision: a 1920 x 1080 screen gives 1920 / 1080 x 535 ≈ 951.1, which window_size_for truncates
// to 951.
float window_width_for(const QSize &v_screen)
{
    return static_cast<float>(v_screen.width()) / static_cast<float>(v_screen.height()) *
           static_cast<float>(ZV_WINDOW_HEIGHT);
}

QSize primary_screen_size()
{
    return QGuiApplication::primaryScreen()->geometry().size();
}

} // namespace

void enable_high_dpi_scaling()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#endif
}

QSize window_size_for(const QSize &v_screen)
{
    return QSize(static_cast<int>(window_width_for(v_screen)), ZV_WINDOW_HEIGHT);
}

int page_width_for(const QSize &v_screen)
{
    // The page is a third of the untruncated window width: 951.1 x 0.33 ≈ 313.9, truncated to 313.
    return static_cast<int>(static_cast<double>(window_width_for(v_screen)) * 0.33);
}

QSize setApp()
{
    return window_size_for(primary_screen_size());
}

int page_width()
{
    return page_width_for(primary_screen_size());
}

QRect available_screen()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

QRect kept_on_screen(const QRect &v_window)
{
    const QRect screen = available_screen();
    // Shrinking to the screen's size first lets the four moves below always fit the window. For a
    // 400 x 300 window at (1800, 100) on a 1920 x 1050 screen at the origin, the right edge 2199
    // is pulled back to 1919, which puts the left edge at 1520.
    QRect kept(v_window.topLeft(), v_window.size().boundedTo(screen.size()));
    kept.moveRight(qMin(kept.right(), screen.right()));
    kept.moveBottom(qMin(kept.bottom(), screen.bottom()));
    kept.moveLeft(qMax(kept.left(), screen.left()));
    kept.moveTop(qMax(kept.top(), screen.top()));
    return kept;
}
