// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/**
 * @brief The program's command line: the commands that zeph-uploader answers without a
 * window, for scripts and CI, and what the window takes (a package to open, --verbose).
 *
 * On failure a command prints one line on stderr and exits non-zero.
 */
namespace CommandLine {

/** True when @p arguments (the program's own first) ask for a command rather than the window. */
bool isCommand(const QStringList& arguments);

/** Runs the command and returns the exit status. */
int run(const QStringList& arguments);

/** The program's help: its usage and the list of commands, made from the commands themselves. */
QString usage();

/** What the window is asked for on the command line. */
struct WindowRequest
{
    QStringList files; ///< .ipa, .apk or .xcarchive paths to open in upload windows (absolute)
    bool verbose = false; ///< info and debug lines on stderr too
    QString problem; ///< what is wrong with the arguments (one line), or ""
};

/** Reads the window's arguments from @p arguments (the program's own first, Qt's options already taken). */
WindowRequest windowRequest(const QStringList& arguments);

/** True when @p path names a package the upload window opens: .ipa, .apk or .xcarchive. */
bool isPackagePath(const QString& path);

} // namespace CommandLine
