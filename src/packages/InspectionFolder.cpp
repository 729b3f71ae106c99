// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/InspectionFolder.h"

#include "platform/FolderLock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {
/** Between making a folder and locking it there is a moment without a lock: younger folders are left alone. */
constexpr int kLockMomentSeconds = 60;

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
    QTemporaryDir folder(QDir(workFolder).filePath(QStringLiteral("inspect-XXXXXX")));
    if (!folder.isValid()) {
        if (error) {
            *error = folder.errorString();
        }
        return result;
    }
    folder.setAutoRemove(false);
    QString why;
    auto lock = std::make_unique<FolderLock>(FolderLock::take(folder.path(), &why));
    if (!lock->isHeld()) {
        if (error) {
            *error = QStringLiteral("cannot lock %1: %2").arg(folder.path(), why);
        }
        removeTree(folder.path());
        return result;
    }
    result.m_path = folder.path();
    result.m_lock = std::move(lock);
    return result;
}

int InspectionFolder::clearStale(const QString& workFolder)
{
    const QDir dir(workFolder);
    const QStringList names = dir.entryList(
        { QStringLiteral("inspect-*") }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    int removed = 0;
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        const QDateTime modified = QFileInfo(folder).lastModified();
        if (modified.isValid() && qAbs(modified.secsTo(QDateTime::currentDateTime())) < kLockMomentSeconds) {
            continue;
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
