// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/PackageInspection.h"

#include <QString>
#include <QVariantMap>
#include <functional>

class ZipArchive;

/**
 * @brief Reads an iOS package (.ipa) into the application information record. Display-free.
 *
 * `inspect` runs on the calling thread (InspectionJob puts it on a worker). It writes the
 * line "File exist." when the package exists and reads the package's central directory. The
 * app folder is the last child of "Payload" whose name ends in ".app", in the order in which
 * the central directory first names each child. Of its entries only Info.plist (XML or
 * binary), the icon chosen and embedded.mobileprovision are read, and the one file written
 * is that icon, at @p workFolder/Payload/<app folder>/<icon>, the record's "iconPath".
 * Entries that an extraction would leave out (links, special files, names that lead out of
 * the folder) count as absent.
 */
class IPAReader final
{
public:
    /** The largest icon written; a larger one is left out and the form shows its default icon. */
    static constexpr qint64 maxIconBytes = qint64 { 32 } * 1024 * 1024;

    static PackageInspection inspect(const QString& packagePath, const QString& workFolder);

    /**
     * The icon rule shared with SLArchiveModel: from CFBundleIcons -> CFBundlePrimaryIcon ->
     * CFBundleIconFiles take the last name without its extension; "<base>.png" if it exists,
     * else "<base>@2x.png" if it exists, else "<base>@3x.png" untested; "Icon.png" untested
     * without an icon list. @p appFolder is the app folder's path; @p exists tells whether
     * something is at a path (by default, on disk).
     */
    static QString iconPath(
        const QVariantMap& infoPlist, const QString& appFolder, const std::function<bool(const QString&)>& exists = {});

    /** The last child of the package's "Payload" whose name ends in ".app"; "" when none. */
    static QString lastAppFolder(const ZipArchive& package);
};
