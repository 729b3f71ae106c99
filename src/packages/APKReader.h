// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/PackageInspection.h"

#include <QString>
#include <atomic>

/**
 * @brief Reads an Android package (.apk) through `aapt dump badging`. Display-free.
 *
 * `aapt` reads the package itself; of the package's entries only the icon that the
 * badging names is read, and written into the work folder for the form to show.
 *
 * `aapt` is `Resources::toolPath("aapt")` (the program's resources, then PATH). It runs
 * with the three arguments "dump", "badging", path (the path as one argument, whatever it
 * holds); only its standard output is read, to the end, on a worker thread.
 */
class APKReader final
{
public:
    static constexpr int kBadgingTimeoutMs = 120000;

    /** Writes the icon that @p result's "iconPath" names from the package to that path, when the package holds it. */
    static void writeIcon(const QString& packagePath, const QString& workFolder, PackageInspection& result);

    /**
     * Runs `aapt` and waits for it on the calling thread (InspectionJob puts it on a worker):
     * the whole output decoded as UTF-8, or "" with an error when the tool is missing, cannot
     * start, gives empty or non-UTF-8 output or runs past @p timeoutMs.
     */
    static QString readBadgingNow(const QString& packagePath, QString* error, int timeoutMs = kBadgingTimeoutMs);

    /**
     * readBadgingNow + BadgingParser::parseBadgingInfo + writeIcon, on the calling thread.
     * When @p stop turns true meanwhile, `aapt` is ended and the result is an error.
     */
    static PackageInspection inspect(
        const QString& packagePath, const QString& workFolder, const std::atomic<bool>* stop = nullptr);
};
