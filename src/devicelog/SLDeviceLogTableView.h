// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/RowBits.h"
#include "devicelog/RowHeightIndex.h"

#include <QAbstractScrollArea>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

class QPainter;

/** @brief What the log table asks of its controller. */
class SLDeviceLogTableDataSource
{
public:
    virtual ~SLDeviceLogTableDataSource() = default;
    virtual std::int64_t numberOfRowsInTableView() const = 0;
    /** The height the row has now: measured, or estimated when it was never painted at this width. */
    virtual int currentHeightOfRow(std::int64_t row) const = 0;
    virtual bool isHeightOfRowMeasured(std::int64_t row) const = 0;
    /** Measures the row, keeps the result and returns it (whole pixels). */
    virtual int measureHeightOfRow(std::int64_t row) = 0;
    virtual void paintRow(QPainter* painter, const QRect& rect, std::int64_t row, bool selected) = 0;
    /** The row's text as assistive technology reads it. */
    virtual QString accessibleTextOfRow(std::int64_t row) const = 0;
};

/**
 * @brief The table of the device log window: one column as wide as the table, rows of
 * varying height, one row per entry of the list shown.
 *
 * Only rows that are painted are measured; the others carry an estimate. Row positions come
 * from a tree of the heights of blocks of rows, so inserting a row, finding the row under a
 * point and scrolling stay fast at millions of rows. Inserts and scroll requests are gathered
 * and applied once per frame. When every height changes at once (a new width, a new list),
 * the rows in view are taken at once and the others a few thousand a frame, so that the
 * window never waits for all of them.
 */
class SLDeviceLogTableView final : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit SLDeviceLogTableView(QWidget* parent = nullptr);

    void setDataSource(SLDeviceLogTableDataSource* dataSource);

    std::int64_t numberOfRows() const { return m_heights.count(); }
    /** The width of the one column: the table's width. */
    int columnWidth() const;

    void reloadData();
    /** Inserts a row at @p row, which must be the end (rows are only ever appended). */
    void insertRow(std::int64_t row);
    void scrollRowToVisible(std::int64_t row);
    /** Forgets the row that scrollRowToVisible() keeps in view. */
    void stopFollowing() { m_scrollTarget = -1; }
    /** Every row's height may have changed: the heights are asked again. */
    void noteHeightOfAllRowsChanged();

    /** The text of @p row for assistive technology (see SLDeviceLogTableAccessible). */
    QString accessibleTextOfRow(std::int64_t row) const;

    QRect rectOfRow(std::int64_t row) const;
    /** The row at @p y in viewport coordinates, or -1. */
    std::int64_t rowAtPoint(int y) const;
    /** The rows shown in the viewport now, first and last (-1, -1 when none). */
    std::pair<std::int64_t, std::int64_t> visibleRows() const;
    std::int64_t totalHeight() const { return m_heights.total(); }

    std::vector<std::int64_t> selectedRowIndexes() const;
    bool isRowSelected(std::int64_t row) const;
    void selectRowIndexes(std::int64_t first, std::int64_t last, bool extend);
    void deselectAll();
    void selectAll();

    /**
     * Applies gathered inserts, scrolls and measurements now instead of at the next frame,
     * and takes every height that waits to be taken again.
     */
    void layoutNow();
    /** Whether some rows' heights wait to be taken again (they are taken a few blocks a frame). */
    bool hasPendingHeights() const { return m_heights.hasStaleBlocks(); }

Q_SIGNALS:
    /** The column changed width (it follows the table's width). */
    void columnDidResize();
    /** The user scrolled (wheel, keys, scroll bar) to a place above the end. */
    void scrolledAwayFromEnd();
    /** The user pressed End. */
    void endRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void scheduleLayout();
    /** The first pixel row in view, of all rows' heights (the scroll bar's value times its scale). */
    std::int64_t scrollTop() const;
    void setScrollTop(std::int64_t y, bool roundUp = false);
    /** One layout step; unless @p complete, it takes heights out of view for a bounded time only. */
    void layout(bool complete);
    void refreshVisibleRows();
    void updateScrollBar();
    bool measureVisibleRows();
    void measureRow(std::int64_t row);

    SLDeviceLogTableDataSource* m_dataSource = nullptr;
    RowHeightIndex m_heights;
    RowBits m_selected;
    std::int64_t m_anchorRow = -1;
    std::int64_t m_scrollTarget = -1;
    int m_lastColumnWidth = -1;
    std::int64_t m_scrollScale = 1; // pixels per step of the scroll bar
    QTimer m_layoutTimer;
};
