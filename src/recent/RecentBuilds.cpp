// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent/RecentBuilds.h"

#include "platform/FolderListing.h"
#include "service/DataCheck.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace RecentBuilds {

namespace {
    QStringList entries(const QString& folder)
    {
        // Hidden entries are listed so that the "." test below is what leaves them out.
        return FolderListing::names(folder);
    }
} // namespace

bool isListed(const SLArchiveModel& archive)
{
    return DataCheck::isValidString(archive.identifier()) || !archive.infoPlistRefusal().isNull();
}

bool isRefused(const SLArchiveModel& archive)
{
    return !DataCheck::isValidString(archive.identifier()) && !archive.infoPlistRefusal().isNull();
}

ArchiveModelList scan(const QString& archiveFolder)
{
    ArchiveModelList found;
    for (const QString& day : entries(archiveFolder)) {
        if (day.startsWith(QLatin1Char('.'))) {
            continue;
        }
        const QString dayFolder = archiveFolder + QLatin1Char('/') + day;
        for (const QString& entry : entries(dayFolder)) {
            if (entry.startsWith(QLatin1Char('.'))) {
                continue;
            }
            auto archive = std::make_shared<SLArchiveModel>(dayFolder + QLatin1Char('/') + entry);
            if (isListed(*archive)) {
                found.append(std::move(archive));
            }
        }
    }
    return found;
}

ArchiveModelList sortedNewestFirst(const ArchiveModelList& archives)
{
    // By the time as a number: local dates convert on comparison. A missing date sorts as the
    // oldest, as an invalid date compares below every valid one.
    QList<std::pair<qint64, ArchiveModelPtr>> keyed;
    keyed.reserve(archives.size());
    for (const ArchiveModelPtr& archive : archives) {
        keyed.append({ archive->lastModifiedTime().value_or(std::numeric_limits<qint64>::min()), archive });
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    ArchiveModelList sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) {
        sorted.append(std::move(entry.second));
    }
    return sorted;
}

} // namespace RecentBuilds
