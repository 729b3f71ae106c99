// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

/**
 * @brief An append-only array in fixed blocks: growing never moves what is there, so that a
 * list of tens of millions of small values grows in small steps and never holds two copies.
 */
template <typename T, std::size_t BlockBits = 16>
class ChunkedVector final
{
public:
    static constexpr std::size_t kBlockSize = std::size_t { 1 } << BlockBits;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    void push_back(const T& value)
    {
        if (m_size == m_blocks.size() * kBlockSize) {
            m_blocks.push_back(std::make_unique_for_overwrite<T[]>(kBlockSize));
        }
        m_blocks[m_size >> BlockBits][m_size & (kBlockSize - 1)] = value;
        ++m_size;
    }

    T& operator[](std::size_t i) { return m_blocks[i >> BlockBits][i & (kBlockSize - 1)]; }
    const T& operator[](std::size_t i) const { return m_blocks[i >> BlockBits][i & (kBlockSize - 1)]; }
    T& back() { return (*this)[m_size - 1]; }

    /** Sets every element to @p value. */
    void fill(const T& value)
    {
        for (std::size_t i = 0; i < m_blocks.size(); ++i) {
            std::fill_n(m_blocks[i].get(), kBlockSize, value);
        }
    }

    /** Empties the array and gives its memory back. */
    void clear()
    {
        m_blocks.clear();
        m_blocks.shrink_to_fit();
        m_size = 0;
    }

    std::size_t memoryUsage() const
    {
        return m_blocks.size() * kBlockSize * sizeof(T) + m_blocks.capacity() * sizeof(void*);
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    std::size_t m_size = 0;
};
