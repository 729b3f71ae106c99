// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/RowHeightIndex.h"

#include <algorithm>

void RowHeightIndex::build(std::int64_t rows, const std::function<std::int64_t(std::int64_t)>& heightOf)
{
    m_tree.assign(std::size_t(rows) + 1, 0);
    for (std::int64_t i = 1; i <= rows; ++i) {
        m_tree[std::size_t(i)] += heightOf(i - 1);
        const std::int64_t parent = i + lowBit(i);
        if (parent <= rows) {
            m_tree[std::size_t(parent)] += m_tree[std::size_t(i)];
        }
    }
}

void RowHeightIndex::append(std::int64_t height)
{
    const std::int64_t i = count() + 1;
    std::int64_t sum = height;
    for (std::int64_t j = i - 1; j > i - lowBit(i); j -= lowBit(j)) {
        sum += m_tree[std::size_t(j)];
    }
    m_tree.push_back(sum);
}

void RowHeightIndex::add(std::int64_t row, std::int64_t delta)
{
    for (std::int64_t i = row + 1; i <= count(); i += lowBit(i)) {
        m_tree[std::size_t(i)] += delta;
    }
}

std::int64_t RowHeightIndex::top(std::int64_t row) const
{
    std::int64_t sum = 0;
    for (std::int64_t i = std::min(row, count()); i > 0; i -= lowBit(i)) {
        sum += m_tree[std::size_t(i)];
    }
    return sum;
}

std::int64_t RowHeightIndex::rowAt(std::int64_t y) const
{
    const std::int64_t n = count();
    if (n == 0) {
        return -1;
    }
    std::int64_t step = 1;
    while (step * 2 <= n) {
        step *= 2;
    }
    std::int64_t pos = 0;
    std::int64_t rest = y;
    for (; step > 0; step /= 2) {
        const std::int64_t next = pos + step;
        if (next <= n && m_tree[std::size_t(next)] <= rest) {
            pos = next;
            rest -= m_tree[std::size_t(next)];
        }
    }
    return std::clamp<std::int64_t>(pos, 0, n - 1);
}
