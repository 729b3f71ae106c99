// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>

/** @brief The system's named colours, as close as the toolkit's palette comes on each platform. */
namespace SystemColors {

/** The colour of a selection in a view that is not focused (light grey on macOS). */
QColor secondarySelectedControlColor();
/** The background of the menu item under the mouse. */
QColor selectedMenuItemColor();
/** The colour of window frames, used for secondary text. */
QColor windowFrameColor();

} // namespace SystemColors
