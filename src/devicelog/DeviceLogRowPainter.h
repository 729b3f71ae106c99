// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/SLDeviceLogCellView.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <unordered_map>

class DeviceLogShaper;
class DeviceLogStore;
class QPainter;
class QPalette;
class QRect;

/**
 * @brief Paints the rows of the device log table and measures their text, over the entries
 * of a store: the view side of the log, as the table is the view of the store's data.
 *
 * It knows the entries by their index in the store; which entry a row shows, and where the
 * row lies, is the table's and its controller's business.
 */
class DeviceLogRowPainter final
{
public:
    DeviceLogRowPainter(const DeviceLogStore& store, const DeviceLogShaper& shaper);

    /** The keyword to mark in each row; a null string when no search is on. */
    void setSearchString(const QString& searchString)
    {
        m_searchString = searchString;
        forget();
    }
    /** Forgets the rows laid out so far (the store's entries changed). */
    void forget() { m_laidOut.clear(); }
    const QString& searchString() const { return m_searchString; }

    /** The styled text of entry @p index. */
    DeviceLogStyledText styledText(std::int64_t index) const;
    /** The height of entry @p index laid out at @p width in the log font. */
    double textHeight(std::int64_t index, float width) const;

    /** The background of a row: light grey for even rows, white for odd ones. */
    static QColor backgroundColorForRow(std::int64_t row);

    /** Paints entry @p index as table row @p row into @p rect, wrapped at @p textWidth. */
    void paint(QPainter* painter, const QRect& rect, std::int64_t index, std::int64_t row, float textWidth,
        const QPalette& palette, bool selected) const;

    /** The log font's line height and the advance of one of its characters. */
    double lineHeight() const { return m_lineHeight; }
    double charWidth() const { return m_charWidth; }

private:
    struct LaidOut
    {
        std::unique_ptr<QTextLayout> layout;
        qreal height = 0;
        float width = 0;
    };
    /** Entry @p index laid out at @p width: from the rows painted lately, or laid out now. */
    const LaidOut& laidOut(std::int64_t index, float width) const;

    const DeviceLogStore& m_store;
    const DeviceLogShaper& m_shaper;
    QFont m_font;
    QString m_searchString;
    double m_lineHeight = 0;
    double m_charWidth = 0;
    // The rows in view are painted again at every frame while entries arrive: they are laid out once.
    mutable std::unordered_map<std::int64_t, LaidOut> m_laidOut;
};
