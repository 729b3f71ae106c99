// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/PackageInspection.h"

#include <QString>
#include <atomic>

/**
 * @brief Reads whatever the user handed over, without a window: an .ipa, an .apk or an
 * Xcode archive folder. Used by `zeph-uploader inspect`, the headless uploader and InspectionJob.
 */
namespace PackageInspector {

enum class Kind {
    IPA,
    APK,
    Archive,
    Other, ///< a file of no package name; inspect() reads it as an .ipa
};

/**
 * The one rule for what a path is: a folder is an Xcode archive; a name ending in "apk"
 * (any case) an Android package; one ending in "ipa" (as written, no dot needed) an iOS
 * package; anything else Other. The drop target, the upload's content type and the upload
 * flow all ask this.
 */
Kind kindOf(const QString& path);

/** True for the two kinds the upload takes. */
inline bool isPackage(Kind kind)
{
    return kind == Kind::IPA || kind == Kind::APK;
}

/**
 * The record of the package (IPAReader, APKReader) or, for an archive, the properties of
 * its SLArchiveModel. A package's icon is written into @p workFolder. When @p stop turns
 * true meanwhile, a running `aapt` is ended and the result is an error.
 */
PackageInspection inspect(const QString& path, const QString& workFolder, const std::atomic<bool>* stop = nullptr);

} // namespace PackageInspector
