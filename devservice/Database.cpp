// SPDX-License-Identifier: GPL-3.0-or-later
#include "Database.h"

#include <unistd.h>

namespace devservice {

// Wraps SQLite in a statement that cleans up after itself and a connection that creates its tables
// on opening. The first failure in preparing or binding sticks in the statement, so calls can be
// chained unchecked and step or run reports it at the end. Statements borrow the connection and
// must be gone before the Database is destroyed.
Statement::Statement(sqlite3* db, const char* sql)
{
    m_ok = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) == SQLITE_OK;
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

Statement& Statement::bind(int index, const std::string& value)
{
    // After an earlier failure nothing more is bound. SQLITE_TRANSIENT makes SQLite copy the
    // bytes, so a temporary may be passed. Indexes start at 1, matching ?1 in the SQL.
    m_ok = m_ok
        && sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT)
            == SQLITE_OK;
    return *this;
}

Statement& Statement::bindBlob(int index, const std::string& bytes)
{
    m_ok = m_ok
        && sqlite3_bind_blob(m_statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT)
            == SQLITE_OK;
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    m_ok = m_ok && sqlite3_bind_int64(m_statement, index, value) == SQLITE_OK;
    return *this;
}

// False means either the end of the rows or an error; ok() tells them apart afterwards.
bool Statement::step()
{
    if (!m_ok) {
        return false;
    }
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
        return true;
    }
    m_ok = rc == SQLITE_DONE;
    return false;
}

// Any rows are passed over; what counts is whether the last step ended in SQLITE_DONE.
bool Statement::run()
{
    while (step()) { }
    return m_ok;
}

// Columns count from 0, unlike bind indexes. NULL and empty values both give an empty string.
std::string Statement::text(int column) const
{
    // Also for blobs: the bytes as they are.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    // The length is asked for after the data pointer, the order SQLite advises, and keeps zero
    // bytes inside a value.
    return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_statement, column))) : std::string();
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

bool Database::exec(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void Database::failCommitsWhileExists(const std::string& path)
{
    // The hook keeps a pointer to this member, not to the argument, so the path stays valid for
    // later commits. A new call replaces the path.
    m_commitFault = path;
    // A non-zero result makes SQLite turn the commit into a rollback.
    sqlite3_commit_hook(
        m_db, [](void* fault) { return access(static_cast<std::string*>(fault)->c_str(), F_OK) == 0 ? 1 : 0; },
        &m_commitFault);
}

Database::~Database()
{
    sqlite3_close(m_db);
}

// Call this before anything else uses the handle. After a failed open the handle may still exist:
// the message is read from it and the destructor closes it.
bool Database::open(const std::string& path, std::string* error)
{
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
        *error = sqlite3_errmsg(m_db);
        return false;
    }
    // Runs on every start: IF NOT EXISTS keeps existing tables as they are, so a column added here
    // does not reach an old file. NOCASE makes "Abc" and "abc" the same email or shortcut for the
    // UNIQUE rule.
    const char* schema = R"(
        PRAGMA journal_mode = WAL;
        CREATE TABLE IF NOT EXISTS users (
            uid TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT NOT NULL,
            salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL,
            api_key TEXT NOT NULL UNIQUE, token TEXT NOT NULL, created INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS password_resets (
            id INTEGER PRIMARY KEY, uid TEXT NOT NULL, email TEXT NOT NULL, created INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS launches (
            id INTEGER PRIMARY KEY, kind TEXT NOT NULL, uid TEXT NOT NULL, type TEXT NOT NULL,
            created INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS prepares (
            id INTEGER PRIMARY KEY, uid TEXT NOT NULL, package_name TEXT NOT NULL, type TEXT NOT NULL,
            shortcut TEXT NOT NULL, created INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS apps (
            app_key TEXT PRIMARY KEY, uid TEXT NOT NULL, package_name TEXT NOT NULL, type TEXT NOT NULL,
            shortcut TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT NOT NULL, password TEXT NOT NULL,
            install_type INTEGER NOT NULL, description TEXT NOT NULL, publish_range TEXT NOT NULL,
            created INTEGER NOT NULL, updated INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS builds (
            build_key TEXT PRIMARY KEY, app_key TEXT NOT NULL, file TEXT NOT NULL, file_name TEXT NOT NULL,
            content_type TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, fields TEXT NOT NULL,
            version TEXT NOT NULL, build TEXT NOT NULL, icon TEXT NOT NULL, created INTEGER NOT NULL);
    )";
    char* message = nullptr;
    if (sqlite3_exec(m_db, schema, nullptr, nullptr, &message) != SQLITE_OK) {
        *error = message ? message : "schema";
        // SQLite allocated the message, so it is freed with SQLite's own function after being
        // copied.
        sqlite3_free(message);
        return false;
    }
    // A statement that meets another connection's lock retries for up to 5 s before it fails as
    // busy.
    sqlite3_busy_timeout(m_db, 5000);
    return true;
}

} // namespace devservice
