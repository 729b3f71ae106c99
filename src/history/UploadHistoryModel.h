// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/UploadRecord.h"

#include <QAbstractListModel>
#include <QImage>
#include <QPointer>
#include <vector>

class UploadHistory;

/**
 * @brief One account's upload history as a list, newest first, filtered by a search text.
 *
 * Rows are read from the database a page at a time as the view asks for them
 * (canFetchMore/fetchMore), so a history of any size opens at the cost of one page; a
 * search is one query with the text bound as a parameter. Icons are decoded when a row is
 * first shown. Display-free: the decoration is a QImage.
 */
class UploadHistoryModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;

    enum Role {
        RecordIdRole = Qt::UserRole + 1,
        AppNameRole,
        IdentifierRole,
        VersionRole, ///< "version (build)"
        UploadedAtRole, ///< QDateTime, UTC
        TimeTextRole, ///< the time in local time with the localized "TimeFormat"
        PageUrlRole,
        OutcomeRole, ///< UploadRecord::Outcome as an int
        OutcomeTextRole, ///< "" when published, else what the user sees about it
    };

    UploadHistoryModel(UploadHistory* history, const QString& account, QObject* parent = nullptr);

    QString account() const { return m_account; }
    QString searchText() const { return m_search; }
    /** Shows only the uploads whose name, identifier, version or build contain @p text. */
    void setSearchText(const QString& text);
    /** Starts again at the newest upload (after one was added). */
    void reload();

    /** The record at @p row, which must be a row of the model. */
    const UploadRecord& record(int row) const { return m_rows.at(size_t(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    /** A page was read, also one that came back empty (then canFetchMore() is false). */
    void pageFetched();

private:
    QImage icon(int row) const;

    QPointer<UploadHistory> m_history;
    QString m_account;
    QString m_search;
    std::vector<UploadRecord> m_rows;
    mutable std::vector<QImage> m_icons; ///< decoded on first use; null until then
    mutable std::vector<bool> m_iconRead;
    bool m_atEnd = false;
    bool m_fetching = false;
};
