// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/UploadHistory.h"

#include "history/PendingUploads.h"
#include "platform/Localization.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>
#include <memory>
#include <sqlite3.h>

// Stores upload records in an SQLite file and reads them back newest first. A new record goes
// through add(), which first lets takePending() write what waits in PendingUploads, then calls
// insertNow(); when that fails, the record joins the waiting ones and a timer tries again. Writers
// open a transaction, prepare an Inserter and call insert() for each record, so a failure rolls
// back icon and row together. Readers build on rows() or find(), which share one column order with
// readRecord(). All of them use the single handle m_db, which is null while the history is not
// open.
Q_LOGGING_CATEGORY(lcHistory, "zeph.history")

namespace {

// Run as a whole by createSchema(). The id is SQLite's own rowid, which is why
// sqlite3_last_insert_rowid() gives it after an insert. IF NOT EXISTS makes a second run harmless.
const char* const kSchema = "CREATE TABLE IF NOT EXISTS uploads ("
                            "id INTEGER PRIMARY KEY, "
                            "account TEXT NOT NULL, "
                            "uploaded_at INTEGER NOT NULL, "
                            "app_name TEXT NOT NULL DEFAULT '', "
                            "identifier TEXT NOT NULL DEFAULT '', "
                            "version TEXT NOT NULL DEFAULT '', "
                            "build TEXT NOT NULL DEFAULT '', "
                            "platform TEXT NOT NULL DEFAULT '', "
                            "file_path TEXT NOT NULL DEFAULT '', "
                            "file_name TEXT NOT NULL DEFAULT '', "
                            "file_size INTEGER NOT NULL DEFAULT 0, "
                            "sha256 TEXT NOT NULL DEFAULT '', "
                            "page_url TEXT NOT NULL DEFAULT '', "
                            "short_link TEXT NOT NULL DEFAULT '', "
                            "install_type INTEGER NOT NULL DEFAULT 0, "
                            "description TEXT NOT NULL DEFAULT '', "
                            "duration_ms INTEGER NOT NULL DEFAULT 0, "
                            "retries INTEGER NOT NULL DEFAULT 0, "
                            "outcome INTEGER NOT NULL DEFAULT 0, "
                            "message TEXT NOT NULL DEFAULT '', "
                            "icon_key TEXT NOT NULL DEFAULT '', "
                            "search_key TEXT NOT NULL DEFAULT '');"
                            // Newest first, with the searched text in the index: a search reads the index
                            // alone, and the table only for the rows it returns.
                            "CREATE INDEX IF NOT EXISTS uploads_newest ON uploads(account, uploaded_at, id, "
                            "search_key);"
                            "CREATE INDEX IF NOT EXISTS uploads_app ON uploads(account, identifier, uploaded_at, id);"
                            // Uploads of one app mostly share its icon: each picture is kept once.
                            "CREATE TABLE IF NOT EXISTS icons (key TEXT PRIMARY KEY, png BLOB NOT NULL);";

// The columns of every read, in the order readRecord takes them.
const char* const kColumnsWithoutIcon = "u.id, u.account, u.uploaded_at, u.app_name, u.identifier, u.version, "
                                        "u.build, u.platform, u.file_path, u.file_name, u.file_size, u.sha256, "
                                        "u.page_url, u.short_link, u.install_type, u.description, u.duration_ms, "
                                        "u.retries, u.outcome, u.message";

/** The columns of a record, with its icon or (for listings that print rows) without. */
QByteArray columns(bool icon)
{
    // The icon comes last, so the other columns keep their positions with or without it. A query
    // that asks for it must join icons under the alias i.
    return icon ? QByteArray(kColumnsWithoutIcon) + ", i.png" : QByteArray(kColumnsWithoutIcon);
}

struct StatementDeleter
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Returns null when the database is not open or the SQL is refused. Callers test for null alone,
// so a closed history behaves like a failed query, without a warning.
Statement prepare(sqlite3* db, const QByteArray& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (!db || sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr) != SQLITE_OK) {
        if (db) {
            qCWarning(lcHistory) << "statement not prepared:" << sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

void bindText(sqlite3_stmt* statement, int index, const QString& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once, which is needed because these bytes are
    // gone when the function returns. A null string is bound as empty text, not as NULL, so the
    // NOT NULL columns accept it. Parameter numbers start at 1, column numbers at 0.
    const QByteArray bytes = value.toUtf8();
    sqlite3_bind_text(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void bindBlob(sqlite3_stmt* statement, int index, const QByteArray& value)
{
    sqlite3_bind_blob(statement, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
}

QString columnText(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its length: sqlite3_column_text() may convert the value, and
    // sqlite3_column_bytes() then counts the converted bytes. NULL gives a null string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

QByteArray columnBytes(sqlite3_stmt* statement, int column)
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return data ? QByteArray(data, sqlite3_column_bytes(statement, column)) : QByteArray();
}

// Reads by position, so the order of these lines, kColumnsWithoutIcon and the Field enum must
// change together. Nothing checks this: a column out of place would put a value in the wrong
// member.
UploadRecord readRecord(sqlite3_stmt* s)
{
    UploadRecord r;
    int c = 0;
    r.id = sqlite3_column_int64(s, c++);
    r.account = columnText(s, c++);
    r.uploadedAt = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, c++), Qt::UTC);
    r.appName = columnText(s, c++);
    r.identifier = columnText(s, c++);
    r.version = columnText(s, c++);
    r.build = columnText(s, c++);
    r.platform = columnText(s, c++);
    r.filePath = columnText(s, c++);
    r.fileName = columnText(s, c++);
    r.fileSize = sqlite3_column_int64(s, c++);
    r.sha256 = columnText(s, c++).toLatin1();
    r.pageUrl = columnText(s, c++);
    r.shortLink = columnText(s, c++);
    r.installType = sqlite3_column_int(s, c++);
    r.description = columnText(s, c++);
    r.durationMs = sqlite3_column_int64(s, c++);
    r.retries = sqlite3_column_int(s, c++);
    r.outcome = UploadRecord::outcomeOf(sqlite3_column_int(s, c++));
    r.message = columnText(s, c++);
    // The twenty plain columns take positions 0 to 19, leaving c at 20. A listing with icons has
    // 21 columns, so the icon is at 20. An upload without one has NULL there from the LEFT JOIN
    // and gets an empty array.
    if (sqlite3_column_count(s) > c) {
        r.icon = columnBytes(s, c);
    }
    return r;
}

/**
 * What a search looks in: the name, identifier, version and build, lowercased here (SQLite's
 * own lower() knows only ASCII), apart by a separator that a search never holds, so that no
 * match runs across two of them.
 */
constexpr char16_t kSearchSeparator = 0x1f;

// Stored with each row by insert() and searched by rows(). Version 1.2 with build 34 is kept as
// two parts, so a search for 1.234 does not find it. A change here leaves the keys of rows already
// stored as they were.
QString searchKey(const UploadRecord& r)
{
    return QStringList { r.appName, r.identifier, r.version, r.build }.join(QChar(kSearchSeparator)).toLower();
}

} // namespace

// Version 1.2 and build 34 give "1.2 (34)". Both values go to one arg() call, so a %2 inside the
// version is not taken for a placeholder.
QString UploadRecord::versionText() const
{
    return build.isEmpty() ? version : QStringLiteral("%1 (%2)").arg(version, build);
}

QString UploadRecord::outcomeName(Outcome outcome)
{
    return QString::fromLatin1(outcomeNameLatin1(outcome));
}

// Published leaves the switch and shares the final return, so a value outside the enum also gets a
// name. The result is a string literal and needs no freeing.
const char* UploadRecord::outcomeNameLatin1(Outcome outcome)
{
    switch (outcome) {
    case Failed:
        return "failed";
    case MayBePublished:
        return "may-be-published";
    case Published:
        break;
    }
    return "published";
}

// A stored number that this program does not know reads as Published, so the cast never makes an
// Outcome without a name.
UploadRecord::Outcome UploadRecord::outcomeOf(qint64 stored)
{
    return stored == Failed || stored == MayBePublished ? Outcome(stored) : Published;
}

QString UploadHistory::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/history.sqlite");
}

UploadHistory* UploadHistory::shared()
{
    // Built on the first call and destroyed at program exit. Its timer belongs to the thread that
    // makes that first call, so that thread needs a running event loop for the retries.
    static const std::unique_ptr<UploadHistory> history = std::make_unique<UploadHistory>();
    return history.get();
}

UploadHistory::UploadHistory(const QString& path, QObject* parent)
    : QObject(parent)
    , m_path(path)
{
    // The timer is set up before anything else because takePending() below may already start it.
    // Single shot: each failed try starts the next one itself.
    m_pendingTimer.setSingleShot(true);
    m_pendingTimer.setInterval(kPendingRetryMs);
    connect(&m_pendingTimer, &QTimer::timeout, this, &UploadHistory::takePending);
    if (!open()) {
        // SQLite can hand out a handle even when opening fails, and open() can fail after it has
        // one. Closing it and setting null keeps isOpen() true to the state.
        if (m_db) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
        if (m_message.isEmpty()) {
            m_message = L("HistoryUnavailable");
        }
    }
    // Also runs after a failed open: when records wait, it tries to open once more.
    takePending();
}

void UploadHistory::setBusyTimeout(int ms)
{
    // Remembered as well as applied, since takePending() may open the database later and open()
    // then uses this value.
    m_busyTimeoutMs = ms;
    if (m_db) {
        sqlite3_busy_timeout(m_db, ms);
    }
}

// Account, time in milliseconds, app, file hash and outcome together identify an upload, as a
// waiting record has no id yet. A failed query also gives false, and takePending() then goes on to
// insert.
bool UploadHistory::holds(const UploadRecord& record) const
{
    Statement statement = prepare(m_db,
        "SELECT 1 FROM uploads WHERE account = ?1 AND uploaded_at = ?2 AND identifier = ?3 AND sha256 = ?4 "
        "AND outcome = ?5 LIMIT 1;");
    if (!statement) {
        return false;
    }
    bindText(statement.get(), 1, record.account);
    sqlite3_bind_int64(statement.get(), 2, record.uploadedAt.toMSecsSinceEpoch());
    bindText(statement.get(), 3, record.identifier);
    bindText(statement.get(), 4, QString::fromLatin1(record.sha256));
    sqlite3_bind_int(statement.get(), 5, int(record.outcome));
    return sqlite3_step(statement.get()) == SQLITE_ROW;
}

// Asks PendingUploads anew on each call; this object keeps no count of its own.
bool UploadHistory::hasPending() const
{
    return !PendingUploads(m_path).isEmpty();
}

void UploadHistory::takePending()
{
    PendingUploads pending(m_path);
    if (m_readOnly || pending.isEmpty()) {
        return;
    }
    // The database could not be opened earlier. On success, the message is left as open() set it;
    // on failure, the half-open handle is closed and the timer started.
    if (!m_db) {
        m_message.clear();
        if (!open()) {
            sqlite3_close(m_db);
            m_db = nullptr;
            m_message = L("HistoryUnavailable");
            m_pendingTimer.start();
            return;
        }
    }
    for (const auto& [file, record] : pending.records()) {
        // A record that was written before the program stopped short of forgetting it is not added again.
        if (holds(record)) {
            PendingUploads::drop(file);
            continue;
        }
        // The first failure ends the round, so later records do not overtake the one that failed.
        // The timer then calls this method again, and records already added have been dropped by
        // then.
        const qint64 id = insertNow(record);
        if (id == 0) {
            m_pendingTimer.start();
            return;
        }
        // Dropped after insertNow() has committed. The other order could lose the record if the
        // program stopped in between.
        PendingUploads::drop(file);
        emit added(id);
    }
}

UploadHistory::~UploadHistory()
{
    // Closing null does nothing. Listings must be destroyed before their history, because
    // sqlite3_close() refuses while a prepared statement is left.
    sqlite3_close(m_db);
}

// Logs the latest error of the connection, so it must be called before any further SQLite call
// replaces it. That is why the insert methods call it ahead of ROLLBACK.
void UploadHistory::fail(const QString& what) const
{
    qCWarning(lcHistory).noquote() << what << (m_db ? sqlite3_errmsg(m_db) : "") << m_path;
}

// Takes several statements in one string and stops at the first that fails, leaving the earlier
// ones done. Callers that need all or nothing put a transaction around it. The error text is
// SQLite's memory and goes back through sqlite3_free().
bool UploadHistory::exec(const char* sql) const
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        qCWarning(lcHistory) << "history statement failed:" << error;
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Prepares folder and file, opens the database, reads its schema version and then either sets it
// up for writing or reopens it read-only. It may return false with m_db still set; both callers
// close it then.
bool UploadHistory::open()
{
    const QFileInfo file(m_path);
    const QString folder = file.absolutePath();
    constexpr auto ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    constexpr auto ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        qCWarning(lcHistory).noquote() << "Cannot make the history folder" << folder;
        return false;
    }
    QFile::setPermissions(folder, ownerOnlyFolder);
    if (!file.exists()) {
        // Made empty and private before SQLite writes a byte to it; SQLite gives the WAL the same mode.
        QFile created(m_path);
        // NewOnly fails if the file has appeared since the check above, so a file that another
        // program has just made is not emptied.
        if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnlyFile)) {
            qCWarning(lcHistory).noquote() << "Cannot make the history file" << m_path << created.errorString();
            return false;
        }
    } else if (file.isFile() && file.isWritable()) {
        QFile::setPermissions(m_path, ownerOnlyFile);
    }

    const QByteArray name = QFile::encodeName(m_path);
    // Without SQLITE_OPEN_CREATE, SQLite does not make a missing file itself, so the file is
    // always one whose permissions were chosen above.
    if (sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fail(QStringLiteral("Cannot open the history:"));
        return false;
    }
    // Set before the first read, which may already meet another program's lock.
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);

    int version = 0;
    {
        // SQLite reads the file on first use, not on opening, so a file that is no database shows
        // up here. A new, empty file gives version 0. The inner block finalizes the statement,
        // without which the close below would be refused.
        Statement statement = prepare(m_db, "PRAGMA user_version;");
        if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
            fail(QStringLiteral("Cannot read the history (not a database?):"));
            return false;
        }
        version = sqlite3_column_int(statement.get(), 0);
    }
    // With kSchemaVersion at 1, a file of version 2 takes this path: the writable handle is given
    // up and neither the journal mode nor the schema is touched.
    if (version > kSchemaVersion) {
        // Written by a newer program: read what we know of it, change nothing.
        sqlite3_close(m_db);
        m_db = nullptr;
        if (sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            fail(QStringLiteral("Cannot open the newer history read-only:"));
            return false;
        }
        sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
        m_readOnly = true;
        m_message = L("HistoryReadOnly");
        qCWarning(lcHistory).noquote() << "The history at" << m_path << "has schema version" << version
                                       << "(this program writes" << kSchemaVersion << "): opened read-only";
        return true;
    }
    // The journal mode cannot change inside a transaction, so this comes before createSchema().
    // The synchronous setting belongs to the connection and is not stored in the file, so each
    // opening sets it; FULL syncs the WAL at each commit.
    if (!exec("PRAGMA journal_mode=WAL;") || !exec("PRAGMA synchronous=FULL;")) {
        return false;
    }
    return version == kSchemaVersion || createSchema();
}

// Tables and version number are committed together, so a file marked with the version has its
// tables. If two programs start at once, IMMEDIATE makes the second wait, and its own run then
// finds everything there.
bool UploadHistory::createSchema()
{
    if (!exec("BEGIN IMMEDIATE;")) {
        return false;
    }
    const QByteArray versionStatement = "PRAGMA user_version=" + QByteArray::number(kSchemaVersion) + ";";
    if (!exec(kSchema) || !exec(versionStatement.constData()) || !exec("COMMIT;")) {
        exec("ROLLBACK;");
        return false;
    }
    return true;
}

// The two statements of one transaction, prepared once for all its records, and the last icon
// written. It must not outlive the transaction: after a rollback, lastIconKey could name an icon
// that is no longer stored.
struct UploadHistory::Inserter
{
    Statement icon;
    Statement upload;
    QByteArray lastIcon;
    QString lastIconKey;
};

std::unique_ptr<UploadHistory::Inserter> UploadHistory::inserter() const
{
    auto statements = std::make_unique<Inserter>();
    // OR IGNORE leaves an icon that is already stored as it is and still counts as success.
    statements->icon = prepare(m_db, "INSERT OR IGNORE INTO icons (key, png) VALUES (?1, ?2);");
    statements->upload = prepare(m_db,
        "INSERT INTO uploads (account, uploaded_at, app_name, identifier, version, build, platform, file_path, "
        "file_name, file_size, sha256, page_url, short_link, install_type, description, duration_ms, retries, "
        "outcome, message, icon_key, search_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
        "?15, ?16, ?17, ?18, ?19, ?20, ?21);");
    if (!statements->icon || !statements->upload) {
        return nullptr;
    }
    return statements;
}

// Writes the icon, then the row that refers to it, inside the caller's transaction. On false, the
// caller must roll back, since the icon may already be written. A null id means that the caller
// does not want it.
bool UploadHistory::insert(Inserter& statements, const UploadRecord& r, qint64* id)
{
    QString iconKey;
    if (!r.icon.isEmpty()) {
        // For records with icons A, A, B, the first A and B are hashed and written, while the
        // second A reuses the key.
        if (r.icon == statements.lastIcon) {
            iconKey = statements.lastIconKey;
        } else {
            // The key is the hash of the PNG bytes, so equal pictures get equal keys and share one
            // row.
            iconKey = QString::fromLatin1(QCryptographicHash::hash(r.icon, QCryptographicHash::Sha256).toHex());
            sqlite3_stmt* icon = statements.icon.get();
            sqlite3_reset(icon);
            bindText(icon, 1, iconKey);
            bindBlob(icon, 2, r.icon);
            if (sqlite3_step(icon) != SQLITE_DONE) {
                return false;
            }
            statements.lastIcon = r.icon;
            statements.lastIconKey = iconKey;
        }
    }
    sqlite3_stmt* s = statements.upload.get();
    // SQLite refuses to bind to a statement that has been stepped and not reset. A reset keeps the
    // old values, so each parameter is bound again below.
    sqlite3_reset(s);
    // A record without a valid time is stored under the present time, which places it among the
    // newest.
    const QDateTime time = r.uploadedAt.isValid() ? r.uploadedAt : QDateTime::currentDateTimeUtc();
    // Counts from 1 to 21 in the order of the column list in inserter(). A new column must go into
    // both at the same place.
    int c = 1;
    bindText(s, c++, r.account);
    sqlite3_bind_int64(s, c++, time.toMSecsSinceEpoch());
    for (const QString* text :
        { &r.appName, &r.identifier, &r.version, &r.build, &r.platform, &r.filePath, &r.fileName }) {
        bindText(s, c++, *text);
    }
    sqlite3_bind_int64(s, c++, r.fileSize);
    bindText(s, c++, QString::fromLatin1(r.sha256));
    bindText(s, c++, r.pageUrl);
    bindText(s, c++, r.shortLink);
    sqlite3_bind_int(s, c++, r.installType);
    bindText(s, c++, r.description);
    sqlite3_bind_int64(s, c++, r.durationMs);
    sqlite3_bind_int(s, c++, r.retries);
    sqlite3_bind_int(s, c++, int(r.outcome));
    bindText(s, c++, r.message);
    bindText(s, c++, iconKey);
    bindText(s, c++, searchKey(r));
    if (sqlite3_step(s) != SQLITE_DONE) {
        return false;
    }
    if (id) {
        *id = sqlite3_last_insert_rowid(m_db);
    }
    return true;
}

qint64 UploadHistory::add(const UploadRecord& record)
{
    if (m_readOnly) {
        return 0;
    }
    // Earlier records first, so that the history keeps the order of the uploads.
    if (hasPending()) {
        takePending();
    }
    // Asked again because takePending() may have stopped early. If older records still wait, this
    // one is not inserted directly but joins them.
    const qint64 id = hasPending() ? 0 : insertNow(record);
    if (id == 0) {
        // Busy past the wait, or not to be opened now: kept aside, and written as soon as it can be.
        if (PendingUploads(m_path).keep(record)) {
            qCWarning(lcHistory).noquote() << "The history cannot take the upload now (busy or unreadable); it is kept "
                                              "beside it and added once it can:"
                                           << m_path;
            m_pendingTimer.start();
        } else {
            qCWarning(lcHistory).noquote() << "The upload could not be kept for the history:" << m_path;
        }
        return 0;
    }
    emit added(id);
    return id;
}

// Returns 0 on failure, a value that SQLite does not give as an automatic id. IMMEDIATE takes the
// write lock at the start, so a busy file is noticed here, after the busy timeout, before anything
// is written.
qint64 UploadHistory::insertNow(const UploadRecord& record)
{
    if (!m_db) {
        return 0;
    }
    qint64 id = 0;
    if (!exec("BEGIN IMMEDIATE;")) {
        return 0;
    }
    const auto statements = inserter();
    if (!statements || !insert(*statements, record, &id) || !exec("COMMIT;")) {
        fail(QStringLiteral("Cannot add to the history:"));
        exec("ROLLBACK;");
        return 0;
    }
    return id;
}

// Unlike add(), this neither keeps records aside on failure nor looks at those that wait. An empty
// list commits an empty transaction and returns true.
bool UploadHistory::addAll(const QList<UploadRecord>& records)
{
    if (!m_db || m_readOnly || !exec("BEGIN IMMEDIATE;")) {
        return false;
    }
    const auto statements = inserter();
    for (const UploadRecord& record : records) {
        if (!statements || !insert(*statements, record, nullptr)) {
            fail(QStringLiteral("Cannot add to the history:"));
            exec("ROLLBACK;");
            return false;
        }
    }
    if (!exec("COMMIT;")) {
        exec("ROLLBACK;");
        return false;
    }
    // One signal with id 0 stands for the whole batch, so a listener reloads once and not for each
    // record.
    emit added(0);
    return true;
}

// Conditions are added as the query needs them, but each value has a fixed parameter number, so
// leaving one out does not shift the others. The caller owns the listing; it is null for a closed
// history, a limit of 0 or less, or a refused statement.
std::unique_ptr<UploadHistory::Rows> UploadHistory::rows(const Query& query, bool icons) const
{
    if (!m_db || query.limit <= 0) {
        return nullptr;
    }
    QByteArray sql = "SELECT " + columns(icons)
        + (icons ? " FROM uploads u LEFT JOIN icons i ON i.key = u.icon_key" : " FROM uploads u")
        + " WHERE u.account = ?1";
    if (!query.identifier.isEmpty()) {
        sql += " AND u.identifier = ?2";
    }
    if (!query.search.isEmpty()) {
        sql += " AND instr(u.search_key, ?3) > 0"; // a plain substring: the text's own % and _ mean nothing
    }
    if (query.afterId > 0) {
        // Compares time first and id on equal times, matching the sort order. After a row with
        // time 1000 and id 7, the pair (1000, 6) follows and (1000, 8) does not. New uploads at
        // the top do not shift the next page.
        sql += " AND (u.uploaded_at, u.id) < (?4, ?5)";
    }
    sql += " ORDER BY u.uploaded_at DESC, u.id DESC LIMIT ?6;";
    Statement s = prepare(m_db, sql);
    if (!s) {
        return nullptr;
    }
    bindText(s.get(), 1, query.account);
    if (!query.identifier.isEmpty()) {
        bindText(s.get(), 2, query.identifier);
    }
    if (!query.search.isEmpty()) {
        // Lowercased the same way as searchKey(), since instr() compares exactly.
        bindText(s.get(), 3, QString(query.search).remove(QChar(kSearchSeparator)).toLower());
    }
    if (query.afterId > 0) {
        sqlite3_bind_int64(s.get(), 4, query.afterTime.toMSecsSinceEpoch());
        sqlite3_bind_int64(s.get(), 5, query.afterId);
    }
    sqlite3_bind_int(s.get(), 6, query.limit);
    // The constructor is private to Rows and its friend, so make_unique cannot call it. The
    // statement passes from Statement to Rows, whose destructor finalizes it.
    std::unique_ptr<Rows> rows(new Rows);
    rows->m_statement = s.release();
    rows->m_history = this;
    return rows;
}

UploadHistory::ReadTransaction::ReadTransaction(const UploadHistory& history)
    : m_history(history)
    , m_open(history.m_db && history.exec("BEGIN;"))
{
}

UploadHistory::ReadTransaction::~ReadTransaction()
{
    if (m_open) {
        m_history.exec("COMMIT;");
    }
}

UploadHistory::Rows::~Rows()
{
    sqlite3_finalize(m_statement);
}

// A failure is logged once and holds until rewind(). Callers should stop at the first false:
// SQLite restarts a finished statement when it is stepped again.
bool UploadHistory::Rows::next()
{
    if (m_failed) {
        return false;
    }
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc != SQLITE_DONE) {
        m_failed = true;
        m_history->fail(QStringLiteral("Cannot read the history:"));
    }
    return false;
}

void UploadHistory::Rows::rewind()
{
    // A reset keeps the bound values, so the same query runs again. Outside a ReadTransaction it
    // may see rows added since.
    sqlite3_reset(m_statement);
    m_failed = false;
}

qint64 UploadHistory::Rows::integer(Field field) const
{
    // The enum counts from 0 in column order, so its value is the column number: FileSize is 10.
    return sqlite3_column_int64(m_statement, int(field));
}

QByteArrayView UploadHistory::Rows::text(Field field) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, int(field)));
    return text ? QByteArrayView(text, sqlite3_column_bytes(m_statement, int(field))) : QByteArrayView();
}

UploadRecord UploadHistory::Rows::record() const
{
    return readRecord(m_statement);
}

// Reads with icons and holds all rows in memory. An error midway gives the records read so far,
// and a query that cannot be prepared gives an empty list.
QList<UploadRecord> UploadHistory::list(const Query& query) const
{
    QList<UploadRecord> records;
    const std::unique_ptr<Rows> listing = rows(query, true);
    while (listing && listing->next()) {
        records.append(listing->record());
    }
    return records;
}

// The id alone is unique; the account is tested too, so that an id of another account finds
// nothing.
std::optional<UploadRecord> UploadHistory::find(const QString& account, qint64 id) const
{
    Statement s = prepare(m_db,
        "SELECT " + columns(true)
            + " FROM uploads u LEFT JOIN icons i ON i.key = u.icon_key WHERE u.account = ?1 AND u.id = ?2;");
    if (!s) {
        return std::nullopt;
    }
    bindText(s.get(), 1, account);
    sqlite3_bind_int64(s.get(), 2, id);
    if (sqlite3_step(s.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return readRecord(s.get());
}

QByteArray UploadHistory::smallIcon(const QString& iconPath, int side)
{
    if (iconPath.isEmpty() || !QFileInfo(iconPath).isFile()) {
        return {};
    }
    QImageReader reader(iconPath);
    // A huge picture is not decoded whole just to be shrunk to a thumbnail.
    const QSize size = reader.size();
    // With a side of 64, a picture of 1024 by 512 is read as 64 by 32. Smaller pictures are not
    // enlarged.
    if (size.isValid() && (size.width() > side || size.height() > side)) {
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // Needed when the reader could not tell the size beforehand and so decoded the picture in
    // full.
    if (image.width() > side || image.height() > side) {
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}
