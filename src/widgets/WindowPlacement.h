// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

/** Where a window first goes, so that all of it starts on its screen, also a small or scaled one. */
namespace WindowPlacement {

/** What the window manager adds around a window (title bar and border), before the window has it. */
inline constexpr QMargins kFrameAllowance(4, 32, 4, 4);

/**
 * Where a window goes on a screen whose free area is @p available: the size it asks for
 * (@p wanted), made smaller where the screen is (not below @p minimum), with @p frame inside
 * the area too; centred there.
 */
QRect firstGeometry(const QSize& wanted, const QSize& minimum, const QRect& available, const QMargins& frame);

/** Puts @p window on the free area of @p screen by firstGeometry: its size now, its least size. */
void placeOnScreen(QWidget* window, const QScreen* screen);

} // namespace WindowPlacement
