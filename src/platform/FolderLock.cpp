// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FolderLock.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

// Ties a non-blocking flock to one descriptor that has a single owner: take() opens and locks the
// folder, moves hand the descriptor on and leave -1 behind, and release() or the destructor closes
// it.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    // Without this test, assigning a lock to itself would release it.
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderLock::~FolderLock()
{
    release();
}

FolderLock FolderLock::take(const QString& folder, QString* error)
{
    FolderLock lock;
    // A link as the last path component is refused. O_CLOEXEC keeps programs started later from
    // inheriting the descriptor and holding the lock.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        return lock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        ::close(fd);
        return lock;
    }
    lock.m_fd = fd;
    return lock;
}

void FolderLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd); // closing the only descriptor drops the lock
        m_fd = -1;
    }
}
