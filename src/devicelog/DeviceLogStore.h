// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

/**
 * @brief Every entry of a device log window, in arrival order, held as UTF-8.
 *
 * Entries sit in large chunks, each followed by a byte that valid UTF-8 never holds, so that
 * a keyword search runs over whole chunks and never matches across two entries. Each entry
 * also has a row-height slot: the height its row was measured or estimated at.
 */
class DeviceLogStore final
{
public:
    static constexpr std::size_t kChunkSize = std::size_t { 4 } * 1024 * 1024;
    static constexpr char kSeparator = '\xff';

    DeviceLogStore() = default;
    DeviceLogStore(const DeviceLogStore&) = delete;
    DeviceLogStore& operator=(const DeviceLogStore&) = delete;

    std::int64_t count() const { return std::int64_t(m_refs.size()); }
    bool isEmpty() const { return m_refs.empty(); }

    /** Appends one entry of valid UTF-8, with the row height it starts with. */
    void append(QByteArrayView utf8, int height = 0);

    QByteArrayView entryUtf8(std::int64_t index) const;
    QString entry(std::int64_t index) const { return QString::fromUtf8(entryUtf8(index)); }

    /** Whether entry @p index holds @p keyword (UTF-8), as a literal case-sensitive substring. */
    bool entryContains(std::int64_t index, QByteArrayView keyword) const;

    /** The indices, ascending, of every entry that holds @p keyword (UTF-8). */
    std::vector<std::uint32_t> search(QByteArrayView keyword) const;

    void clear();

    // Row heights: a value and whether it was measured (otherwise it is an estimate).
    int height(std::int64_t index) const { return m_heights[std::size_t(index)] & kHeightMask; }
    bool isHeightMeasured(std::int64_t index) const { return m_heights[std::size_t(index)] & kMeasuredBit; }
    void setHeight(std::int64_t index, int height, bool measured);

    /** Bytes held for the entries, their index and their heights. */
    std::size_t memoryUsage() const;

    static constexpr int kMaxHeight = 0x7fff;

private:
    static constexpr std::uint16_t kMeasuredBit = 0x8000;
    static constexpr std::uint16_t kHeightMask = 0x7fff;

    struct Ref
    {
        std::uint32_t chunk;
        std::uint32_t offset;
        std::uint32_t length;
    };
    struct Chunk
    {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::uint32_t firstEntry = 0;
    };

    void searchChunk(std::size_t chunkIndex, QByteArrayView keyword, std::vector<std::uint32_t>& found) const;

    std::vector<Chunk> m_chunks;
    std::vector<Ref> m_refs;
    std::vector<std::uint16_t> m_heights;
};
