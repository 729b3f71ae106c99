// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogRowPainter.h"

#include "devicelog/DeviceLogStore.h"
#include "devicelog/TextMeasure.h"

#include <QFontMetricsF>
#include <QRect>

DeviceLogRowPainter::DeviceLogRowPainter(const DeviceLogStore& store, const DeviceLogShaper& shaper)
    : m_store(store)
    , m_shaper(shaper)
    , m_font(SLDeviceLogCellView::logFont())
{
    m_lineHeight = sizeWithWidth(QStringLiteral("M"), 1000.0f, m_font).height();
    m_charWidth = QFontMetricsF(m_font).horizontalAdvance(QLatin1Char('M'));
}

DeviceLogStyledText DeviceLogRowPainter::styledText(std::int64_t index) const
{
    return SLDeviceLogCellView::styledText(m_store.entry(index), m_searchString, m_shaper);
}

double DeviceLogRowPainter::textHeight(std::int64_t index, float width) const
{
    // Measured as the row formula wants it: the plain text in the log font. A row is measured
    // once per width; painting is what happens at every frame.
    return sizeWithWidth(m_store.entry(index), width, m_font).height();
}

namespace {
// Rows laid out and kept: a few screens of them.
constexpr std::size_t kMaxLaidOut = 1024;
} // namespace

const DeviceLogRowPainter::LaidOut& DeviceLogRowPainter::laidOut(std::int64_t index, float width) const
{
    auto it = m_laidOut.find(index);
    if (it != m_laidOut.end() && it->second.width == width) {
        return it->second;
    }
    if (m_laidOut.size() >= kMaxLaidOut) {
        m_laidOut.clear();
    }
    LaidOut& laid = m_laidOut[index];
    laid.layout = SLDeviceLogCellView::layOut(styledText(index), width, &laid.height);
    laid.width = width;
    return laid;
}

QColor DeviceLogRowPainter::backgroundColorForRow(std::int64_t row)
{
    return row % 2 == 0 ? SLDeviceLogCellView::evenRowColor() : SLDeviceLogCellView::oddRowColor();
}

void DeviceLogRowPainter::paint(QPainter* painter, const QRect& rect, std::int64_t index, std::int64_t row,
    float textWidth, const QPalette& palette, bool selected) const
{
    const LaidOut& laid = laidOut(index, textWidth);
    SLDeviceLogCellView::paintLaidOut(
        painter, rect, textWidth, *laid.layout, laid.height, backgroundColorForRow(row), palette, selected);
}
