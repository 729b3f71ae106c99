// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/InspectionFolder.h"

#include "platform/FolderLock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {
const QString kPrefix = QStringLiteral("inspect-");
/** A folder is made under this name, locked, and only then renamed to its "inspect-" name. */
const QString kMakingPrefix = QStringLiteral(".making-inspect-");
/** A folder still under its making name after this long was left by a run that ended meanwhile. */
constexpr int kMakingSeconds = 60;

/** Removes @p folder without following a link inside it; a link in place of the folder is removed itself. */
void removeTree(const QString& folder)
{
    if (QFileInfo(folder).isSymLink()) {
        QFile::remove(folder);
        return;
    }
    QDir(folder).removeRecursively();
}
} // namespace

InspectionFolder::InspectionFolder() = default;

InspectionFolder::InspectionFolder(InspectionFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, QString()))
    , m_lock(std::move(other.m_lock))
{
}

InspectionFolder& InspectionFolder::operator=(InspectionFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, QString());
        m_lock = std::move(other.m_lock);
    }
    return *this;
}

InspectionFolder::~InspectionFolder()
{
    remove();
}

InspectionFolder InspectionFolder::make(const QString& workFolder, QString* error)
{
    InspectionFolder result;
    if (workFolder.isEmpty()) {
        if (error) {
            *error = QStringLiteral("no work folder");
        }
        return result;
    }
    clearStale(workFolder);
    const QDir dir(workFolder);
    QTemporaryDir making(dir.filePath(kMakingPrefix + QStringLiteral("XXXXXX")));
    if (!making.isValid()) {
        if (error) {
            *error = making.errorString();
        }
        return result;
    }
    QString why;
    auto lock = std::make_unique<FolderLock>(FolderLock::take(making.path(), &why));
    if (!lock->isHeld()) {
        if (error) {
            *error = QStringLiteral("cannot lock %1: %2").arg(making.path(), why);
        }
        return result;
    }
    // Locked before it is seen under its name, so clearStale() never takes a live folder for a leftover.
    const QString path = dir.filePath(kPrefix + QFileInfo(making.path()).fileName().mid(kMakingPrefix.size()));
    if (!QDir().rename(making.path(), path)) {
        if (error) {
            *error = QStringLiteral("cannot rename %1 to %2").arg(making.path(), path);
        }
        return result;
    }
    making.setAutoRemove(false);
    result.m_path = path;
    result.m_lock = std::move(lock);
    return result;
}

int InspectionFolder::clearStale(const QString& workFolder)
{
    const QDir dir(workFolder);
    const QStringList names = dir.entryList(
        { kPrefix + '*', kMakingPrefix + '*' }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    int removed = 0;
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        if (name.startsWith(kMakingPrefix)) {
            const QDateTime modified = QFileInfo(folder).lastModified();
            if (modified.isValid() && qAbs(modified.secsTo(QDateTime::currentDateTime())) < kMakingSeconds) {
                continue; // perhaps about to be locked
            }
        }
        FolderLock lock = FolderLock::take(folder);
        if (!lock.isHeld()) {
            continue; // a running program's
        }
        removeTree(folder);
        ++removed;
    }
    return removed;
}

void InspectionFolder::remove()
{
    if (m_path.isEmpty()) {
        return;
    }
    removeTree(m_path);
    m_lock.reset();
    m_path.clear();
}
