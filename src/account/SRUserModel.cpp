// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SRUserModel.h"

#include "service/CloudClient.h"
#include "service/DataCheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <memory>
#include <sqlite3.h>

// Keeps user records as rows of one SQLite table and converts them to and from QVariantMap records
// keyed by column name. Callers' maps are first reduced to known columns and stamped with the
// write time; insertRecord or updateRecord then builds the SQL and binds the values. Lookups run
// the other way, from a prepared statement through resultSetToDict. All of them share one
// connection, m_db, which is null when opening failed. Writes need the table to exist, which
// sharedModel arranges by calling createTableIfNotExists each time.
Q_LOGGING_CATEGORY(lcUserCache, "zeph.account.usercache")

const QString SRUserModel::kUnknownName = QStringLiteral("未知");

namespace {

// The text columns are NOT NULL without a default, so an insert must supply every one of them, if
// only as "". A row left at the default u_updated of 0 would count as expired.
const char* const kCreateTable = "CREATE TABLE User ("
                                 "u_id VARCHAR PRIMARY KEY NOT NULL, "
                                 "u_name VARCHAR NOT NULL, "
                                 "u_email VARCHAR NOT NULL, "
                                 "u_alias VARCHAR NOT NULL, "
                                 "u_gender VARCHAR NOT NULL, "
                                 "u_mobile VARCHAR NOT NULL, "
                                 "u_signature VARCHAR NOT NULL, "
                                 "u_latitude VARCHAR NOT NULL, "
                                 "u_longitude VARCHAR NOT NULL, "
                                 "u_location_updated VARCHAR NOT NULL, "
                                 "u_allow_share_location VARCHAR NOT NULL, "
                                 "u_is_complete VARCHAR NOT NULL, "
                                 "u_job VARCHAR NOT NULL, "
                                 "u_company VARCHAR NOT NULL, "
                                 "u_fav VARCHAR NOT NULL, "
                                 "u_normal_place VARCHAR NOT NULL, "
                                 "u_age VARCHAR NOT NULL, "
                                 "u_is_vip VARCHAR NOT NULL, "
                                 "u_belong_house_id VARCHAR NOT NULL, "
                                 "u_description VARCHAR NOT NULL, "
                                 "screen_name VARCHAR NOT NULL, "
                                 "u_updated INTEGER NOT NULL DEFAULT 0);";

const QString kUpdatedColumn = QStringLiteral("u_updated");
const QString kIdColumn = QStringLiteral("u_id");
const QString kAliasColumn = QStringLiteral("u_alias");
const QString kNameColumn = QStringLiteral("u_name");
const QString kCompleteColumn = QStringLiteral("u_is_complete");

/** Columns of a service record in the order in which they are written; u_is_complete is always "YES". */
const QStringList& serverInsertColumns()
{
    static const QStringList columns { "u_id", "u_name", "u_alias", "u_email", "u_gender", "u_mobile", "u_signature",
        "u_latitude", "u_longitude", "u_location_updated", "u_allow_share_location", "u_is_complete", "u_job",
        "u_company", "u_fav", "u_normal_place", "u_age", "u_is_vip", "u_belong_house_id", "u_description",
        "screen_name" };
    return columns;
}

/** As serverInsertColumns, without u_id (the row's key) and u_alias (kept from the local record). */
const QStringList& serverUpdateColumns()
{
    static const QStringList columns = [] {
        // Derived from the insert list, so a column added there is updated too. Leaving out
        // u_alias is what keeps a local alias through a service update.
        QStringList list = serverInsertColumns();
        list.removeAll(QStringLiteral("u_id"));
        list.removeAll(QStringLiteral("u_alias"));
        return list;
    }();
    return columns;
}

// Lets Statement finalize itself on every return path. Statements must be gone before the
// connection closes, because sqlite3_close refuses while one is still open.
struct StatementDeleter
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Gives null both when there is no database and when the SQL does not compile. Callers test the
// result before binding, which is how a failed open turns into failed writes and empty lookups.
Statement prepare(sqlite3* db, const QString& sql)
{
    if (!db) {
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &statement, nullptr) != SQLITE_OK) {
        qCDebug(lcUserCache) << "statement not prepared:" << sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

bool bindText(sqlite3_stmt* statement, int index, const QString& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, since bytes is destroyed on return.
    // QByteArray's data pointer is not null even when empty, so an empty value is bound as '' and
    // satisfies NOT NULL.
    const QByteArray bytes = value.toUtf8();
    return sqlite3_bind_text(statement, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT)
        == SQLITE_OK;
}

/** Binds a row's values in key order: text, except u_updated, which is an integer. */
bool bindRow(sqlite3_stmt* statement, const QStringList& keys, const QVariantMap& row)
{
    // SQLite numbers parameters from 1. The keys must be the same list, in the same order, that
    // produced the question marks in the SQL.
    int index = 1;
    for (const QString& key : keys) {
        const QVariant& value = row.value(key);
        const bool ok = key == kUpdatedColumn ? sqlite3_bind_int(statement, index, value.toInt()) == SQLITE_OK
                                              : bindText(statement, index, value.toString());
        if (!ok) {
            return false;
        }
        ++index;
    }
    return true;
}

// Meant for statements that return no rows: anything but SQLITE_DONE, such as a constraint
// violation, counts as failure.
bool runToEnd(sqlite3* db, sqlite3_stmt* statement)
{
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) {
        qCDebug(lcUserCache) << "statement failed:" << sqlite3_errmsg(db);
        return false;
    }
    return true;
}

QString columnText(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its byte count because sqlite3_column_text may convert the value,
    // and the count has to describe the converted UTF-8. SQL NULL becomes "".
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString("");
}

} // namespace

SRUserModel* SRUserModel::sharedModel()
{
    static QMutex lock;
    static SRUserModel* instance = nullptr;
    // Held until return, so two threads can neither create two instances nor both try to create
    // the table.
    const QMutexLocker locker(&lock);
    if (!instance) {
        const QString path = defaultDatabasePath();
        // The cache makes its own folder: without it the database could never be opened.
        QDir().mkpath(QFileInfo(path).absolutePath());
        instance = new SRUserModel(path);
        // A first call from a worker thread must not tie the instance to that thread.
        if (QCoreApplication::instance()) {
            instance->moveToThread(QCoreApplication::instance()->thread());
        }
    }
    instance->createTableIfNotExists();
    return instance;
}

QString SRUserModel::defaultDatabasePath()
{
    const QDir caches(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    return caches.filePath(QStringLiteral("Database/User.db"));
}

SRUserModel::SRUserModel(const QString& databasePath, QObject* parent)
    : QObject(parent)
    , m_fieldsOfStringType { "u_id", "u_name", "u_alias", "u_email", "u_gender", "u_mobile", "u_signature",
        "u_latitude", "u_longitude", "u_location_updated", "u_allow_share_location", "u_is_complete", "u_job",
        "u_company", "u_fav", "u_normal_place", "u_age", "u_is_vip", "u_belong_house_id", "screen_name",
        "u_description" }
    , m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    const QByteArray path = QFile::encodeName(databasePath);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands back a handle even when opening fails. It supplies the error text and
    // must still be closed; m_db then stays null, which the other methods read as having no
    // database.
    if (rc == SQLITE_OK) {
        m_db = db;
    } else {
        qCWarning(lcUserCache) << "The user cache cannot open its database" << databasePath << ":"
                               << (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
    }
}

SRUserModel::~SRUserModel()
{
    sqlite3_close(m_db);
}

qint32 SRUserModel::now() const
{
    return static_cast<qint32>(m_clock());
}

// Column names are spliced into the SQL text and cannot be bound as parameters, so insertRecord
// and updateRecord refuse a whole row if one key fails this test.
bool SRUserModel::isKnownColumn(const QString& name) const
{
    return name == kUpdatedColumn || m_fieldsOfStringType.contains(name);
}

bool SRUserModel::tableExists() const
{
    Statement statement
        = prepare(m_db, QStringLiteral("select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?"));
    // Both sides are compared in lower case, "user" here, because SQLite treats table names
    // without regard to case.
    if (!statement || !bindText(statement.get(), 1, QString::fromLatin1(kTableName).toLower())) {
        return false;
    }
    return sqlite3_step(statement.get()) == SQLITE_ROW;
}

void SRUserModel::createTableIfNotExists()
{
    // The CREATE TABLE statement has no IF NOT EXISTS clause and would fail on a second run, hence
    // the check first.
    if (!m_db || tableExists()) {
        return;
    }
    char* error = nullptr;
    if (sqlite3_exec(m_db, kCreateTable, nullptr, nullptr, &error) != SQLITE_OK) {
        qCDebug(lcUserCache) << "table not created:" << error;
        sqlite3_free(error);
        return;
    }
    const QString index = QStringLiteral("create index u_is_complete on %1(u_is_complete);").arg(kTableName);
    // A failure here is only logged, since queries work without the index. The message is
    // allocated by SQLite and has to be released with sqlite3_free.
    if (sqlite3_exec(m_db, index.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        qCDebug(lcUserCache) << "index not created:" << error;
        sqlite3_free(error);
    }
}

QString SRUserModel::formatStringValue(const QVariant& value)
{
    if (!value.isValid() || value.metaType().id() == QMetaType::Nullptr) {
        return QString("");
    }
    // Numbers give their shortest decimal text ("3", "2.5").
    return value.toString();
}

// Builds a parameterised INSERT from the row's keys. QVariantMap sorts them, so a row with u_name
// and u_id gives "INSERT INTO User (u_id, u_name) VALUES (?, ?)". A u_id that is already stored
// violates the primary key and returns false.
bool SRUserModel::insertRecord(const QVariantMap& row)
{
    if (row.isEmpty() || !tableExists()) {
        return false;
    }
    const QStringList keys = row.keys();
    for (const QString& key : keys) {
        if (!isKnownColumn(key)) {
            return false;
        }
    }
    QStringList marks;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        marks << QStringLiteral("?");
    }
    const QString sql
        = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(kTableName, keys.join(", "), marks.join(", "));
    Statement statement = prepare(m_db, sql);
    return statement && bindRow(statement.get(), keys, row) && runToEnd(m_db, statement.get());
}

// True means that the statement ran, not that a row changed: an UPDATE whose u_id matches nothing
// also finishes with SQLITE_DONE.
bool SRUserModel::updateRecord(const QVariant& uid, const QVariantMap& row)
{
    if (row.isEmpty() || !tableExists()) {
        return false;
    }
    const QStringList keys = row.keys();
    QStringList assignments;
    for (const QString& key : keys) {
        if (!isKnownColumn(key)) {
            return false;
        }
        assignments << QStringLiteral(" %1 = ? ").arg(key);
    }
    const QString sql
        = QStringLiteral("UPDATE %1 SET ").arg(kTableName) + assignments.join(",") + QStringLiteral(" WHERE u_id = ?");
    // The id is bound after the row's values. With u_job and u_updated in the row these take
    // parameters 1 and 2, and the id takes 3.
    Statement statement = prepare(m_db, sql);
    return statement && bindRow(statement.get(), keys, row)
        && bindText(statement.get(), static_cast<int>(keys.size()) + 1, uid.toString())
        && runToEnd(m_db, statement.get());
}

bool SRUserModel::addWithUserInfo(const QVariantMap& userInfo)
{
    if (!DataCheck::isValidString(userInfo.value(kIdColumn))) {
        return false;
    }
    QVariantMap row;
    // Every text column gets an entry, with "" for a value that fails the check, because the table
    // accepts no missing column.
    for (const QString& column : m_fieldsOfStringType) {
        const QString value = formatStringValue(userInfo.value(column));
        row.insert(column, DataCheck::isValidString(value) ? value : QString(""));
    }
    row.insert(kUpdatedColumn, now());
    return insertRecord(row);
}

// Unlike addWithUserInfo, stores the service's values without a string check on each, and marks
// the row complete whatever the record says.
bool SRUserModel::addWithServerUserInfo(const QVariantMap& userInfo)
{
    if (!DataCheck::isValidString(userInfo.value(kIdColumn))) {
        return false;
    }
    QVariantMap row;
    for (const QString& column : serverInsertColumns()) {
        row.insert(
            column, column == kCompleteColumn ? QStringLiteral("YES") : formatStringValue(userInfo.value(column)));
    }
    row.insert(kUpdatedColumn, now());
    return insertRecord(row);
}

bool SRUserModel::updateWithUid(const QVariant& uid, const QVariantMap& userInfo)
{
    if (!DataCheck::isValidString(uid)) {
        return false;
    }
    QVariantMap row;
    for (const QString& column : m_fieldsOfStringType) {
        const QString value = formatStringValue(userInfo.value(column));
        // Rejected values are left out rather than written as "", so a partial record does not
        // erase stored fields.
        if (DataCheck::isValidString(value)) {
            row.insert(column, value);
        }
    }
    // Tested before the timestamp goes in. Afterwards the row could not be empty, and a call with
    // nothing to write would make an old row look fresh.
    if (row.isEmpty()) {
        return false;
    }
    row.insert(kUpdatedColumn, now());
    return updateRecord(uid, row);
}

bool SRUserModel::updateWithServerUserInfo(const QVariantMap& userInfo)
{
    const QVariant uid = userInfo.value(kIdColumn);
    if (!DataCheck::isValidString(uid)) {
        return false;
    }
    QVariantMap record;
    // The record still passes through updateWithUid, so service fields that fail its string check
    // keep their stored text. u_is_complete is set to "YES" here regardless of the input.
    for (const QString& column : serverUpdateColumns()) {
        record.insert(
            column, column == kCompleteColumn ? QStringLiteral("YES") : formatStringValue(userInfo.value(column)));
    }
    return updateWithUid(uid, record);
}

bool SRUserModel::replaceWithServerUserInfo(const QVariantMap& userInfo)
{
    const QVariant uid = userInfo.value(kIdColumn);
    if (!DataCheck::isValidString(uid)) {
        return false;
    }
    // The lookup chooses the path: a plain insert would fail on an existing u_id, while the update
    // also preserves the alias.
    if (DataCheck::isValidDictionary(getWithUId(uid))) {
        return updateWithServerUserInfo(userInfo);
    }
    return addWithServerUserInfo(userInfo);
}

bool SRUserModel::existsWithUid(const QVariant& uid) const
{
    if (!uid.isValid() || uid.isNull()) {
        return false;
    }
    Statement statement = prepare(m_db, QStringLiteral("SELECT count(*) FROM %1 WHERE u_id = ?").arg(kTableName));
    if (!statement || !bindText(statement.get(), 1, uid.toString())) {
        return false;
    }
    // count(*) yields one row even when nothing matches, so the number decides and not the
    // presence of a row.
    return sqlite3_step(statement.get()) == SQLITE_ROW && sqlite3_column_int64(statement.get(), 0) > 0;
}

QVariantMap SRUserModel::resultSetToDict(sqlite3_stmt* statement) const
{
    QVariantMap record;
    const int count = sqlite3_column_count(statement);
    for (int column = 0; column < count; ++column) {
        const QString name = QString::fromUtf8(sqlite3_column_name(statement, column));
        // Columns are picked by name, so their order in the table does not matter, and u_updated
        // drops out because it is not in the list.
        if (m_fieldsOfStringType.contains(name)) {
            record.insert(name, columnText(statement, column));
        }
    }
    return record;
}

QVariantMap SRUserModel::getWithUId(const QVariant& uid) const
{
    if (!DataCheck::isValidString(uid) || !existsWithUid(uid)) {
        return {};
    }
    Statement statement = prepare(m_db, QStringLiteral("SELECT * FROM %1 WHERE u_id = ? LIMIT 0, 1").arg(kTableName));
    if (!statement || !bindText(statement.get(), 1, uid.toString()) || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return {};
    }
    return resultSetToDict(statement.get());
}

QString SRUserModel::getDisplayNameWithUid(const QVariant& uid) const
{
    const QVariantMap record = getWithUId(uid);
    if (!DataCheck::isValidDictionary(record)) {
        return kUnknownName;
    }
    const QString alias = formatStringValue(record.value(kAliasColumn));
    QString name = formatStringValue(record.value(kNameColumn));
    if (DataCheck::isValidString(alias)) {
        // Both arguments go in with a single arg call, so an alias that itself contains "%2" is
        // not expanded. Alias "Bo" and name "Li" give "Bo(Li)".
        return QStringLiteral("%1(%2)").arg(alias, name);
    }
    return name;
}

QStringList SRUserModel::listExpiredUserIds() const
{
    QStringList ids;
    // strftime returns text, which the subtraction turns into a number. A row written at 1000000
    // is listed from 1086401 on, when its age of 86401 exceeds 86400; at exactly 86400 it is not.
    // The current time is SQLite's own, not m_clock. QString::arg replaces %1 and leaves %s alone.
    Statement statement
        = prepare(m_db, QStringLiteral("SELECT * FROM %1 WHERE strftime('%s','now') - u_updated > ?").arg(kTableName));
    if (!statement || sqlite3_bind_int(statement.get(), 1, kExpirySeconds) != SQLITE_OK) {
        return ids;
    }
    // SELECT * fixes no position for u_id, so it is searched by name once before stepping; -1
    // skips the loop and gives an empty list.
    int idColumn = -1;
    for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
        if (kIdColumn == QString::fromUtf8(sqlite3_column_name(statement.get(), column))) {
            idColumn = column;
        }
    }
    while (idColumn >= 0 && sqlite3_step(statement.get()) == SQLITE_ROW) {
        ids << columnText(statement.get(), idColumn);
    }
    return ids;
}

void SRUserModel::updateExpiredUsersSuccess(const QVariant& data)
{
    // Data without a "list" converts to an empty list, so only the flag is cleared. Records are
    // applied as updates: one without a usable u_id is skipped, and one for an uncached user adds
    // no row.
    const QVariantList list = data.toMap().value(QStringLiteral("list")).toList();
    for (const QVariant& record : list) {
        updateWithServerUserInfo(record.toMap());
    }
    m_isUpdatingExpiredUser = false;
}

// No row is touched, so the expired users keep their old u_updated and are listed again next time.
void SRUserModel::updateExpiredUsersError(const QVariantMap&)
{
    m_isUpdatingExpiredUser = false;
}
