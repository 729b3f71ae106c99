// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/ChunkedVector.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class QTemporaryFile;

/**
 * @brief Every entry of a device log window, in arrival order, held as UTF-8: the newest in
 * memory, the older ones, past a memory budget, in a file of the work folder.
 *
 * The entries form one stream of records, each the entry's hidden fields (what the shaping
 * took out of the device's line, see DeviceLogShaper::shapeWithFields), a byte 0xFE, the entry
 * and a byte 0xFF; valid UTF-8 holds neither byte, so a keyword search runs over whole blocks
 * of the stream and never matches across two entries or into the hidden fields. The newest
 * part of the stream sits in chunks of memory; once they hold more than the budget, the
 * oldest chunk goes to the end of the file, which thus holds the stream's start. A thread of
 * the store's own writes the file, so that a slow disk never holds up the caller; a chunk
 * stays in memory, and is read there, until it is written. Reading an entry, searching,
 * copying and saving see no difference. The file is private to the user (mode 0600), and goes
 * when the store is cleared or destroyed. When the file cannot be made or written, the
 * entries stay in memory: nothing is dropped.
 *
 * Per entry the store keeps two bytes in memory (the record's length; the place of every 64th
 * record is kept in full), so that tens of millions of entries fit in a few hundred megabytes.
 */
class DeviceLogStore final
{
public:
    static constexpr std::size_t kChunkSize = std::size_t { 4 } * 1024 * 1024;
    static constexpr char kFieldsEnd = '\xfe';
    static constexpr char kSeparator = '\xff';
    static constexpr std::size_t kDefaultMemoryBudget = std::size_t { 16 } * 1024 * 1024;

    DeviceLogStore();
    ~DeviceLogStore();
    DeviceLogStore(const DeviceLogStore&) = delete;
    DeviceLogStore& operator=(const DeviceLogStore&) = delete;

    std::int64_t count() const { return std::int64_t(m_lengths.size()); }
    bool isEmpty() const { return m_lengths.empty(); }

    /**
     * Appends one entry of UTF-8 text with its hidden @p fields. Bytes 0xFE and 0xFF, which
     * UTF-8 never holds, become U+FFFD.
     */
    void append(QByteArrayView utf8, QByteArrayView fields = {});

    /** Entry @p index; the view holds until the next read of this store. */
    QByteArrayView entryUtf8(std::int64_t index) const;
    QString entry(std::int64_t index) const { return QString::fromUtf8(entryUtf8(index)); }
    /** The hidden fields of entry @p index (empty when it has none); valid until the next read. */
    QByteArrayView fieldsUtf8(std::int64_t index) const;

    /** Whether entry @p index holds @p keyword (UTF-8), as a literal case-sensitive substring. */
    bool entryContains(std::int64_t index, QByteArrayView keyword) const;

    /** The indices, ascending, of every entry that holds @p keyword (UTF-8). */
    std::vector<std::uint32_t> search(QByteArrayView keyword) const;

    /** Forgets every entry and removes the file. */
    void clear();

    /**
     * Gives memory freed lately back to the system: glibc keeps what a thread's arena or the
     * heap's top once held, and the lists of a search or a filter over tens of millions of
     * entries would otherwise leave their peak resident.
     */
    static void releaseFreedMemory();

    /** Bytes of entry text kept in memory at most before older entries go to the file. */
    void setMemoryBudget(std::size_t bytes) { m_budget = bytes; }
    std::size_t memoryBudget() const { return m_budget; }
    /** The folder of the file; it must exist. Without one the entries stay in memory. */
    void setSpillFolder(const QString& folder) { m_spillFolder = folder; }
    /** The file of the older entries; empty while every entry is in memory. */
    QString spillFilePath() const;
    /** Bytes of the stream in the file (and no longer in memory). */
    std::uint64_t spilledBytes() const
    {
        collectWritten();
        return m_spilledEnd;
    }
    /** Waits until every chunk handed to the writer is written (or the writing failed). */
    void waitForWrites();

    /** Bytes held in memory for the entries and their index. */
    std::size_t memoryUsage() const;

private:
    static constexpr std::size_t kGroupBits = 6;
    static constexpr std::uint16_t kLongRecord = 0xffff;

    struct Chunk
    {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::uint64_t start = 0; // offset of its first byte in the stream
        bool queued = false; // handed to the writer
    };
    struct Writer;

    std::uint64_t recordLength(std::int64_t index) const;
    std::uint64_t recordStart(std::int64_t index) const;
    /** The record of entry @p index, its fields, 0xFE, entry and 0xFF. */
    QByteArrayView record(std::int64_t index) const;
    /** The entry whose record holds stream offset @p offset. */
    std::int64_t entryAt(std::uint64_t offset, std::int64_t from) const;
    void spillOldest();
    /** Lets go of the oldest chunks once the writer has written them. */
    void collectWritten() const;
    void stopWriter();
    bool openSpillFile();
    /** Reads @p length bytes at stream offset @p offset of the file into @p buffer. */
    bool readSpilled(std::uint64_t offset, std::size_t length, QByteArray& buffer) const;
    /** Searches @p length bytes of the stream at @p offset, held at @p data. */
    void searchBlock(const char* data, std::size_t length, std::uint64_t offset, QByteArrayView keyword,
        std::vector<std::uint32_t>& found) const;

    ChunkedVector<std::uint16_t> m_lengths; // record lengths, kLongRecord for those in m_longLengths
    ChunkedVector<std::uint64_t, 12> m_groupStarts; // stream offset of every 64th record
    std::unordered_map<std::int64_t, std::uint64_t> m_longLengths;
    // What is in memory and what in the file changes as the writer goes, also while reading.
    mutable std::vector<Chunk> m_chunks; // in memory, oldest first
    std::uint64_t m_end = 0; // stream bytes in all
    mutable std::uint64_t m_spilledEnd = 0; // stream bytes in the file and no longer in memory
    std::size_t m_budget = kDefaultMemoryBudget;
    QString m_spillFolder;
    std::unique_ptr<QTemporaryFile> m_spillFile;
    std::unique_ptr<Writer> m_writer;
    mutable bool m_spillFailed = false;
    mutable QByteArray m_readBuffer;
};
