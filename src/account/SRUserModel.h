// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

class CloudClient;
struct sqlite3;
struct sqlite3_stmt;

/**
 * @brief Local cache of user records in the SQLite database "Database/User.db" of the
 * user's cache folder: one row per user, keyed by "u_id".
 *
 * Statements are built only from the fixed table and column names below; every value is a
 * bound parameter. When the database cannot be opened the cache has no database: writes
 * fail, lookups find nothing.
 */
class SRUserModel final : public QObject
{
    Q_OBJECT
public:
    static constexpr auto kTableName = "User";
    /** Rows older than this (in seconds) are listed by listExpiredUserIds. */
    static constexpr int kExpirySeconds = 86400;
    /** The display name of a user that is not cached. */
    static const QString kUnknownName;

    /** Seconds since 1970-01-01 UTC; tests may replace it. */
    using Clock = std::function<qint64()>;

    /**
     * The one cache of the process, made on the first call under a lock; every call makes
     * sure the table exists. The "Database" folder is made when it is missing.
     */
    static SRUserModel* sharedModel();
    /** The file that sharedModel opens: <cache folder>/Database/User.db. */
    static QString defaultDatabasePath();

    /** Opens (or creates) the database file at @p databasePath; its folder is not made. */
    explicit SRUserModel(const QString& databasePath, QObject* parent = nullptr);
    ~SRUserModel() override;

    bool hasDatabase() const { return m_db != nullptr; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    /** The 21 text columns in the order in which records are read and written. */
    const QStringList& fieldsOfStringType() const { return m_fieldsOfStringType; }
    bool isUpdatingExpiredUser() const { return m_isUpdatingExpiredUser; }

    void createTableIfNotExists();

    bool addWithUserInfo(const QVariantMap& userInfo);
    bool addWithServerUserInfo(const QVariantMap& userInfo);
    /** Writes the fields of @p userInfo that pass the string test; the others stay as stored. */
    bool updateWithUid(const QVariant& uid, const QVariantMap& userInfo);
    /** Like updateWithUid for the record's own "u_id", never touching "u_alias". */
    bool updateWithServerUserInfo(const QVariantMap& userInfo);
    bool replaceWithServerUserInfo(const QVariantMap& userInfo);

    /** The cached row (the text columns, without "u_updated"), or an empty record. */
    QVariantMap getWithUId(const QVariant& uid) const;
    bool existsWithUid(const QVariant& uid) const;
    /** "alias(name)", the name alone without an alias, kUnknownName when not cached. */
    QString getDisplayNameWithUid(const QVariant& uid) const;
    /** Users whose row was last written more than a day ago, in the database's order. */
    QStringList listExpiredUserIds() const;

    /** Completion of a refresh of expired rows: data carries a "list" of service records. */
    Q_INVOKABLE void updateExpiredUsersSuccess(const QVariant& data);
    Q_INVOKABLE void updateExpiredUsersError(const QVariantMap& failure);

    /** "" for an absent or null value, otherwise its text (numbers as decimal text). */
    static QString formatStringValue(const QVariant& value);
    /** The current row of @p statement as a record of the text columns. */
    QVariantMap resultSetToDict(sqlite3_stmt* statement) const;

private:
    bool tableExists() const;
    bool insertRecord(const QVariantMap& row);
    bool updateRecord(const QVariant& uid, const QVariantMap& row);
    bool isKnownColumn(const QString& name) const;
    qint32 now() const;

    sqlite3* m_db = nullptr;
    QStringList m_fieldsOfStringType;
    bool m_isUpdatingExpiredUser = false;
    Clock m_clock;
    // Kept for a refresh of expired rows, whose request the program does not send yet.
    std::unique_ptr<CloudClient> m_cloudClient;
};
