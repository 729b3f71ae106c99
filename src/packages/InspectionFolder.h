// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <memory>

class FolderLock;

/**
 * @brief The private folder of one inspection, "inspect-XXXXXX" inside the work folder.
 *
 * The folder is locked (FolderLock) for as long as this object owns it, so that another
 * run of the program tells a live folder from the leftover of a run that crashed: make()
 * removes every such leftover before it makes a new folder. The folder is removed when the object
 * is destroyed (or remove() is called); InspectionJob removes
 * its folders on a worker thread.
 */
class InspectionFolder final
{
public:
    InspectionFolder();
    InspectionFolder(InspectionFolder&& other) noexcept;
    InspectionFolder& operator=(InspectionFolder&& other) noexcept;
    ~InspectionFolder();

    /** A new folder in @p workFolder; not valid, with the reason in @p error, when it cannot be made. */
    static InspectionFolder make(const QString& workFolder, QString* error = nullptr);

    /** Removes the "inspect-*" folders in @p workFolder that no running program holds; returns how many. */
    static int clearStale(const QString& workFolder);

    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }

    /** Removes the folder and all it holds now; the object is then not valid. */
    void remove();

private:
    QString m_path;
    std::unique_ptr<FolderLock> m_lock;
};
