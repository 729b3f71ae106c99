// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <memory>

class DeviceLogShaper;
class QPainter;
class QPalette;
class QRectF;

/** @brief The styled text of one row: the entry and its format ranges over the log font. */
struct DeviceLogStyledText
{
    QString text;
    QList<QTextLayout::FormatRange> formats;
};

/**
 * @brief How one row of the device log looks: the fixed-width font at 12 points, the time,
 * the arrow and the process name in bold, the first keyword occurrence on yellow, and the
 * alternating backgrounds. Rows are painted rather than made of widgets, so that a window
 * of a million entries only ever lays out the rows it shows.
 */
class SLDeviceLogCellView final
{
public:
    /** The fixed-width font that stands in for Menlo, at 12 points. */
    static QFont logFont();
    static QFont boldLogFont();

    static QColor evenRowColor() { return QColor::fromRgbF(245.0f / 255.0f, 245.0f / 255.0f, 245.0f / 255.0f, 1.0f); }
    static QColor oddRowColor() { return QColor(Qt::white); }
    static QColor highlightColor() { return QColor::fromRgbF(1.0f, 1.0f, 0.0f); }

    /** Styles @p entry; @p searchString is null when no search is on. */
    static DeviceLogStyledText styledText(
        const QString& entry, const QString& searchString, const DeviceLogShaper& shaper);

    /** Paints @p styled wrapped at @p textWidth into @p rect, text in the palette's (or the selection's) colour. */
    static void paint(QPainter* painter, const QRectF& rect, qreal textWidth, const DeviceLogStyledText& styled,
        const QColor& background, const QPalette& palette, bool selected);

    /** @p styled laid out in the log font, wrapped at @p textWidth; @p height is set to its height. */
    static std::unique_ptr<QTextLayout> layOut(const DeviceLogStyledText& styled, qreal textWidth, qreal* height);
    /** Paints text laid out by layOut() into @p rect, as paint() does. */
    static void paintLaidOut(QPainter* painter, const QRectF& rect, qreal textWidth, const QTextLayout& layout,
        qreal height, const QColor& background, const QPalette& palette, bool selected);
};
