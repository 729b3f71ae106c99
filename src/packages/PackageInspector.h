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

enum class Kind { IPA, APK, Archive };

/** A folder is an Xcode archive; a name ending in ".apk" (any case) an Android package; anything else is read as an
 * .ipa. */
Kind kindOf(const QString& path);

/**
 * The record of the package (IPAReader, APKReader) or, for an archive, the properties of
 * its SLArchiveModel. A package's icon is written into @p workFolder. When @p stop turns
 * true meanwhile, a running `aapt` is ended and the result is an error.
 */
PackageInspection inspect(const QString& path, const QString& workFolder, const std::atomic<bool>* stop = nullptr);

} // namespace PackageInspector
