// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace Log {

/** Sends every diagnostic line to stderr and to the system log. Not used by the tests, which keep Qt Test's handler. */
void install();

} // namespace Log
