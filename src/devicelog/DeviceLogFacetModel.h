// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/DeviceLogFacets.h"

#include <QAbstractListModel>
#include <cstdint>
#include <vector>

/**
 * @brief The processes (or the levels) of a device log window as a list of checkable rows,
 * each with its entry count; the checked rows are the ones chosen for the filter.
 *
 * The list follows the facets when refresh() is called: rows for new names are inserted and
 * counts are updated. Processes are sorted by name, levels keep their order (the standard
 * ones first); the row for entries without a process or level comes last, once it has any.
 */
class DeviceLogFacetModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, CountRole, IdRole };

    DeviceLogFacetModel(const DeviceLogFacets& facets, DeviceLogFacets::Kind kind, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /** Takes in the names and counts the facets have now. */
    void refresh();

    std::vector<std::uint16_t> chosenIds() const;
    /** Checks exactly the rows of @p names (names without a row are left out). */
    void choose(const QList<QByteArray>& names);
    void chooseNone();
    /** The name a row shows: the standard levels in the user's language, other names as the device wrote them. */
    QString shownName(std::uint16_t id) const;
    /** The row of @p name, or -1. */
    int rowOfName(QByteArrayView name) const;

Q_SIGNALS:
    /** The user (or choose()) changed which rows are checked. */
    void chosenChanged();

private:
    bool comesBefore(std::uint16_t a, std::uint16_t b) const;
    void insertId(std::uint16_t id);

    const DeviceLogFacets& m_facets;
    const DeviceLogFacets::Kind m_kind;
    std::vector<std::uint16_t> m_rows; // ids in row order
    std::vector<bool> m_listed; // by id
    std::vector<bool> m_checked; // by id
    std::vector<std::int64_t> m_shownCounts; // by id, as last reported
};
