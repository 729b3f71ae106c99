// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogRowHeights.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Gives every log row a height without keeping its text. Each appended entry is reduced to its
// line count and longest line, packed in two bytes or, if too large, kept in a map by its index.
// Estimates are worked out from that shape and the characters that fit the text width. A measured
// height replaces the estimate until the width or the font metrics are set again or the log is
// cleared. The character width must be above zero, as the text width is divided by it.
DeviceLogRowHeights::Shape DeviceLogRowHeights::shapeOf(QByteArrayView entry)
{
    Shape shape;
    const char* segment = entry.data();
    const char* const end = entry.data() + entry.size();
    shape.lines = 0;
    for (;;) {
        const auto* newline = static_cast<const char*>(std::memchr(segment, '\n', std::size_t(end - segment)));
        const char* const segmentEnd = newline ? newline : end;
        std::uint32_t continuation = 0;
        for (const char* c = segment; c < segmentEnd; ++c) {
            continuation += (static_cast<unsigned char>(*c) & 0xC0) == 0x80;
        }
        shape.longest = std::max(shape.longest, std::uint32_t(segmentEnd - segment) - continuation);
        // Counts the piece after the last newline even when it is empty: "ab\nc\n" has three
        // lines, the longest of two characters, and an empty entry has one line.
        ++shape.lines;
        if (!newline) {
            return shape;
        }
        segment = newline + 1;
    }
}

std::int64_t DeviceLogRowHeights::wrappedLines(const Shape& shape, std::int64_t perLine)
{
    // Rounds up: 170 characters at 80 per line take 3 rows, so a shape of 4 lines becomes 6. An
    // empty line still takes one.
    const std::int64_t longest = std::max<std::int64_t>(1, (std::int64_t(shape.longest) + perLine - 1) / perLine);
    return std::int64_t(shape.lines) - 1 + longest;
}

void DeviceLogRowHeights::setMetrics(double lineHeight, double charWidth)
{
    m_lineHeight = lineHeight;
    m_charWidth = charWidth;
    // Works out the characters per line again and drops heights measured with the old font.
    setTextWidth(m_textWidth);
}

void DeviceLogRowHeights::setTextWidth(double width)
{
    m_textWidth = width;
    // Never below 1, even at width 0, because wrappedLines() divides by it.
    m_perLine = std::max<std::int64_t>(1, std::int64_t(width / m_charWidth));
    m_measured.clear();
    m_measuredBits.clear();
}

void DeviceLogRowHeights::append(QByteArrayView entry)
{
    const Shape shape = shapeOf(entry);
    // Packs up to 15 lines and 4094 characters. Stopping one short of what the bits could hold
    // keeps a packed shape from ever equalling kOverflow.
    if (shape.lines - 1 > kMaxPackedLines - 1 || shape.longest > kMaxPackedLongest - 1) {
        // count() is this entry's index only as long as its shape has not been added yet.
        m_overflow.emplace(count(), shape);
        m_shapes.push_back(kOverflow);
        return;
    }
    // Three lines with a longest of 80 give 0x2050; shape() undoes this.
    m_shapes.push_back(std::uint16_t((shape.lines - 1) << 12 | shape.longest));
}

void DeviceLogRowHeights::clear()
{
    m_shapes.clear();
    m_overflow.clear();
    m_measured.clear();
    m_measuredBits.clear();
}

DeviceLogRowHeights::Shape DeviceLogRowHeights::shape(std::int64_t index) const
{
    const std::uint16_t packed = m_shapes[std::size_t(index)];
    if (packed == kOverflow) {
        return m_overflow.at(index);
    }
    return { std::uint32_t(packed >> 12) + 1, std::uint32_t(packed & kMaxPackedLongest) };
}

// With lines of 16 pixels, three give 48 × 1.3 − 12 = 50.4, while one gives 8.8 and is raised to
// 16.
double DeviceLogRowHeights::rowHeightForTextHeight(double textHeight) const
{
    // h × 1.3 − 12 leaves a single line without a trailing newline shorter than its text.
    return std::max(double(float(textHeight)) * 1.3 - 12.0, m_lineHeight);
}

int DeviceLogRowHeights::estimatedHeight(std::int64_t index) const
{
    // Exact for most rows of the fixed-width font; rows are measured when painted.
    const double lines = double(wrappedLines(shape(index), m_perLine));
    return std::min(kMaxHeight, int(std::ceil(rowHeightForTextHeight(lines * m_lineHeight))));
}

void DeviceLogRowHeights::setMeasured(std::int64_t index, int height)
{
    // The bits grow before one is set, and bit and map entry are written together, since height()
    // looks in the map whenever the bit is set.
    m_measuredBits.growTo(std::size_t(index) + 1);
    m_measuredBits.set(std::size_t(index), true);
    m_measured[index] = std::clamp(height, 0, kMaxHeight);
}

std::size_t DeviceLogRowHeights::memoryUsage() const
{
    // The maps are counted at a flat 32 bytes an entry, so the sum is an estimate.
    return m_shapes.memoryUsage() + m_measuredBits.memoryUsage() + (m_overflow.size() + m_measured.size()) * 32;
}
