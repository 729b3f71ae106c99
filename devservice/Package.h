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

enum class Inspection {
    Read,
    Unknown, ///< no package that we can read: the upload is kept all the same, its page shows what is known
    Refused, ///< an .ipa whose Info.plist is there but no readable property list
};

/**
 * Reads an .ipa (zip with Payload/X.app/Info.plist, through the program's own guarded
 * property-list reader) or, with @p android, an .apk through `aapt dump badging`.
 */
Inspection inspectPackage(const std::string& path, bool android, PackageInfo* info);

} // namespace devservice
