// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/UploadHistoryModel.h"

#include "formats/DateFormat.h"
#include "history/UploadHistory.h"
#include "platform/Localization.h"

// Presents one account's uploads as a list that grows page by page as views ask for more.
// fetchMore() asks the history for the records after the last row held and appends them, until a
// short page marks the end. A new search text or an upload added to the history empties the list
// through reload(), and views then fetch from the newest again. Rows, decoded icons and their read
// flags are parallel arrays that must keep the same length.
UploadHistoryModel::UploadHistoryModel(UploadHistory* history, const QString& account, QObject* parent)
    : QAbstractListModel(parent)
    , m_history(history)
    , m_account(account)
{
    if (history) {
        connect(history, &UploadHistory::added, this, &UploadHistoryModel::reload);
    }
    m_atEnd = !history || !history->isOpen();
}

// Outer spaces do not count, so typing one does not reset the list.
void UploadHistoryModel::setSearchText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == m_search) {
        return;
    }
    m_search = trimmed;
    reload();
}

void UploadHistoryModel::reload()
{
    // Nothing is fetched while the reset is announced; views ask again once it is over.
    m_fetching = true;
    beginResetModel();
    m_rows.clear();
    m_icons.clear();
    m_iconRead.clear();
    // Worked out anew, because the history may have been opened since the last load.
    m_atEnd = !m_history || !m_history->isOpen();
    endResetModel();
    m_fetching = false;
}

int UploadHistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

bool UploadHistoryModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && !m_atEnd && !m_fetching;
}

void UploadHistoryModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || m_atEnd || m_fetching) {
        return;
    }
    UploadHistory::Query query;
    query.account = m_account;
    query.search = m_search;
    query.limit = kPageSize;
    // The last row is where the next page starts; with no rows, afterId stays 0 and the newest
    // come first.
    if (!m_rows.empty()) {
        query.afterId = m_rows.back().id;
        query.afterTime = m_rows.back().uploadedAt;
    }
    QList<UploadRecord> page = m_history ? m_history->list(query) : QList<UploadRecord>();
    // A page that is exactly full leaves the end open, and the next fetch then returns nothing and
    // closes it.
    m_atEnd = page.size() < kPageSize;
    // An empty page must leave here, as beginInsertRows() needs a last row no smaller than the
    // first. The signal is still sent.
    if (page.isEmpty()) {
        emit pageFetched();
        return;
    }
    const int first = int(m_rows.size());
    // Views (and the model tester) may ask for more while they hear of these rows.
    m_fetching = true;
    // The last row is inclusive: 40 records after 100 rows are announced as 100 to 139.
    beginInsertRows({}, first, first + int(page.size()) - 1);
    for (UploadRecord& record : page) {
        m_rows.push_back(std::move(record));
    }
    // Grown before endInsertRows(), since views may ask for the new rows' icons during that call.
    m_icons.resize(m_rows.size());
    m_iconRead.resize(m_rows.size(), false);
    endInsertRows();
    m_fetching = false;
    emit pageFetched();
}

// Decodes the PNG when a row is first drawn. The flag is set first, so a missing or unreadable
// icon is tried once. The row must be in range.
QImage UploadHistoryModel::icon(int row) const
{
    if (!m_iconRead[size_t(row)]) {
        m_iconRead[size_t(row)] = true;
        const QByteArray& png = m_rows[size_t(row)].icon;
        if (!png.isEmpty()) {
            m_icons[size_t(row)] = QImage::fromData(png, "PNG");
        }
    }
    return m_icons[size_t(row)];
}

QVariant UploadHistoryModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const UploadRecord& r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("%1 %2").arg(r.appName, r.versionText());
    case Qt::DecorationRole: {
        const QImage image = icon(index.row());
        // A null image becomes an empty variant, so the view sees no decoration at all.
        return image.isNull() ? QVariant() : QVariant(image);
    }
    case Qt::ToolTipRole:
        if (r.outcome == UploadRecord::Failed) {
            // A failed upload's page leads nowhere: its failure instead.
            return r.message.isEmpty() ? r.identifier : QStringLiteral("%1\n%2").arg(r.identifier, r.message);
        }
        return r.pageUrl.isEmpty() ? r.identifier : QStringLiteral("%1\n%2").arg(r.identifier, r.pageUrl);
    case RecordIdRole:
        return r.id;
    case AppNameRole:
        return r.appName;
    case IdentifierRole:
        return r.identifier;
    case VersionRole:
        return r.versionText();
    case UploadedAtRole:
        return r.uploadedAt;
    case TimeTextRole:
        return DateFormat::format(r.uploadedAt.toLocalTime(), L("TimeFormat"));
    case PageUrlRole:
        return r.pageUrl;
    case OutcomeRole:
        return int(r.outcome);
    case OutcomeTextRole:
        // A published upload gives an empty text; a failed one adds its message when it has one.
        switch (r.outcome) {
        case UploadRecord::Failed:
            return r.message.isEmpty() ? L("HistoryFailed")
                                       : QStringLiteral("%1：%2").arg(L("HistoryFailed"), r.message);
        case UploadRecord::MayBePublished:
            return L("HistoryMayBePublished");
        case UploadRecord::Published:
            break;
        }
        return QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> UploadHistoryModel::roleNames() const
{
    // Starts from the base names, so the standard roles stay reachable by name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(RecordIdRole, "recordId");
    names.insert(AppNameRole, "appName");
    names.insert(IdentifierRole, "identifier");
    names.insert(VersionRole, "version");
    names.insert(UploadedAtRole, "uploadedAt");
    names.insert(TimeTextRole, "timeText");
    names.insert(PageUrlRole, "pageUrl");
    names.insert(OutcomeRole, "outcome");
    names.insert(OutcomeTextRole, "outcomeText");
    return names;
}
