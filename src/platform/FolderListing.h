// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/** @brief Names in a folder, read straight from the file system. */
namespace FolderListing {

/**
 * Every entry of @p folder except "." and "..", hidden and special ones included, in the file
 * system's order: what QDir lists with AllEntries | Hidden | System | NoDotAndDotDot, unsorted,
 * without building a file record per entry. A missing or unreadable folder, or a path that is
 * no folder, gives none.
 */
QStringList names(const QString& folder);

} // namespace FolderListing
