// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

/**
 * @brief The heights of a list of rows in a Fenwick tree: the top of a row, the row at a
 * position and the total height in O(log n); appending a row and changing one height too.
 */
class RowHeightIndex final
{
public:
    std::int64_t count() const { return std::int64_t(m_tree.size()) - 1; }

    void clear() { m_tree.assign(1, 0); }

    /** Rebuilds the tree for @p rows rows of the heights @p heightOf gives, in O(n). */
    void build(std::int64_t rows, const std::function<std::int64_t(std::int64_t)>& heightOf);

    void append(std::int64_t height);

    /** Adds @p delta to the height of @p row. */
    void add(std::int64_t row, std::int64_t delta);

    /** The sum of the heights of the rows before @p row: its top. */
    std::int64_t top(std::int64_t row) const;

    std::int64_t height(std::int64_t row) const { return top(row + 1) - top(row); }

    std::int64_t total() const { return top(count()); }

    /** The row that holds position @p y (clamped to the first and last row; -1 when there are none). */
    std::int64_t rowAt(std::int64_t y) const;

private:
    static std::int64_t lowBit(std::int64_t i) { return i & -i; }
    std::vector<std::int64_t> m_tree = std::vector<std::int64_t>(1, 0);
};
