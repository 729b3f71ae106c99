// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/SLArchiveModel.h"

#include <QList>
#include <QString>
#include <memory>

using ArchiveModelPtr = std::shared_ptr<SLArchiveModel>;
using ArchiveModelList = QList<ArchiveModelPtr>;

/** @brief The archives under the archive folder: one folder per day, archives inside. */
namespace RecentBuilds {

/**
 * Whether the list shows @p archive: one with a valid bundle identifier, or one whose app
 * Info.plist was refused (shown with the reason, see isRefused()).
 */
bool isListed(const SLArchiveModel& archive);

/** Whether @p archive has no identity to show because its app Info.plist was refused. */
bool isRefused(const SLArchiveModel& archive);

/**
 * The archives found two levels below @p archiveFolder, in listing order. Entries whose
 * names begin with "." are skipped at both levels, and so is whatever isListed() leaves out:
 * no extension is tested. A missing or unreadable folder gives none.
 */
ArchiveModelList scan(const QString& archiveFolder);

/** @p archives by modification date, newest first. */
ArchiveModelList sortedNewestFirst(const ArchiveModelList& archives);

} // namespace RecentBuilds
