// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

/** @brief One entry of a zip archive's central directory. */
struct ZipEntryInfo
{
    qint64 index = -1;
    /** The stored name as text: UTF-8 when the entry is so marked, CP437 otherwise, as the zip format defines. */
    QString name;
    /**
     * Where an extraction would put it below the folder, "a/b/c": a "\" counts as "/", a
     * leading "/" is taken as relative, "." and empty components go. Empty when refused.
     */
    QString path;
    /** Why nothing may be made of the entry ("" when it is a file or folder that may be read). */
    QString refusal;
    bool isFolder = false;
    quint64 size = 0; ///< declared uncompressed size

    bool isReadableFile() const { return refusal.isEmpty() && !isFolder; }
};

/**
 * @brief Random-access reading of a zip archive: the central directory, and the entries asked
 * for, one at a time (stored or deflated, checked against their CRC). Sizes and offsets of the
 * zip64 form are read.
 *
 * As lenient as unzip where the archive is only unusual: data before the archive (a
 * self-extracting stub), an archive comment whose length disagrees with the file, malformed or
 * padded extra fields, Info-ZIP's Unicode path field, a zip stored inside the archive comment.
 *
 * No entry is written anywhere except by writeEntry(), and never outside the given folder:
 * an entry whose name holds a ".." component or a drive letter, or that is a symbolic link
 * (or another special file), is refused; folders are made and the file written without
 * following links. Data that is corrupt (CRC, compressed stream, shorter or longer than its
 * declared size) is an error of that read.
 */
class ZipArchive final
{
public:
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    /** Reads the central directory; false (with the reason in @p error) when the file is no readable zip. */
    bool open(const QString& zipPath, QString* error = nullptr);

    /** Every entry, in central directory order. */
    const QList<ZipEntryInfo>& entries() const { return m_entries; }

    /**
     * The entry at @p path (in the form of ZipEntryInfo::path) that an extraction would have
     * left there: the last readable file of that path; nullptr when there is none.
     */
    const ZipEntryInfo* file(const QString& path) const;

    /** How many readable files of the central directory have @p path: above 1 the name is ambiguous. */
    int fileCount(const QString& path) const;

    /**
     * The file at @p path when exactly one readable file has that path; null otherwise, and
     * then @p error says so when there are several (readers and extractors may take either).
     */
    const ZipEntryInfo* onlyFile(const QString& path, QString* error) const;

    /** Whether an extraction would have left anything at @p path: a file, a folder, or a folder that a deeper name
     * implies. */
    bool contains(const QString& path) const;

    /** The whole data of @p entry; nullopt (with the reason) when it is refused, larger than @p limit or corrupt. */
    std::optional<QByteArray> read(const ZipEntryInfo& entry, qint64 limit, QString* error = nullptr);

    /**
     * Writes @p entry at @p folder / its path, making the folders it needs; removes a partly
     * written file. False with the reason when it is refused, larger than @p limit, corrupt or
     * cannot be written.
     */
    bool writeEntry(const ZipEntryInfo& entry, const QString& folder, qint64 limit, QString* error = nullptr);

    /** @p path as ZipEntryInfo::path would give it, with ".." resolved; "" when it leads out of the folder. */
    static QString normalizedPath(const QString& path);

private:
    struct Stored;
    void close();
    bool readDirectory(qint64 endPosition, quint64 count, quint64 size, quint64 offset, QString* why);
    bool streamEntry(const ZipEntryInfo& entry, qint64 limit, QString* error,
        const std::function<bool(const char*, qsizetype, QString*)>& sink);

    int m_fd = -1;
    qint64 m_shift = 0; ///< bytes before the archive: added to every offset it gives
    QList<ZipEntryInfo> m_entries;
    std::vector<Stored> m_stored; ///< by ZipEntryInfo::index
    QHash<QString, qsizetype> m_files; ///< path -> position in m_entries of its last readable file
    QHash<QString, int> m_fileCount; ///< path -> readable files of that path
    QHash<QString, bool> m_present; ///< every path an extraction would have left, files and folders
};
