// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/** @brief What one extraction did. */
struct ZipExtraction
{
    /** "" when every entry that could be written safely was written; otherwise why the archive is broken. */
    QString error;
    int filesWritten = 0;
    int foldersMade = 0;
    /** Stored names of the entries left out, each followed by the reason ("name: reason"). */
    QStringList skipped;

    bool ok() const { return error.isEmpty(); }
};

/**
 * @brief Zip reading on minizip: open an archive, extract all its entries into a folder, close it.
 *
 * Nothing is ever written outside the folder: a "\" in a stored name counts as "/", a
 * leading "/" is taken as relative, and an entry whose name holds a ".." component or a
 * drive letter, or that is a symbolic link (or another special file), is skipped while the
 * rest is extracted. Folders are made and files written without following links, so a
 * link already in the folder leads nowhere. Existing files are overwritten.
 *
 * An archive that cannot be opened (not a zip, truncated), an entry whose data is corrupt
 * (CRC, deflate stream, data shorter or longer than its declared size) and an archive whose
 * declared sizes do not fit in the free space of the folder's file system are errors; the
 * last is refused before anything is written, and no entry is ever written beyond its
 * declared size. A partly written entry is removed.
 */
class ZipArchive final
{
public:
    static ZipExtraction extractAll(const QString& zipPath, const QString& folder);
};
