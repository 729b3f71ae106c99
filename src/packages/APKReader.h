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
 * holds), on a worker thread, within a time limit and a cap on its output (ToolRun); an aapt
 * that fails, crashes or is stopped gives an error, never half a badging.
 */
class APKReader final
{
public:
    static constexpr int kBadgingTimeoutMs = 120000;
    /** A badging is a few KiB; aapt printing more than this is stopped there. */
    static constexpr qint64 kMaxBadgingBytes = qint64 { 8 } << 20;

    /** The failure when no aapt can be found: that it is missing and which package provides it. */
    static QString toolMissingMessage();

    /**
     * Writes the icon that @p result's "iconPath" names from the package to that path, when the
     * package holds it. False, with @p result a failure, when the package holds two icons of that name.
     */
    static bool writeIcon(const QString& packagePath, const QString& workFolder, PackageInspection& result);

    /**
     * Runs `aapt` and waits for it on the calling thread (InspectionJob puts it on a worker):
     * the whole output decoded as UTF-8, or "" with an error when the tool is missing, cannot
     * start, fails, is killed, prints too much, gives empty or non-UTF-8 output or runs past @p timeoutMs.
     */
    static QString readBadgingNow(const QString& packagePath, QString* error, int timeoutMs = kBadgingTimeoutMs);

    /**
     * readBadgingNow + BadgingParser::parseBadgingInfo + writeIcon, on the calling thread.
     * When @p stop turns true meanwhile, `aapt` is ended and the result is an error.
     */
    static PackageInspection inspect(
        const QString& packagePath, const QString& workFolder, const std::atomic<bool>* stop = nullptr);
};
