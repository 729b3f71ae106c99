// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/ChunkedVector.h"

#include <cstdint>

/**
 * @brief One bit for each of tens of millions of rows, in fixed blocks: growing never copies
 * what is there, so that no append or first mark far down the list has to move megabytes
 * while the window waits.
 */
class RowBits final
{
public:
    std::size_t size() const { return m_size; }

    bool test(std::size_t i) const { return i < m_size && (m_words[i >> 6] >> (i & 63) & 1); }

    void set(std::size_t i, bool value)
    {
        std::uint64_t& word = m_words[i >> 6];
        const std::uint64_t bit = std::uint64_t { 1 } << (i & 63);
        word = value ? word | bit : word & ~bit;
    }

    void push_back(bool value)
    {
        growTo(m_size + 1);
        set(m_size - 1, value);
    }

    /** Makes the list at least @p count bits long; the new ones are clear. */
    void growTo(std::size_t count)
    {
        // The rest of the last word may hold bits of a fill.
        for (std::size_t i = m_size; i < count && i < m_words.size() * 64; ++i) {
            set(i, false);
        }
        while (m_words.size() * 64 < count) {
            m_words.push_back(0);
        }
        m_size = std::max(m_size, count);
    }

    /** Every bit to @p value. */
    void fill(bool value) { m_words.fill(value ? ~std::uint64_t { 0 } : 0); }

    /** @p count bits, each @p value. */
    void assign(std::size_t count, bool value)
    {
        clear();
        growTo(count);
        if (value) {
            fill(true);
        }
    }

    /** Empties the list and gives its memory back. */
    void clear()
    {
        m_words.clear();
        m_size = 0;
    }

    std::size_t memoryUsage() const { return m_words.memoryUsage(); }

private:
    ChunkedVector<std::uint64_t, 13> m_words;
    std::size_t m_size = 0;
};
