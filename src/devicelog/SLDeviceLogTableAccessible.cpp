// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/SLDeviceLogTableAccessible.h"

#include "devicelog/SLDeviceLogTableView.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>
#include <limits>
#include <map>

namespace {

// Gives assistive technology a list with one item per table row, without making an object for
// every row up front. The factory answers for the table's class with a LogTableInterface, whose
// child() makes a LogRowInterface the first time a row is asked for, registers it and keeps its id
// for later calls. A row interface stores just the view and a row number and reads text, place and
// selection from the view at each call, so it follows reloads and turns invalid while its row is
// past the end.
class LogRowInterface final : public QAccessibleInterface
{
public:
    LogRowInterface(SLDeviceLogTableView* view, std::int64_t row)
        : m_view(view)
        , m_row(row)
    {
    }

    std::int64_t row() const { return m_row; }

    bool isValid() const override { return m_view && m_row < m_view->numberOfRows(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return isValid() && t == QAccessible::Name ? m_view->accessibleTextOfRow(m_row) : QString();
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        if (!isValid()) {
            return {};
        }
        const QRect local = m_view->rectOfRow(m_row);
        // rectOfRow() answers in viewport coordinates; accessibility wants the place on the
        // screen.
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.selectable = true;
        state.multiSelectable = true;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selected = m_view->isRowSelected(m_row);
        const auto [first, last] = m_view->visibleRows();
        state.offscreen = m_row < first || m_row > last;
        return state;
    }

private:
    QPointer<SLDeviceLogTableView> m_view;
    std::int64_t m_row;
};

class LogTableInterface final : public QAccessibleWidget
{
public:
    explicit LogTableInterface(SLDeviceLogTableView* view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }
    ~LogTableInterface() override
    {
        // The row interfaces were registered by child(), so they must be deleted through their ids
        // or they would outlive the table's interface.
        for (const auto& [row, id] : m_rows) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    SLDeviceLogTableView* view() const { return static_cast<SLDeviceLogTableView*>(widget()); }

    int childCount() const override
    {
        // Rows are counted in 64 bits but children in int, so rows past the largest int are not
        // offered as children.
        return int(std::min<std::int64_t>(view()->numberOfRows(), std::numeric_limits<int>::max()));
    }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        auto found = m_rows.find(index);
        if (found == m_rows.end()) {
            auto* row = new LogRowInterface(view(), index);
            // Registering hands the row interface to Qt's accessibility cache; the id kept here
            // brings back the same object at the next call.
            found = m_rows.emplace(index, QAccessible::registerAccessibleInterface(row)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* row = dynamic_cast<const LogRowInterface*>(child);
        // A null or foreign interface fails the cast and gives -1, as does a row that has since
        // gone.
        return row && row->isValid() ? int(row->row()) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
        // The viewport test comes first because rowAtPoint() looks at y alone and would find a row
        // for a point beside the table.
        const std::int64_t row = view()->viewport()->rect().contains(local) ? view()->rowAtPoint(local.y()) : -1;
        return row >= 0 ? child(int(row)) : nullptr;
    }

private:
    mutable std::map<int, QAccessible::Id> m_rows;
};

QAccessibleInterface* logTableFactory(const QString& key, QObject* object)
{
    // Returning null for other classes lets Qt go on to its other factories.
    if (key == QLatin1String("SLDeviceLogTableView")) {
        if (auto* view = qobject_cast<SLDeviceLogTableView*>(object)) {
            return new LogTableInterface(view);
        }
    }
    return nullptr;
}

} // namespace

void SLDeviceLogTableAccessible::install()
{
    // A static local is initialized once, so each table's constructor may call this without adding
    // the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(logTableFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
