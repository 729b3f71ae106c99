// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/ChunkedVector.h"
#include "devicelog/RowBits.h"

#include <QByteArrayView>
#include <cstdint>
#include <unordered_map>
#include <vector>

/**
 * @brief The height of every entry's row at the current text width: measured for the rows
 * that were painted at this width, estimated for the others.
 *
 * The estimate needs no text: each entry keeps its shape (how many lines it has and how many
 * characters its longest line has, two bytes for nearly every entry), from which the rows of
 * the fixed-width font follow at any width in constant time. A new width therefore costs
 * nothing here; it only forgets the measured heights, which were taken at the old width.
 *
 * Heights follow the row formula of the window: text height × 1.3 − 12, never less than one
 * line.
 */
class DeviceLogRowHeights final
{
public:
    struct Shape
    {
        std::uint32_t lines = 1; // text lines, the empty one after a trailing newline included
        std::uint32_t longest = 0; // characters of the longest line
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    /** The shape of @p entry (UTF-8): characters are the bytes that do not continue a sequence. */
    static Shape shapeOf(QByteArrayView entry);

    /** The font's line height and the advance of one character, in pixels. */
    void setMetrics(double lineHeight, double charWidth);
    double lineHeight() const { return m_lineHeight; }
    /** Sets the width rows wrap at; a new width forgets the measured heights. */
    void setTextWidth(double width);
    double textWidth() const { return m_textWidth; }
    std::int64_t charactersPerLine() const { return m_perLine; }

    void append(QByteArrayView entry);
    void clear();
    std::int64_t count() const { return std::int64_t(m_shapes.size()); }

    Shape shape(std::int64_t index) const;
    /** Lines of @p shape wrapped at @p perLine characters (exact when only its longest line wraps). */
    static std::int64_t wrappedLines(const Shape& shape, std::int64_t perLine);

    /** The height of the row of entry @p index: measured, or estimated. */
    int height(std::int64_t index) const { return isMeasured(index) ? m_measured.at(index) : estimatedHeight(index); }
    int estimatedHeight(std::int64_t index) const;
    bool isMeasured(std::int64_t index) const { return m_measuredBits.test(std::size_t(index)); }
    /** Keeps the height measured for entry @p index at the current width. */
    void setMeasured(std::int64_t index, int height);
    std::size_t measuredCount() const { return m_measured.size(); }

    /** The row height for a text of @p textHeight pixels. */
    double rowHeightForTextHeight(double textHeight) const;

    std::size_t memoryUsage() const;

    static constexpr int kMaxHeight = 0x7fff;

private:
    // A shape in two bytes: lines − 1 in the top four bits, the longest line in the rest;
    // kOverflow for the few that do not fit, kept in m_overflow.
    static constexpr std::uint16_t kOverflow = 0xffff;
    static constexpr std::uint32_t kMaxPackedLines = 15;
    static constexpr std::uint32_t kMaxPackedLongest = 0x0fff;

    ChunkedVector<std::uint16_t> m_shapes;
    std::unordered_map<std::int64_t, Shape> m_overflow;
    std::unordered_map<std::int64_t, int> m_measured;
    RowBits m_measuredBits; // by entry
    double m_lineHeight = 16;
    double m_charWidth = 8;
    double m_textWidth = 0;
    std::int64_t m_perLine = 1;
};
