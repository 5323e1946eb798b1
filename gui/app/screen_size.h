/*
 * The sizes that follow from the primary screen: the window is 535 pixels
 * high with the screen's aspect ratio, and the page host, the pages and the
 * message dialogs are a third of its width. No window of the program
 * reaches past the part of the screen that windows may cover.
 */
#ifndef GUI_SCREEN_SIZE_H
#define GUI_SCREEN_SIZE_H

#include <QRect>
#include <QSize>

#define ZV_WINDOW_HEIGHT 535
#define ZV_PAGE_HEIGHT 304
#define ZV_DIALOG_HEIGHT 267

/* (W / H x 535, 535) for a W x H screen, in single precision, truncated. */
QSize window_size_for(const QSize &v_screen);
/* The window's width for a W x H screen times 0.33, truncated. */
int page_width_for(const QSize &v_screen);

/* Draws the window at the screen's device pixel ratio (QT_SCALE_FACTOR,
 * a high-DPI screen). Qt 6 always does; Qt 5 only when asked before the
 * application object exists, so main calls this first. */
void enable_high_dpi_scaling();

/* The same for the primary screen. */
QSize setApp();
int page_width();

/* The part of the primary screen that windows may cover (without the
 * desktop's panels). */
QRect available_screen();
/* v_window moved into the available screen, and shrunk to it where it is
 * larger. */
QRect kept_on_screen(const QRect &v_window);

#endif /* GUI_SCREEN_SIZE_H */
