// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/InspectionFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

namespace {
const QString kLockName = QStringLiteral(".owner.lock");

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
    auto lock = std::make_unique<QLockFile>(QDir(folder.path()).filePath(kLockName));
    lock->setStaleLockTime(0); // only a lock of a program that is gone is stale
    if (!lock->tryLock(0)) {
        if (error) {
            *error = QStringLiteral("cannot lock %1").arg(folder.path());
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
        const QString lockPath = QDir(folder).filePath(kLockName);
        if (!QFileInfo::exists(lockPath)) {
            // Between making a folder and locking it there is a moment without a lock.
            const QDateTime modified = QFileInfo(folder).lastModified();
            if (modified.isValid() && modified.secsTo(QDateTime::currentDateTime()) < 60) {
                continue;
            }
        } else {
            QLockFile lock(lockPath);
            lock.setStaleLockTime(0);
            if (!lock.tryLock(0)) {
                continue;
            }
            lock.unlock();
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
    // Unlocking touches the folder, so another run's clearStale() leaves it for a while yet.
    m_lock.reset();
    removeTree(m_path);
    m_path.clear();
}
