// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/PackageInspection.h"

#include <QString>
#include <QVariantMap>

/**
 * @brief Reads an iOS package (.ipa) into the application information record. Display-free.
 *
 * `SLUploadViewController::ParseIPA(path)` is: set `filePath` = path and `appType` = 1,
 * then `IPAReader::inspect(path, Configuration::instance().ensureWorkFolder())`; on success
 * replace the entries of `appInfo` with the result's and call `prepareUpload("ios")`; on
 * failure tell the user (loading text and an alert with `L("PackageUnreadable")`).
 *
 * `inspect` runs on the calling thread and returns when the package has been read. It
 * writes the line "File exist." when the package exists, removes the folder Payload of an
 * earlier package from @p workFolder, extracts the package there (ZipArchive), takes the
 * last app folder ending in ".app" under Payload and reads its Info.plist (XML or binary).
 * The extraction stays in the work folder: the publish form shows the icon from there and
 * removes Payload afterwards.
 */
class IPAReader final
{
public:
    static PackageInspection inspect(const QString& packagePath, const QString& workFolder);

    /** The record of an app folder already extracted at @p workFolder/Payload/@p appFolderName. */
    static PackageInspection readAppFolder(
        const QString& workFolder, const QString& appFolderName, const QString& packagePath);

    /**
     * The icon rule shared with SLArchiveModel: from CFBundleIcons -> CFBundlePrimaryIcon ->
     * CFBundleIconFiles take the last name without its extension; "<base>.png" if it exists,
     * else "<base>@2x.png" if it exists, else "<base>@3x.png" untested; "Icon.png" untested
     * without an icon list. @p appFolder is the app folder's path.
     */
    static QString iconPath(const QVariantMap& infoPlist, const QString& appFolder);

    /** The last entry of @p folder (in listing order) whose name ends in ".app"; "" when none. */
    static QString lastAppFolder(const QString& folder);
};
