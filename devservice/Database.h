// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace devservice {

/** One prepared statement; values are always bound, never spliced into the SQL. */
class Statement
{
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& value);
    Statement& bind(int index, std::int64_t value);
    Statement& bindBlob(int index, const std::string& bytes);
    /** One step: true while a row is there. */
    bool step();
    /** Runs to the end; false on an error (a constraint, for example). */
    bool run();
    std::string text(int column) const;
    std::int64_t integer(int column) const;
    bool ok() const { return m_ok; }

private:
    sqlite3_stmt* m_statement = nullptr;
    bool m_ok = true;
};

/** The stand-in's SQLite file; one connection, used under its lock. */
class Database
{
public:
    ~Database();
    bool open(const std::string& path, std::string* error);
    sqlite3* handle() const { return m_db; }
    std::mutex& lock() { return m_lock; }
    /** One statement without values (BEGIN, COMMIT, ...); false when SQLite refuses it. */
    bool exec(const char* sql);
    /** A fault for tests: every commit is refused (as on a full disk) while @p path exists. */
    void failCommitsWhileExists(const std::string& path);

private:
    sqlite3* m_db = nullptr;
    std::mutex m_lock;
    std::string m_commitFault;
};

} // namespace devservice
