// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

/** @brief Names in a folder and file times, read straight from the file system. */
namespace FolderListing {

/**
 * Every entry of @p folder except "." and "..", hidden and special ones included, in the file
 * system's order: what QDir lists with AllEntries | Hidden | System | NoDotAndDotDot, unsorted,
 * without building a file record per entry. A missing or unreadable folder, or a path that is
 * no folder, gives none.
 */
QStringList names(const QString& folder);

/**
 * The modification time of @p path (links followed) in milliseconds since 1970-01-01 UTC, the
 * value QFileInfo::lastModified stands for; nullopt when there is no such entry. Costs a stat,
 * without the conversion to local time.
 */
std::optional<qint64> modificationTime(const QString& path);

} // namespace FolderListing
