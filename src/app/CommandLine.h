// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

/**
 * @brief The commands that zeph-uploader answers without a window, for scripts and CI.
 *
 * On failure a command prints one line on stderr and exits non-zero.
 */
namespace CommandLine {

/** True when @p arguments (the program's own first) ask for a command rather than the window. */
bool isCommand(const QStringList& arguments);

/** Runs the command and returns the exit status. */
int run(const QStringList& arguments);

QString usage();

} // namespace CommandLine
