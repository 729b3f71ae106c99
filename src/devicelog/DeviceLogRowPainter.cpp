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
    return sizeWithWidth(m_store.entry(index), width, m_font).height();
}

QColor DeviceLogRowPainter::backgroundColorForRow(std::int64_t row)
{
    return row % 2 == 0 ? SLDeviceLogCellView::evenRowColor() : SLDeviceLogCellView::oddRowColor();
}

void DeviceLogRowPainter::paint(QPainter* painter, const QRect& rect, std::int64_t index, std::int64_t row,
    float textWidth, const QPalette& palette, bool selected) const
{
    SLDeviceLogCellView::paint(
        painter, rect, textWidth, styledText(index), backgroundColorForRow(row), palette, selected);
}
