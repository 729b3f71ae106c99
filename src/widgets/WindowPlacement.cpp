// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/WindowPlacement.h"

#include <QScreen>
#include <QWidget>

// Fits a window into a screen's free area and centres it, keeping room for the frame because
// setGeometry() does not count it. The minimum is applied last, so it wins over a small screen.
QRect WindowPlacement::firstGeometry(
    const QSize& wanted, const QSize& minimum, const QRect& available, const QMargins& frame)
{
    const QSize room(
        available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom());
    // A 1000x700 area with kFrameAllowance leaves 992x664: a wanted 1200x600 becomes 992x600,
    // placed at (4, 64).
    const QSize size = wanted.boundedTo(room).expandedTo(minimum);
    const QPoint topLeft(available.left() + frame.left() + qMax(0, (room.width() - size.width()) / 2),
        available.top() + frame.top() + qMax(0, (room.height() - size.height()) / 2));
    return { topLeft, size };
}

void WindowPlacement::placeOnScreen(QWidget* window, const QScreen* screen)
{
    if (!screen) {
        return;
    }
    const QSize wanted = window->size().expandedTo(window->minimumSizeHint());
    window->setGeometry(firstGeometry(wanted, window->minimumSizeHint().expandedTo(window->minimumSize()),
        screen->availableGeometry(), kFrameAllowance));
}
