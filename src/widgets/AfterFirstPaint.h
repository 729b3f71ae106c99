// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QWidget;

/** @brief Work that can wait until a window is on the screen. */
namespace AfterFirstPaint {

/**
 * Runs @p work once, on @p widget's thread, after @p widget has first been painted (so its
 * window shows), in the next turn of the event loop. Nothing runs if @p widget goes first.
 */
void run(QWidget* widget, std::function<void()> work);

} // namespace AfterFirstPaint
