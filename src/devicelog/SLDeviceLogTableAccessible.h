// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/**
 * @brief The log table as assistive technology sees it: a list named like the widget, one list
 * item per row of the list shown, each read as its entry's text, selected as in the table.
 *
 * Row interfaces are made when a reader asks for them, not for every row.
 */
namespace SLDeviceLogTableAccessible {
/** Installs the interface factory, once. */
void install();
} // namespace SLDeviceLogTableAccessible
