// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogFacetModel.h"

#include "platform/Localization.h"

#include <QLocale>
#include <algorithm>

// Presents the names of one facet kind as checkable rows with counts. A row holds only an id; the
// listed and checked flags and the shown counts are indexed by id, so a check stays with its name
// when rows are inserted above it. refresh() sizes those vectors and has to run before ids new to
// the facets can appear. The facets are held by reference and must outlive the model. Checks
// change through setData() or choose(), and both emit chosenChanged() only on a real change.
DeviceLogFacetModel::DeviceLogFacetModel(const DeviceLogFacets& facets, DeviceLogFacets::Kind kind, QObject* parent)
    : QAbstractListModel(parent)
    , m_facets(facets)
    , m_kind(kind)
{
    refresh();
}

int DeviceLogFacetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DeviceLogFacetModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const std::uint16_t id = m_rows[std::size_t(index.row())];
    const QString name = shownName(id);
    switch (role) {
    case Qt::DisplayRole:
        // Uses the count last reported to the views, not the live one. Both arguments are filled
        // in one pass, so a "%2" inside a name stays as it is. "Mail" with 1234 entries reads
        // "Mail (1,234)" in an English locale.
        return QStringLiteral("%1 (%2)").arg(name, QLocale().toString(qlonglong(m_shownCounts[id])));
    case Qt::ToolTipRole:
    case NameRole:
        return name;
    case CountRole:
        return qlonglong(m_shownCounts[id]);
    case IdRole:
        return int(id);
    case Qt::CheckStateRole:
        return m_checked[id] ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

QString DeviceLogFacetModel::shownName(std::uint16_t id) const
{
    // Tested before the lookup, as this id stands for entries without a name and takes its text
    // from the translations.
    if (id == DeviceLogFacets::kOther) {
        return L("DeviceLogOtherFacet");
    }
    const QByteArray& name = m_facets.names(m_kind)[id];
    if (m_kind == DeviceLogFacets::Level) {
        // The levels every window offers speak the user's language; others are the device's own words.
        if (name == "Debug") {
            return L("DeviceLogLevelDebug");
        }
        if (name == "Info") {
            return L("DeviceLogLevelInfo");
        }
        if (name == "Notice") {
            return L("DeviceLogLevelNotice");
        }
        if (name == "Warning") {
            return L("DeviceLogLevelWarning");
        }
        if (name == "Error") {
            return L("DeviceLogLevelError");
        }
    }
    return QString::fromUtf8(name);
}

bool DeviceLogFacetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return false;
    }
    const std::uint16_t id = m_rows[std::size_t(index.row())];
    // Anything but Checked, a partial check included, counts as unchecked.
    const bool checked = value.value<Qt::CheckState>() == Qt::Checked;
    // Setting the state a row already has succeeds without signals, so the filter is not applied
    // again for nothing.
    if (m_checked[id] != checked) {
        m_checked[id] = checked;
        Q_EMIT dataChanged(index, index, { Qt::CheckStateRole });
        Q_EMIT chosenChanged();
    }
    return true;
}

Qt::ItemFlags DeviceLogFacetModel::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

// The strict order the binary search in insertId() relies on: two different ids never tie. The row
// for other entries goes last, levels go by id, and names are compared without case, then by id:
// "mail" with id 3 comes before "Mail" with id 7.
bool DeviceLogFacetModel::comesBefore(std::uint16_t a, std::uint16_t b) const
{
    if (a == DeviceLogFacets::kOther || b == DeviceLogFacets::kOther) {
        return b == DeviceLogFacets::kOther && a != DeviceLogFacets::kOther;
    }
    if (m_kind == DeviceLogFacets::Level) {
        return a < b;
    }
    const QString left = QString::fromUtf8(m_facets.names(m_kind)[a]);
    const QString right = QString::fromUtf8(m_facets.names(m_kind)[b]);
    const int order = left.compare(right, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a < b;
}

// The shown count must be set before this call, since views may read the row as soon as
// endInsertRows() tells them of it. With "apple" and "mail" listed, "Books" goes in at row 1.
void DeviceLogFacetModel::insertId(std::uint16_t id)
{
    const auto at = std::lower_bound(
        m_rows.begin(), m_rows.end(), id, [this](std::uint16_t a, std::uint16_t b) { return comesBefore(a, b); });
    const int row = int(at - m_rows.begin());
    beginInsertRows({}, row, row);
    m_rows.insert(at, id);
    m_listed[id] = true;
    endInsertRows();
}

void DeviceLogFacetModel::refresh()
{
    const std::vector<std::int64_t>& counts = m_facets.counts(m_kind);
    const std::size_t known = counts.size();
    // Growing keeps the values of known ids; new ones start unlisted and unchecked.
    m_listed.resize(known, false);
    m_checked.resize(known, false);
    m_shownCounts.resize(known, 0);
    bool changed = false;
    for (std::size_t id = 0; id < known; ++id) {
        if (m_listed[id] && m_shownCounts[id] != counts[id]) {
            m_shownCounts[id] = counts[id];
            changed = true;
        }
    }
    // Ids with new counts may be scattered over the rows, so one signal covers the whole list.
    if (changed && !m_rows.empty()) {
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), { Qt::DisplayRole, CountRole });
    }
    for (std::size_t id = 0; id < known; ++id) {
        // The row for other entries waits for its first entry; other names are listed even at
        // zero.
        if (!m_listed[id] && (id != DeviceLogFacets::kOther || counts[id] > 0)) {
            m_shownCounts[id] = counts[id];
            insertId(std::uint16_t(id));
        }
    }
}

// The ids come in row order, not in ascending order.
std::vector<std::uint16_t> DeviceLogFacetModel::chosenIds() const
{
    std::vector<std::uint16_t> ids;
    for (const std::uint16_t id : m_rows) {
        if (m_checked[id]) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Builds the whole new state first, so rows not named become unchecked and one chosenChanged()
// covers all changes. With A and B checked, choosing B and C leaves B and C. A name without a row
// is not remembered: if refresh() adds it later, it starts unchecked.
void DeviceLogFacetModel::choose(const QList<QByteArray>& names)
{
    std::vector<bool> checked(m_checked.size(), false);
    for (const QByteArray& name : names) {
        const int row = rowOfName(name);
        if (row >= 0) {
            checked[m_rows[std::size_t(row)]] = true;
        }
    }
    if (checked == m_checked) {
        return;
    }
    m_checked = std::move(checked);
    if (!m_rows.empty()) {
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), { Qt::CheckStateRole });
    }
    Q_EMIT chosenChanged();
}

void DeviceLogFacetModel::chooseNone()
{
    choose({});
}

// Compares the device's exact bytes, not the shown text, so "Error" is found in whatever language
// it is displayed. The row for other entries is never matched, so choose() always unchecks it.
int DeviceLogFacetModel::rowOfName(QByteArrayView name) const
{
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        const std::uint16_t id = m_rows[row];
        if (id != DeviceLogFacets::kOther && m_facets.names(m_kind)[id] == name) {
            return int(row);
        }
    }
    return -1;
}
