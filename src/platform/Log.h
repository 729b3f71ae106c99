// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace Log {

/**
 * Sends every diagnostic line to the system log, and to stderr the warnings and errors (every
 * line when @p verbose, or when QT_LOGGING_RULES asks for lines). Not used by the tests,
 * which keep Qt Test's handler.
 */
void install(bool verbose = false);

} // namespace Log
