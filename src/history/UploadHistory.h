// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/UploadRecord.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

/**
 * @brief The local upload history: every upload that reached the service, per signed-in
 * account, in an SQLite database in the user's data folder. Display-free.
 *
 * The folder is made readable by its owner only and the file is made 0600 before SQLite
 * first writes to it (the journal files take the file's mode). The database runs in WAL
 * mode and every write is one transaction, so a crash mid-write leaves the history as it
 * was. A database written by a newer version of the program (a higher user_version) is
 * opened read-only and left as it is; message() then says so.
 */
class UploadHistory final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 1;

    /** Which records list() returns: one account's, newest first. */
    struct Query
    {
        QString account;
        /** Part of the name, identifier, version or build, as typed (no wildcards). */
        QString search;
        /** Only this app (an exact bundle identifier or package name) when not empty. */
        QString identifier;
        int limit = 100;
        /** Continue after this record of an earlier page (its time and id); 0 starts at the newest. */
        qint64 afterId = 0;
        QDateTime afterTime;
    };

    /** <data folder>/history.sqlite, the data folder being the platform's application data location. */
    static QString defaultPath();

    /** The user's history at defaultPath(), opened on first use and kept; for the window's thread. */
    static UploadHistory* shared();

    explicit UploadHistory(const QString& path = defaultPath(), QObject* parent = nullptr);
    ~UploadHistory() override;

    QString path() const { return m_path; }
    bool isOpen() const { return m_db != nullptr; }
    bool isReadOnly() const { return m_readOnly; }
    /** What the user should know about this history (read-only, not readable), or "". */
    QString message() const { return m_message; }

    /**
     * Adds @p record and returns its new id. When the file is busy past the wait (or cannot be
     * opened now), the record is kept beside it and 0 returned: it is added as soon as the
     * history can take it, by this object or by the next one opened on the file, and added()
     * tells then. 0 without keeping it only for a read-only history.
     */
    qint64 add(const UploadRecord& record);
    /** Whether records wait to be added (see add()). */
    bool hasPending() const;
    /** Adds the records that wait, as far as the file lets it now; tries again later while some wait. */
    void takePending();
    /** How long a write waits for another program's hold on the file (5 s). */
    void setBusyTimeout(int ms);
    /** Adds all of @p records in one transaction; false (and nothing added) on any failure. */
    bool addAll(const QList<UploadRecord>& records);

    /** The columns of a listing's row, in the order Rows reads them. */
    enum class Field {
        Id,
        Account,
        UploadedAt, ///< milliseconds since 1970 in UTC
        AppName,
        Identifier,
        Version,
        Build,
        Platform,
        FilePath,
        FileName,
        FileSize,
        Sha256,
        PageUrl,
        ShortLink,
        InstallType,
        Description,
        DurationMs,
        Retries,
        Outcome,
        Message,
    };

    /**
     * @brief A listing read one row at a time from the query, nothing of it kept: for
     * listings of any length. Valid while its history lives.
     */
    class Rows final
    {
    public:
        ~Rows();
        Rows(const Rows&) = delete;
        Rows& operator=(const Rows&) = delete;

        /** Steps to the next row; false at the end, or on a failure (then failed()). */
        bool next();
        bool failed() const { return m_failed; }
        /** Back before the first row, to read the same listing again. */
        void rewind();

        qint64 integer(Field field) const;
        /** The text as stored (UTF-8), valid until the next step. */
        QByteArrayView text(Field field) const;
        /** The row as a record, the icon too when the listing reads icons. */
        UploadRecord record() const;

    private:
        friend class UploadHistory;
        Rows() = default;
        sqlite3_stmt* m_statement = nullptr;
        const UploadHistory* m_history = nullptr;
        bool m_failed = false;
    };

    /** @brief A read transaction while it lives: the listings read in it see the same rows. */
    class ReadTransaction final
    {
    public:
        explicit ReadTransaction(const UploadHistory& history);
        ~ReadTransaction();
        ReadTransaction(const ReadTransaction&) = delete;
        ReadTransaction& operator=(const ReadTransaction&) = delete;

    private:
        const UploadHistory& m_history;
        bool m_open = false;
    };

    /** The records of @p query, newest first; without their icons unless @p icons. Null when it cannot be read. */
    std::unique_ptr<Rows> rows(const Query& query, bool icons = false) const;
    QList<UploadRecord> list(const Query& query) const;
    std::optional<UploadRecord> find(const QString& account, qint64 id) const;

    /** The PNG of at most @p side pixels a side that the history keeps for an icon file; empty when none. */
    static QByteArray smallIcon(const QString& iconPath, int side = 64);

signals:
    /** A record was added through this history. */
    void added(qint64 id);

private:
    bool open();
    bool createSchema();
    bool exec(const char* sql) const;
    struct Inserter;
    std::unique_ptr<Inserter> inserter() const;
    bool insert(Inserter& statements, const UploadRecord& record, qint64* id);
    qint64 insertNow(const UploadRecord& record);
    bool holds(const UploadRecord& record) const;
    void fail(const QString& what) const;

    QString m_path;
    sqlite3* m_db = nullptr;
    bool m_readOnly = false;
    QString m_message;
    int m_busyTimeoutMs = 5000;
    static constexpr int kPendingRetryMs = 2000;
    QTimer m_pendingTimer;
};
