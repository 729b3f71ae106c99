// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogStore.h"

#include <algorithm>
#include <cstring>
#include <string.h>

void DeviceLogStore::append(QByteArrayView utf8, int height)
{
    const std::size_t needed = std::size_t(utf8.size()) + 1;
    if (m_chunks.empty() || m_chunks.back().capacity - m_chunks.back().used < needed) {
        Chunk chunk;
        chunk.capacity = std::max(kChunkSize, needed);
        chunk.data = std::make_unique_for_overwrite<char[]>(chunk.capacity);
        chunk.firstEntry = std::uint32_t(m_refs.size());
        m_chunks.push_back(std::move(chunk));
    }
    Chunk& chunk = m_chunks.back();
    if (!utf8.isEmpty()) {
        std::memcpy(chunk.data.get() + chunk.used, utf8.data(), std::size_t(utf8.size()));
    }
    m_refs.push_back({ std::uint32_t(m_chunks.size() - 1), std::uint32_t(chunk.used), std::uint32_t(utf8.size()) });
    chunk.used += std::size_t(utf8.size());
    chunk.data[chunk.used++] = kSeparator;
    m_heights.push_back(std::uint16_t(std::clamp(height, 0, kMaxHeight)));
}

QByteArrayView DeviceLogStore::entryUtf8(std::int64_t index) const
{
    const Ref& ref = m_refs[std::size_t(index)];
    return QByteArrayView(m_chunks[ref.chunk].data.get() + ref.offset, ref.length);
}

bool DeviceLogStore::entryContains(std::int64_t index, QByteArrayView keyword) const
{
    const QByteArrayView text = entryUtf8(index);
    if (keyword.isEmpty()) {
        return true;
    }
    return memmem(text.data(), std::size_t(text.size()), keyword.data(), std::size_t(keyword.size())) != nullptr;
}

void DeviceLogStore::searchChunk(
    std::size_t chunkIndex, QByteArrayView keyword, std::vector<std::uint32_t>& found) const
{
    const Chunk& chunk = m_chunks[chunkIndex];
    const std::uint32_t first = chunk.firstEntry;
    const std::uint32_t end
        = chunkIndex + 1 < m_chunks.size() ? m_chunks[chunkIndex + 1].firstEntry : std::uint32_t(m_refs.size());
    const char* data = chunk.data.get();
    std::size_t pos = 0;
    std::uint32_t from = first;
    while (pos < chunk.used) {
        const void* hit = memmem(data + pos, chunk.used - pos, keyword.data(), std::size_t(keyword.size()));
        if (!hit) {
            break;
        }
        const auto at = std::uint32_t(static_cast<const char*>(hit) - data);
        // The entry that holds the hit: the last one that starts at or before it.
        const auto it = std::upper_bound(m_refs.begin() + from, m_refs.begin() + end, at,
            [](std::uint32_t offset, const Ref& ref) { return offset < ref.offset; });
        const auto index = std::uint32_t(it - m_refs.begin()) - 1;
        found.push_back(index);
        from = index + 1;
        pos = std::size_t(m_refs[index].offset) + m_refs[index].length + 1;
    }
}

std::vector<std::uint32_t> DeviceLogStore::search(QByteArrayView keyword) const
{
    std::vector<std::uint32_t> found;
    if (keyword.isEmpty()) {
        found.resize(m_refs.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            found[i] = std::uint32_t(i);
        }
        return found;
    }
    for (std::size_t chunk = 0; chunk < m_chunks.size(); ++chunk) {
        searchChunk(chunk, keyword, found);
    }
    return found;
}

void DeviceLogStore::clear()
{
    m_chunks.clear();
    m_refs.clear();
    m_refs.shrink_to_fit();
    m_heights.clear();
    m_heights.shrink_to_fit();
}

void DeviceLogStore::setHeight(std::int64_t index, int height, bool measured)
{
    m_heights[std::size_t(index)] = std::uint16_t(std::clamp(height, 0, kMaxHeight) | (measured ? kMeasuredBit : 0));
}

std::size_t DeviceLogStore::memoryUsage() const
{
    std::size_t bytes = m_refs.capacity() * sizeof(Ref) + m_heights.capacity() * sizeof(std::uint16_t);
    for (const Chunk& chunk : m_chunks) {
        bytes += chunk.capacity;
    }
    return bytes;
}
