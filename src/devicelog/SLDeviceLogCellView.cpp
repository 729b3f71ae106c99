// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/SLDeviceLogCellView.h"

#include "devicelog/DeviceLogShaper.h"
#include "devicelog/TextMeasure.h"
#include "service/DataCheck.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPalette>
#include <QTextOption>

namespace {
// Turns a log entry into styled text, lays it out and paints it as one row. styledText() collects
// format ranges over the entry, layOut() applies them to a text layout in the log font and reports
// its height, and paintLaidOut() draws that layout into the row's rectangle. paint() does the last
// two in one go, while a caller that keeps the layout can draw it again without laying it out
// anew. The width given for painting has to be the one used for the layout.
QTextLayout::FormatRange boldRange(int start, int length)
{
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = length;
    range.format.setFont(SLDeviceLogCellView::boldLogFont());
    return range;
}
/**
 * Menlo where it is installed; elsewhere the first family that the font system itself takes
 * as fixed-width (a lookup by name alone can land on a proportional face, and some monospaced
 * faces do not say they are), so that rows can be measured by counting characters.
 */
QString fixedPitchFamily()
{
    // QFontInfo describes the font that is really used, which can be a substitute for the family
    // asked for.
    auto isFixed = [](const QString& family) {
        QFont font(family);
        font.setPointSizeF(12.0);
        return QFontInfo(font).fixedPitch();
    };
    const QStringList preferred { QStringLiteral("Menlo"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family(),
        QStringLiteral("DejaVu Sans Mono") };
    for (const QString& family : preferred) {
        if (isFixed(family)) {
            return family;
        }
    }
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family) && isFixed(family)) {
            return family;
        }
    }
    // With no fixed-width family found, Menlo is named all the same and the font system picks a
    // substitute.
    return preferred.first();
}
} // namespace

QFont SLDeviceLogCellView::logFont()
{
    // Looked up once, at the first call, which has to come after the application object exists
    // because the font database needs it.
    static const QString family = fixedPitchFamily();
    QFont font(family);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(12.0);
    return font;
}

QFont SLDeviceLogCellView::boldLogFont()
{
    QFont font = logFont();
    font.setBold(true);
    return font;
}

DeviceLogStyledText SLDeviceLogCellView::styledText(
    const QString& entry, const QString& searchString, const DeviceLogShaper& shaper)
{
    DeviceLogStyledText styled;
    styled.text = entry;
    if (shaper.hasTimeStringString(entry)) {
        // Eight characters, the length of a time such as 09:41:07.
        styled.formats.append(boldRange(0, 8));
    }
    if (!searchString.isNull() && DataCheck::isValidString(searchString)) {
        // Matches case exactly and marks the first occurrence alone.
        const qsizetype at = entry.indexOf(searchString);
        if (at >= 0) {
            QTextLayout::FormatRange range;
            range.start = int(at);
            range.length = int(searchString.size());
            range.format.setBackground(highlightColor());
            styled.formats.append(range);
        }
    }
    const qsizetype arrow = entry.indexOf(DeviceLogShaper::kArrow);
    if (arrow >= 0) {
        styled.formats.append(boldRange(int(arrow), 1));
    }
    const DeviceLogRange process = shaper.rangeOfProcessName(entry);
    // A length of 0 means that no process name was found, so no range is added.
    if (process.length > 0) {
        styled.formats.append(boldRange(process.location, process.length));
    }
    return styled;
}

void SLDeviceLogCellView::paint(QPainter* painter, const QRectF& rect, qreal textWidth,
    const DeviceLogStyledText& styled, const QColor& background, const QPalette& palette, bool selected)
{
    qreal height = 0;
    const std::unique_ptr<QTextLayout> layout = layOut(styled, textWidth, &height);
    paintLaidOut(painter, rect, textWidth, *layout, height, background, palette, selected);
}

// Writes the height without a check, so the pointer must not be null.
std::unique_ptr<QTextLayout> SLDeviceLogCellView::layOut(
    const DeviceLogStyledText& styled, qreal textWidth, qreal* height)
{
    auto layout = std::make_unique<QTextLayout>(layoutText(styled.text), logFont());
    // The ranges count characters of styled.text, so layoutText() has to keep each character at
    // its position.
    layout->setFormats(styled.formats);
    *height = layOutLines(*layout, textWidth);
    return layout;
}

void SLDeviceLogCellView::paintLaidOut(QPainter* painter, const QRectF& rect, qreal textWidth,
    const QTextLayout& layout, qreal height, const QColor& background, const QPalette& palette, bool selected)
{
    // Fills the whole row, margins included. The active colours are used even in an inactive
    // window, so a selection looks the same there.
    painter->fillRect(rect, selected ? palette.color(QPalette::Active, QPalette::Highlight) : background);
    // Rows taller than their text centre it; rows shorter than it (the formula gives less than
    // the text for one or two lines) start at the top.
    const qreal top = rect.top() + std::max<qreal>(0.0, (rect.height() - height) / 2.0);
    painter->save();
    // Text taller than its row would otherwise run into the row below.
    painter->setClipRect(rect);
    painter->setPen(palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text));
    // Centres the text column: 380 wide in a row of 400 leaves 10 on each side.
    layout.draw(painter, QPointF(rect.left() + (rect.width() - textWidth) / 2.0, top));
    painter->restore();
}
