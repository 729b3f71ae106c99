// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

/**
 * @brief The positions of a list of rows of varying height, at millions of rows.
 *
 * The heights themselves come from a source (a function of the row); the index keeps only
 * the sum of each block of 256 rows, in a Fenwick tree: the top of a row, the row at a
 * position and the total height take O(log n) plus a walk through one block. A block's sum
 * can be stale (after the heights changed all at once, for a new width or a new list): it
 * then stands as a guess until refresh() takes it again, a few blocks at a time, so that no
 * change ever has to touch every row at once.
 */
class RowHeightIndex final
{
public:
    using HeightOf = std::function<std::int64_t(std::int64_t row)>;
    static constexpr int kBlockBits = 8;
    static constexpr std::int64_t kBlockRows = std::int64_t { 1 } << kBlockBits;

    explicit RowHeightIndex(HeightOf heightOf = {});
    void setHeightSource(HeightOf heightOf) { m_heightOf = std::move(heightOf); }

    std::int64_t count() const { return m_rows; }

    void clear();

    /** Takes @p rows rows and the sum of every block now, in O(n). */
    void build(std::int64_t rows);
    /** Takes @p rows rows with each block's sum guessed at @p guess a row, to be taken by refresh(). */
    void reset(std::int64_t rows, std::int64_t guess);

    /** Appends a row, of the height the source gives for it. */
    void append();
    /** The height of @p row changed by @p delta. */
    void add(std::int64_t row, std::int64_t delta);
    /** Every height may have changed: each block's sum stays as a guess until it is taken again. */
    void invalidate();

    bool hasStaleBlocks() const { return m_staleBlocks > 0; }
    /** Takes the sums of the stale blocks that hold rows @p first to @p last. */
    void refreshRows(std::int64_t first, std::int64_t last);
    /**
     * Takes the sums of up to @p maxBlocks stale blocks, the newest rows first; returns
     * whether stale blocks are left.
     */
    bool refreshSome(std::int64_t maxBlocks);

    /** The sum of the heights of the rows before @p row: its top. */
    std::int64_t top(std::int64_t row) const;
    std::int64_t height(std::int64_t row) const { return m_heightOf(row); }
    std::int64_t total() const { return prefix(blockCount()); }

    /** The row that holds position @p y (clamped to the first and last row; -1 when there are none). */
    std::int64_t rowAt(std::int64_t y) const;

private:
    static std::int64_t lowBit(std::int64_t i) { return i & -i; }
    std::int64_t blockCount() const { return std::int64_t(m_sums.size()); }
    std::int64_t blockEnd(std::int64_t block) const { return std::min(m_rows, (block + 1) << kBlockBits); }
    /** The sum of the blocks before @p block. */
    std::int64_t prefix(std::int64_t block) const;
    void addToBlock(std::int64_t block, std::int64_t delta);
    void refreshBlock(std::int64_t block);
    void rebuildTree();

    HeightOf m_heightOf;
    std::int64_t m_rows = 0;
    std::vector<std::int64_t> m_sums; // by block
    std::vector<std::int64_t> m_tree = std::vector<std::int64_t>(1, 0); // Fenwick tree over m_sums
    std::vector<std::uint8_t> m_stale; // by block
    std::int64_t m_staleBlocks = 0;
    std::int64_t m_nextStale = -1; // where refreshSome() looks next, going down
};
