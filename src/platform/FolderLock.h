// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/**
 * @brief An advisory lock on a folder itself (flock on the folder's descriptor), held for as
 * long as the object lives. The system drops it when the process ends in any way, so a
 * folder whose lock can be taken belongs to no running program. Writes nothing.
 */
class FolderLock final
{
public:
    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    /** Takes the lock of @p folder without waiting; not held (with the reason) when another holder has it. */
    static FolderLock take(const QString& folder, QString* error = nullptr);

    bool isHeld() const { return m_fd >= 0; }
    void release();

private:
    int m_fd = -1;
};
