// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FolderListing.h"

#include <QFile>
#include <dirent.h>
#include <sys/stat.h>

// Reads folder entries and modification times through the POSIX calls, converting paths with
// QFile's encoding both ways. Failures give an empty list or nullopt, without a reason.
QStringList FolderListing::names(const QString& folder)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Skips exactly "." and ".."; names such as ".git" or "..x" are kept.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

std::optional<qint64> FolderListing::modificationTime(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
#ifdef Q_OS_DARWIN
    const struct timespec& time = info.st_mtimespec;
#else
    const struct timespec& time = info.st_mtim;
#endif
    // 12 s and 345678901 ns give 12345; the rest below a millisecond is cut off.
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}
