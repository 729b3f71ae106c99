// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace devservice {

/** What the stand-in reads from an uploaded package for its pages. */
struct PackageInfo
{
    std::string packageName; ///< bundle identifier or Android package name
    std::string version;
    std::string build;
    std::string icon; ///< PNG bytes, may be empty
};

/**
 * Reads an .ipa (zip with Payload/X.app/Info.plist) or, with @p android, an .apk through
 * `aapt dump badging`. Returns false when the package cannot be read; the upload is kept
 * all the same and its page shows what is known.
 */
bool inspectPackage(const std::string& path, bool android, PackageInfo* info);

} // namespace devservice
