// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

/**
 * @brief `zeph-uploader install FILE [--device ID]`: installs an .apk or .ipa on a connected
 * device of its platform, with the tool's progress on stderr.
 *
 * Exit status: 0 installed, 1 not installed (the reason on stderr, the tool's words below
 * it), 2 bad arguments, 130 stopped by Ctrl-C or SIGTERM.
 */
class InstallCommand final
{
public:
    static QString usage();
    static int runCommand(const QStringList& arguments);
    static int run(const QString& packagePath, const QString& deviceId);
};
