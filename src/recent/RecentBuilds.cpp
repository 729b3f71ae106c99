// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent/RecentBuilds.h"

#include "service/DataCheck.h"

#include <QDir>

#include <algorithm>

namespace RecentBuilds {

namespace {
QStringList entries(const QString& folder)
{
    // Hidden entries are listed so that the "." test below is what leaves them out.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Unsorted);
}
} // namespace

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
            if (DataCheck::isValidString(archive->identifier())) {
                found.append(std::move(archive));
            }
        }
    }
    return found;
}

ArchiveModelList sortedNewestFirst(const ArchiveModelList& archives)
{
    ArchiveModelList sorted = archives;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ArchiveModelPtr& a, const ArchiveModelPtr& b) {
        return a->lastModifiedDate() > b->lastModifiedDate();
    });
    return sorted;
}

} // namespace RecentBuilds
