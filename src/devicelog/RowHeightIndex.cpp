// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/RowHeightIndex.h"

#include <algorithm>

// Finds where a row starts and which row holds a position, from block sums in a Fenwick tree plus
// a walk through the single rows of one block. build() and reset() lay out the blocks, append()
// and add() carry changes into sums and tree through addToBlock(), and the refresh methods replace
// guessed sums by measured ones. They share the stale flags, their count and a cursor that moves
// down. top() and rowAt() read the tree as it stands, so a guess shifts their answers until its
// block is refreshed. The height source has to be set before a call that measures rows.
RowHeightIndex::RowHeightIndex(HeightOf heightOf)
    : m_heightOf(std::move(heightOf))
{
}

void RowHeightIndex::clear()
{
    m_rows = 0;
    m_sums.clear();
    m_sums.shrink_to_fit();
    m_stale.clear();
    m_stale.shrink_to_fit();
    // The tree counts from 1, so slot 0 stays even when there are no blocks; append() relies on
    // this size for its push_back to land at the new node's index.
    m_tree.assign(1, 0);
    m_staleBlocks = 0;
    m_nextStale = -1;
}

// Takes O(blocks): node i is complete when the loop reaches it and is then added to its parent.
// Nodes 1 and 3 pass on to 2 and 4, and 2 to 4, so node 4 sums blocks 0 to 3.
void RowHeightIndex::rebuildTree()
{
    const std::int64_t blocks = blockCount();
    m_tree.assign(std::size_t(blocks) + 1, 0);
    for (std::int64_t i = 1; i <= blocks; ++i) {
        m_tree[std::size_t(i)] += m_sums[std::size_t(i - 1)];
        const std::int64_t parent = i + lowBit(i);
        if (parent <= blocks) {
            m_tree[std::size_t(parent)] += m_tree[std::size_t(i)];
        }
    }
}

void RowHeightIndex::build(std::int64_t rows)
{
    reset(rows, 0);
    for (std::int64_t block = 0; block < blockCount(); ++block) {
        std::int64_t sum = 0;
        for (std::int64_t row = block << kBlockBits; row < blockEnd(block); ++row) {
            sum += m_heightOf(row);
        }
        // Written without addToBlock(), as the tree is rebuilt once after the loop.
        m_sums[std::size_t(block)] = sum;
        m_stale[std::size_t(block)] = 0;
    }
    m_staleBlocks = 0;
    rebuildTree();
}

void RowHeightIndex::reset(std::int64_t rows, std::int64_t guess)
{
    m_rows = rows;
    // Rounds up: 600 rows make 3 blocks, the last with 88 rows, and a guess of 20 gives the sums
    // 5120, 5120 and 1760.
    const std::int64_t blocks = (rows + kBlockRows - 1) >> kBlockBits;
    m_sums.assign(std::size_t(blocks), 0);
    m_stale.assign(std::size_t(blocks), 1);
    for (std::int64_t block = 0; block < blocks; ++block) {
        m_sums[std::size_t(block)] = guess * (blockEnd(block) - (block << kBlockBits));
    }
    m_staleBlocks = blocks;
    m_nextStale = blocks - 1;
    rebuildTree();
}

void RowHeightIndex::append()
{
    const std::int64_t row = m_rows++;
    if ((row & (kBlockRows - 1)) == 0) {
        // A new block: its node in the tree sums the blocks below it that it covers.
        const std::int64_t i = blockCount() + 1;
        std::int64_t sum = 0;
        // For i = 4 this adds nodes 3 and 2, which cover blocks 2 and 0 to 1; the new block itself
        // still counts 0.
        for (std::int64_t j = i - 1; j > i - lowBit(i); j -= lowBit(j)) {
            sum += m_tree[std::size_t(j)];
        }
        m_sums.push_back(0);
        m_stale.push_back(0);
        m_tree.push_back(sum);
    }
    addToBlock(row >> kBlockBits, m_heightOf(row));
}

void RowHeightIndex::addToBlock(std::int64_t block, std::int64_t delta)
{
    m_sums[std::size_t(block)] += delta;
    for (std::int64_t i = block + 1; i <= blockCount(); i += lowBit(i)) {
        m_tree[std::size_t(i)] += delta;
    }
}

// The source has to give the new height too, since walks inside a block and later refreshes read
// it from there.
void RowHeightIndex::add(std::int64_t row, std::int64_t delta)
{
    if (row >= 0 && row < m_rows && delta != 0) {
        addToBlock(row >> kBlockBits, delta);
    }
}

void RowHeightIndex::invalidate()
{
    std::fill(m_stale.begin(), m_stale.end(), 1);
    m_staleBlocks = blockCount();
    m_nextStale = blockCount() - 1;
}

void RowHeightIndex::refreshBlock(std::int64_t block)
{
    if (!m_stale[std::size_t(block)]) {
        return;
    }
    std::int64_t sum = 0;
    for (std::int64_t row = block << kBlockBits; row < blockEnd(block); ++row) {
        sum += m_heightOf(row);
    }
    m_stale[std::size_t(block)] = 0;
    --m_staleBlocks;
    // The old sum must still be in place here, because just the difference goes into the tree.
    addToBlock(block, sum - m_sums[std::size_t(block)]);
}

void RowHeightIndex::refreshRows(std::int64_t first, std::int64_t last)
{
    if (m_staleBlocks == 0 || m_rows == 0) {
        return;
    }
    first = std::clamp<std::int64_t>(first, 0, m_rows - 1);
    // Clamped against the clamped first, so a reversed range still refreshes one block.
    last = std::clamp<std::int64_t>(last, first, m_rows - 1);
    for (std::int64_t block = first >> kBlockBits; block <= last >> kBlockBits; ++block) {
        refreshBlock(block);
    }
}

bool RowHeightIndex::refreshSome(std::int64_t maxBlocks)
{
    for (std::int64_t done = 0; m_staleBlocks > 0 && done < maxBlocks;) {
        if (m_nextStale < 0) {
            m_nextStale = blockCount() - 1;
        }
        if (m_stale[std::size_t(m_nextStale)]) {
            refreshBlock(m_nextStale);
            // Blocks skipped as fresh do not count towards maxBlocks.
            ++done;
        }
        --m_nextStale;
    }
    return m_staleBlocks > 0;
}

std::int64_t RowHeightIndex::prefix(std::int64_t block) const
{
    std::int64_t sum = 0;
    // Drops the lowest set bit each time: prefix(6) adds node 6 (blocks 4 and 5) and node 4
    // (blocks 0 to 3).
    for (std::int64_t i = std::min(block, blockCount()); i > 0; i -= lowBit(i)) {
        sum += m_tree[std::size_t(i)];
    }
    return sum;
}

std::int64_t RowHeightIndex::top(std::int64_t row) const
{
    // The row count itself is allowed and gives the total.
    row = std::clamp<std::int64_t>(row, 0, m_rows);
    const std::int64_t block = row >> kBlockBits;
    std::int64_t sum = prefix(block);
    for (std::int64_t r = block << kBlockBits; r < row; ++r) {
        sum += m_heightOf(r);
    }
    return sum;
}

std::int64_t RowHeightIndex::rowAt(std::int64_t y) const
{
    const std::int64_t blocks = blockCount();
    if (m_rows == 0) {
        return -1;
    }
    // The last block whose start lies at or before y, by descending the tree.
    std::int64_t step = 1;
    while (step * 2 <= blocks) {
        step *= 2;
    }
    std::int64_t pos = 0;
    std::int64_t rest = y;
    for (; step > 0; step /= 2) {
        const std::int64_t next = pos + step;
        // With sums 100, 50, 70 and y = 120, node 2 (150) is too much and node 1 (100) fits: block
        // 1, with 20 left.
        if (next <= blocks && m_tree[std::size_t(next)] <= rest) {
            pos = next;
            rest -= m_tree[std::size_t(next)];
        }
    }
    const std::int64_t block = std::min(pos, blocks - 1);
    if (block < pos) {
        rest += m_sums[std::size_t(block)]; // past the end: walk the last block
    }
    std::int64_t row = block << kBlockBits;
    const std::int64_t end = blockEnd(block);
    // Stops short of the last row, so a position beyond the block's real heights gives that row.
    for (; row < end - 1; ++row) {
        const std::int64_t height = m_heightOf(row);
        if (rest < height) {
            break;
        }
        rest -= height;
    }
    return std::max<std::int64_t>(0, row);
}
