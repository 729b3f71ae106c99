// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/PackageInspection.h"

#include <QString>

/**
 * @brief Turns the text of `aapt dump badging` into the application information record. Display-free.
 *
 * The five patterns are ICU regular expressions (default flags); each value is capture 1
 * of the pattern's first match.
 */
class BadgingParser final
{
public:
    static constexpr const char* packageNamePattern = "package.*?name='(.*?)'";
    static constexpr const char* versionNamePattern = "versionName='(.*?)'";
    static constexpr const char* versionCodePattern = "versionCode='(.*?)'";
    /** aapt does not escape a ' inside the label: the last ' of the line ends it. */
    static constexpr const char* labelPattern = "application-label:'(.*)'";
    static constexpr const char* iconPattern = "application.*icon='(.*?)'";

    /** Capture group 1 of @p pattern's first match in @p info; a null QString when it does not match. */
    static QString getAPKPropertyWithInfo(const QString& info, const QString& pattern);
    /** A value as aapt quotes it, with its escaped quotes and backslashes read back. */
    static QString unescapedAaptValue(const QString& value);

    /**
     * The record from the badging @p text: the four identity values from the patterns,
     * "iconPath" = @p workFolder joined with the icon path, "fileSize" and "createdDate"
     * from the file at @p filePath. A value whose pattern finds nothing is absent, except
     * the package name: without it, or when the file's modification time cannot be
     * formatted, the result is an error.
     */
    static PackageInspection parseBadgingInfo(const QString& text, const QString& filePath, const QString& workFolder);
};
