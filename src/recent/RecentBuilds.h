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
 * The archives found two levels below @p archiveFolder, in listing order. Entries whose
 * names begin with "." are skipped at both levels, and so is whatever has no valid bundle
 * identifier: no extension is tested. A missing or unreadable folder gives none.
 */
ArchiveModelList scan(const QString& archiveFolder);

/** @p archives by modification date, newest first. */
ArchiveModelList sortedNewestFirst(const ArchiveModelList& archives);

} // namespace RecentBuilds
