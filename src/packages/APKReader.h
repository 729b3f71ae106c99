// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/PackageInspection.h"

#include <QObject>
#include <QString>
#include <functional>

/**
 * @brief Reads an Android package (.apk) through `aapt dump badging`. Display-free.
 *
 * `SLUploadViewController::ParseAPK(path)` is: set `filePath` = path and `appType` = 2,
 * `APKReader::extract(path, workFolder)`, then
 * `APKReader::readBadging(path, this, [this](QString text, QString error) { ... })`;
 * the callback runs on the UI thread once the tool's output is complete and calls the
 * view's `parseBadgingInfo(text)`, which is
 * `BadgingParser::parseBadgingInfo(text, filePath, workFolder)`: on success replace the
 * entries of `appInfo` with the result's and call `prepareUpload("android")`; on failure
 * (or a non-empty @p error from readBadging) tell the user `L("PackageUnreadable")`.
 *
 * `aapt` is `Resources::toolPath("aapt")` (the program's resources, then PATH). It runs
 * with the three arguments "dump", "badging", path (the path as one argument, whatever it
 * holds); only its standard output is read, to the end, on a worker thread.
 */
class APKReader final
{
public:
    using BadgingHandler = std::function<void(const QString& text, const QString& error)>;

    /** Extracts the package into @p workFolder so that the icon that the badging names can be shown. */
    static void extract(const QString& packagePath, const QString& workFolder);

    /**
     * Starts `aapt` and returns at once. @p done is called on @p context's thread with the
     * whole output decoded as UTF-8, or with an error ("" text) when the tool is missing,
     * cannot start, gives empty or non-UTF-8 output or runs past @p timeoutMs. Not called
     * when @p context is destroyed first.
     */
    static void readBadging(const QString& packagePath, QObject* context, BadgingHandler done, int timeoutMs = 120000);

    /** The same as readBadging, waiting on the calling thread (the command line, the headless uploader). */
    static QString readBadgingNow(const QString& packagePath, QString* error, int timeoutMs = 120000);

    /** extract + readBadgingNow + BadgingParser::parseBadgingInfo, on the calling thread. */
    static PackageInspection inspect(const QString& packagePath, const QString& workFolder);
};
