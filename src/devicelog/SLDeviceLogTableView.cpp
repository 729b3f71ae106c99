// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/SLDeviceLogTableView.h"

#include "devicelog/SLDeviceLogTableAccessible.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <limits>

namespace {
// One frame: inserts that arrive in bursts are painted together.
constexpr int kLayoutIntervalMs = 16;
// Time a layout step may spend taking the heights of rows out of view, so that a frame
// still has time to paint.
constexpr qint64 kRefreshBudgetNs = 4'000'000;
// The clock is read after this many blocks, not after each one, so a step can run over its budget
// by the last group's time.
constexpr std::int64_t kRefreshBlocksPerCheck = 8;
constexpr int kSingleStep = 20;
} // namespace

// The scroll bar may count in steps of several pixels: value 10 at a scale of 3 is pixel 30.
std::int64_t SLDeviceLogTableView::scrollTop() const
{
    return std::int64_t(verticalScrollBar()->value()) * m_scrollScale;
}

// Rounding matters once the scale is above 1. At a scale of 4, y = 10 gives step 2 (pixel 8)
// rounded down and step 3 (pixel 12) rounded up; the caller rounds up when the bottom of a row
// must not be cut off.
void SLDeviceLogTableView::setScrollTop(std::int64_t y, bool roundUp)
{
    const std::int64_t value = roundUp ? (y + m_scrollScale - 1) / m_scrollScale : y / m_scrollScale;
    verticalScrollBar()->setValue(int(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max())));
}

// The height index asks for heights through the callback, which reads m_dataSource at the time of
// the call, so no height may be taken before a data source is set.
SLDeviceLogTableView::SLDeviceLogTableView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_heights([this](std::int64_t row) { return std::int64_t(m_dataSource->currentHeightOfRow(row)); })
{
    setFocusPolicy(Qt::StrongFocus);
    // The frame shows the keyboard focus; its width stays, so the rows keep their wrap.
    setStyleSheet(QStringLiteral("SLDeviceLogTableView { border: 2px solid palette(midlight); }"
                                 "SLDeviceLogTableView:focus { border: 2px solid palette(highlight); }"));
    SLDeviceLogTableAccessible::install();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(kSingleStep);
    m_layoutTimer.setSingleShot(true);
    m_layoutTimer.setInterval(kLayoutIntervalMs);
    connect(&m_layoutTimer, &QTimer::timeout, this, [this] { layout(false); });
    // The user scrolling on their own ends the following of a row, until the next insert.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        m_scrollTarget = -1;
        // The action has moved the slider, not yet the value.
        if (verticalScrollBar()->sliderPosition() < verticalScrollBar()->maximum()) {
            Q_EMIT scrolledAwayFromEnd();
        }
    });
}

// The data source is not owned and must outlive its use here. Null is allowed and leaves the table
// with no rows.
void SLDeviceLogTableView::setDataSource(SLDeviceLogTableDataSource* dataSource)
{
    m_dataSource = dataSource;
    reloadData();
}

int SLDeviceLogTableView::columnWidth() const
{
    return viewport()->width();
}

void SLDeviceLogTableView::reloadData()
{
    const std::int64_t rows = m_dataSource ? m_dataSource->numberOfRowsInTableView() : 0;
    // The rows' heights are taken a few blocks a frame; until then they stand at the mean of the old ones.
    const std::int64_t guess = m_heights.count() > 0 ? std::max<std::int64_t>(1, m_heights.total() / m_heights.count())
                                                     : verticalScrollBar()->singleStep();
    // Ten old rows of 400 pixels in all give a guess of 40 each; a table that was empty starts
    // from the scroll bar's single step.
    m_heights.reset(rows, guess);
    m_selected.assign(std::size_t(rows), false);
    // Row numbers may name other entries after a reload, so the anchor and the scroll target go
    // along with the selection.
    m_anchorRow = -1;
    m_scrollTarget = -1;
    scheduleLayout();
}

// The heights and the selection bits are both indexed by row and must grow together.
void SLDeviceLogTableView::insertRow(std::int64_t row)
{
    Q_ASSERT(row == m_heights.count());
    m_heights.append();
    m_selected.push_back(false);
    scheduleLayout();
}

// The row is only noted here; layout() scrolls to it and ignores it when it is past the end. It
// stays the target until the user scrolls, the table reloads or stopFollowing() is called.
void SLDeviceLogTableView::scrollRowToVisible(std::int64_t row)
{
    m_scrollTarget = row;
    scheduleLayout();
}

void SLDeviceLogTableView::noteHeightOfAllRowsChanged()
{
    // Each block of rows keeps its old height as a guess until a layout step takes it again.
    m_heights.invalidate();
    scheduleLayout();
}

QRect SLDeviceLogTableView::rectOfRow(std::int64_t row) const
{
    if (row < 0 || row >= m_heights.count()) {
        return {};
    }
    const std::int64_t top = m_heights.top(row) - scrollTop();
    const std::int64_t far = std::numeric_limits<int>::max() / 2;
    // A row far out of view can lie billions of pixels away; the clamp to half the int range keeps
    // the rectangle's top, and its bottom after adding the height, from overflowing.
    return QRect(0, int(std::clamp(top, -far, far)), columnWidth(), int(m_heights.height(row)));
}

std::int64_t SLDeviceLogTableView::rowAtPoint(int y) const
{
    const std::int64_t at = std::int64_t(y) + scrollTop();
    // The space below a short list belongs to no row: with 100 pixels of rows and no scrolling, y
    // = 99 hits the last row and y = 100 gives -1.
    if (at < 0 || at >= m_heights.total()) {
        return -1;
    }
    return m_heights.rowAt(at);
}

std::pair<std::int64_t, std::int64_t> SLDeviceLogTableView::visibleRows() const
{
    if (m_heights.count() == 0) {
        return { -1, -1 };
    }
    const std::int64_t first = m_heights.rowAt(scrollTop());
    // The last pixel in view counts as inside: scrolled to 100 with a height of 50, the view
    // covers pixels 100 to 149. Below, it is held to the last pixel of the rows, and the last row
    // is never before the first even if the viewport has no height.
    const std::int64_t bottom = scrollTop() + viewport()->height() - 1;
    return { first,
        std::max(first, m_heights.rowAt(std::min(bottom, std::max<std::int64_t>(0, m_heights.total() - 1)))) };
}

// Walks the bits of all rows, so the result is in ascending order and copied entries keep the
// order of the log.
std::vector<std::int64_t> SLDeviceLogTableView::selectedRowIndexes() const
{
    std::vector<std::int64_t> rows;
    for (std::size_t i = 0; i < m_selected.size(); ++i) {
        if (m_selected.test(i)) {
            rows.push_back(std::int64_t(i));
        }
    }
    return rows;
}

bool SLDeviceLogTableView::isRowSelected(std::int64_t row) const
{
    return row >= 0 && m_selected.test(std::size_t(row));
}

void SLDeviceLogTableView::selectRowIndexes(std::int64_t first, std::int64_t last, bool extend)
{
    if (!extend) {
        m_selected.fill(false);
    }
    // A drag or Shift-click upwards passes the rows in reverse. In an empty table the clamp makes
    // last -1 and the loop does not run.
    if (first > last) {
        std::swap(first, last);
    }
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, std::int64_t(m_selected.size()) - 1);
    for (std::int64_t row = first; row <= last; ++row) {
        m_selected.set(std::size_t(row), true);
    }
    viewport()->update();
}

void SLDeviceLogTableView::deselectAll()
{
    m_selected.fill(false);
    viewport()->update();
}

void SLDeviceLogTableView::selectAll()
{
    m_selected.fill(true);
    viewport()->update();
}

void SLDeviceLogTableView::scheduleLayout()
{
    // A running timer is not restarted; otherwise a steady stream of inserts would put the layout
    // off for as long as it lasts.
    if (!m_layoutTimer.isActive()) {
        m_layoutTimer.start();
    }
}

void SLDeviceLogTableView::updateScrollBar()
{
    const std::int64_t range = std::max<std::int64_t>(0, m_heights.total() - viewport()->height());
    QScrollBar* bar = verticalScrollBar();
    // A scroll bar counts in int: past a billion pixels or so, one of its steps covers several.
    const std::int64_t top = scrollTop();
    const std::int64_t limit = std::numeric_limits<int>::max() / 2;
    // Rounded up so that the range fits: 3,000,000,000 pixels against a limit of 1,073,741,823
    // give a scale of 3 and a bar of 1,000,000,000 steps. The old position was read above because
    // scrollTop() depends on the scale changed here.
    m_scrollScale = std::max<std::int64_t>(1, (range + limit - 1) / limit);
    bar->setPageStep(std::max(1, int(viewport()->height() / m_scrollScale)));
    bar->setSingleStep(std::max(1, int(kSingleStep / m_scrollScale)));
    // Rounding up keeps the last pixels within reach: a range of 10 at a scale of 3 needs 4 steps.
    bar->setRange(0, int((range + m_scrollScale - 1) / m_scrollScale));
    setScrollTop(top);
}

void SLDeviceLogTableView::measureRow(std::int64_t row)
{
    if (m_dataSource->isHeightOfRowMeasured(row)) {
        return;
    }
    const std::int64_t before = m_heights.height(row);
    const std::int64_t after = m_dataSource->measureHeightOfRow(row);
    if (after != before) {
        // Only the difference goes into the index: a row guessed at 40 and measured at 56 adds 16,
        // which moves every row below it.
        m_heights.add(row, after - before);
    }
}

bool SLDeviceLogTableView::measureVisibleRows()
{
    const std::int64_t totalBefore = m_heights.total();
    const auto [first, last] = visibleRows();
    if (first < 0) {
        return false;
    }
    for (std::int64_t row = first; row <= last; ++row) {
        measureRow(row);
    }
    // A changed total tells layout() that other rows may have come into view and another round is
    // needed.
    return m_heights.total() != totalBefore;
}

void SLDeviceLogTableView::layoutNow()
{
    layout(true);
}

void SLDeviceLogTableView::refreshVisibleRows()
{
    if (!m_heights.hasStaleBlocks()) {
        return;
    }
    const auto [first, last] = visibleRows();
    if (first >= 0) {
        // Takes a block's worth of rows beyond the view too, since rows that turn out lower than
        // guessed pull later ones into it.
        m_heights.refreshRows(first, last + RowHeightIndex::kBlockRows);
    }
}

void SLDeviceLogTableView::layout(bool complete)
{
    // Stopped first, so that a direct call through layoutNow() also uses up the step that was
    // waiting.
    m_layoutTimer.stop();
    if (!m_dataSource) {
        return;
    }
    if (m_heights.hasStaleBlocks()) {
        // Heights taken again above the view must not move what the user looks at.
        const std::int64_t anchor = m_scrollTarget < 0 ? m_heights.rowAt(scrollTop()) : -1;
        // The distance into the top row is kept: at 1050 with that row starting at 1000 it is 50,
        // and if the rows above grow by 200 the view moves to 1250. With a scroll target there is
        // no anchor, as the target decides the position.
        const std::int64_t offset = anchor >= 0 ? scrollTop() - m_heights.top(anchor) : 0;
        refreshVisibleRows();
        if (complete) {
            m_heights.refreshSome(std::numeric_limits<std::int64_t>::max());
        } else {
            QElapsedTimer clock;
            clock.start();
            // At least one group of blocks is taken whatever the time, so each step makes
            // progress.
            while (m_heights.refreshSome(kRefreshBlocksPerCheck) && clock.nsecsElapsed() < kRefreshBudgetNs) { }
        }
        if (anchor >= 0) {
            // The range must follow the new heights first, or the bar would cut the restored
            // position to its old maximum.
            updateScrollBar();
            setScrollTop(m_heights.top(anchor) + offset);
        }
    }
    // Measuring the rows that come into view can change the heights that the scroll
    // position depends on; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        updateScrollBar();
        if (m_scrollTarget >= 0 && m_scrollTarget < m_heights.count()) {
            m_heights.refreshRows(m_scrollTarget, m_scrollTarget);
            const std::int64_t top = m_heights.top(m_scrollTarget);
            const std::int64_t bottom = top + m_heights.height(m_scrollTarget);
            const std::int64_t viewTop = scrollTop();
            const std::int64_t viewBottom = viewTop + viewport()->height();
            if (bottom > viewBottom) {
                setScrollTop(bottom - viewport()->height(), true);
            }
            // Checked after the bottom and against the new position, so a row taller than the view
            // shows its start: in a view of 300, a row from 1000 to 1400 first scrolls to 1100,
            // then back to 1000.
            if (top < scrollTop()) {
                setScrollTop(top);
            }
        }
        refreshVisibleRows();
        if (!measureVisibleRows()) {
            break;
        }
    }
    // The target stays: rows measured later (when painted) must not push it out of view.
    updateScrollBar();
    viewport()->update();
    // The rest of the heights is left to the next frame, so input and painting get their turn in
    // between.
    if (m_heights.hasStaleBlocks()) {
        scheduleLayout();
    }
}

QString SLDeviceLogTableView::accessibleTextOfRow(std::int64_t row) const
{
    return m_dataSource && row >= 0 && row < numberOfRows() ? m_dataSource->accessibleTextOfRow(row) : QString();
}

void SLDeviceLogTableView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    if (!m_dataSource || m_heights.count() == 0) {
        return;
    }
    refreshVisibleRows();
    const std::int64_t value = scrollTop();
    const int width = columnWidth();
    const int viewHeight = viewport()->height();
    bool measured = false;
    std::int64_t row = m_heights.rowAt(value);
    // Negative when the first row is partly scrolled out: a row starting at 1000 in a view at 1030
    // is painted from -30.
    std::int64_t top = m_heights.top(row) - value;
    for (; row < m_heights.count() && top < viewHeight; ++row) {
        if (!m_dataSource->isHeightOfRowMeasured(row)) {
            // Rows that layout() did not reach are measured before they are painted. The running
            // top uses the new height at once, so the rows painted here do not overlap.
            measureRow(row);
            measured = true;
        }
        const std::int64_t height = m_heights.height(row);
        m_dataSource->paintRow(&painter, QRect(0, int(top), width, int(height)), row, isRowSelected(row));
        top += height;
    }
    if (measured) {
        // The scroll range follows the new heights on the next frame.
        scheduleLayout();
    }
}

void SLDeviceLogTableView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A change of height alone leaves the wrapping as it is, so the rows' heights stay valid. The
    // stored width starts at -1, so the first resize reports the column's width.
    if (columnWidth() != m_lastColumnWidth) {
        m_lastColumnWidth = columnWidth();
        Q_EMIT columnDidResize();
    }
    scheduleLayout();
}

void SLDeviceLogTableView::scrollContentsBy(int, int)
{
    // The deltas count scroll bar steps, which may stand for several pixels each, so the view is
    // repainted whole instead of shifted.
    viewport()->update();
}

void SLDeviceLogTableView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const std::int64_t row = rowAtPoint(int(event->position().y()));
    if (row < 0) {
        deselectAll();
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier && m_anchorRow >= 0) {
        // The anchor stays put, so further Shift-clicks turn around the same row: from anchor 5, a
        // click on 8 selects 5 to 8 and a click on 3 then selects 3 to 5. With Control held too,
        // the range joins the earlier selection.
        selectRowIndexes(m_anchorRow, row, event->modifiers() & Qt::ControlModifier);
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        m_selected.set(std::size_t(row), !m_selected.test(std::size_t(row)));
        m_anchorRow = row;
        viewport()->update();
        return;
    }
    m_anchorRow = row;
    selectRowIndexes(row, row, false);
}

void SLDeviceLogTableView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_anchorRow < 0) {
        return;
    }
    // Dragging beyond the top or bottom selects up to the row at that edge. Over the empty space
    // below the last row the selection stays as it is.
    const std::int64_t row = rowAtPoint(std::clamp(int(event->position().y()), 0, viewport()->height() - 1));
    if (row >= 0) {
        selectRowIndexes(m_anchorRow, row, false);
    }
}

void SLDeviceLogTableView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->key() == Qt::Key_End || event->matches(QKeySequence::MoveToEndOfDocument)) {
        // Only a signal is sent, because going to the end also means following new entries, which
        // the table's owner decides.
        Q_EMIT endRequested();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
