// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/CurlLibrary.h"

#include <QLibrary>
#include <QThreadPool>
#include <mutex>

namespace {
// Opens libcurl at run time and fills a table of function pointers, so that the program can call
// it without being linked to it. load() opens the library, looks up each function through
// resolve(), which notes only the first missing symbol, and runs the global set-up; a table is
// handed out only when all of that worked. standard() does this once and keeps the outcome, a
// failure included, for later callers. loadSoon() makes the same call on a pool thread, and a
// caller that comes in the meantime waits for that one load to end.
template <typename Function>
void resolve(QLibrary& file, const char* symbol, Function& into, QString* missing)
{
    into = reinterpret_cast<Function>(file.resolve(symbol));
    if (!into && missing->isEmpty()) {
        *missing = QString::fromLatin1(symbol);
    }
}
} // namespace

std::unique_ptr<CurlLibrary> CurlLibrary::load(const QString& name, int version, QString* error)
{
    // With no error string given, the reason goes to a local one, so the code below can write it
    // without testing for null.
    QString ignored;
    QString& reason = error ? *error : ignored;
    reason.clear();
    // Never unloaded: handles and callbacks of the library live until the program ends.
    QLibrary file(name, version);
    file.setLoadHints(QLibrary::PreventUnloadHint);
    if (!file.load()) {
        reason = file.errorString();
        return nullptr;
    }
    auto library = std::make_unique<CurlLibrary>();
    QString missing;
    resolve(file, "curl_easy_init", library->easy_init, &missing);
    resolve(file, "curl_easy_setopt", library->easy_setopt, &missing);
    resolve(file, "curl_easy_getinfo", library->easy_getinfo, &missing);
    resolve(file, "curl_easy_cleanup", library->easy_cleanup, &missing);
    resolve(file, "curl_easy_strerror", library->easy_strerror, &missing);
    resolve(file, "curl_multi_init", library->multi_init, &missing);
    resolve(file, "curl_multi_add_handle", library->multi_add_handle, &missing);
    resolve(file, "curl_multi_remove_handle", library->multi_remove_handle, &missing);
    resolve(file, "curl_multi_perform", library->multi_perform, &missing);
    resolve(file, "curl_multi_poll", library->multi_poll, &missing);
    resolve(file, "curl_multi_wakeup", library->multi_wakeup, &missing);
    resolve(file, "curl_multi_info_read", library->multi_info_read, &missing);
    resolve(file, "curl_multi_cleanup", library->multi_cleanup, &missing);
    resolve(file, "curl_mime_init", library->mime_init, &missing);
    resolve(file, "curl_mime_addpart", library->mime_addpart, &missing);
    resolve(file, "curl_mime_name", library->mime_name, &missing);
    resolve(file, "curl_mime_data", library->mime_data, &missing);
    resolve(file, "curl_mime_data_cb", library->mime_data_cb, &missing);
    resolve(file, "curl_mime_filename", library->mime_filename, &missing);
    resolve(file, "curl_mime_type", library->mime_type, &missing);
    resolve(file, "curl_mime_free", library->mime_free, &missing);
    using GlobalInit = decltype(&curl_global_init);
    // Kept in a local, not in the table, because the set-up is called only here.
    GlobalInit globalInit = nullptr;
    resolve(file, "curl_global_init", globalInit, &missing);
    // Has to come before the first call through a pointer: a symbol that was not found leaves its
    // pointer null, globalInit included.
    if (!missing.isEmpty()) {
        reason = QStringLiteral("%1 has no %2 (too old a libcurl)").arg(file.fileName(), missing);
        return nullptr;
    }
    // With other threads running: safe with the libcurl of these systems (7.84 and later).
    if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        reason = QStringLiteral("curl_global_init failed: %1").arg(QString::fromUtf8(library->easy_strerror(code)));
        return nullptr;
    }
    return library;
}

const CurlLibrary* CurlLibrary::standard(QString* error)
{
    // All three are static, so the lambda reaches them without a capture. call_once also makes its
    // writes visible to the threads that waited, so reading the reason and the table afterwards
    // needs no lock.
    static std::once_flag once;
    static std::unique_ptr<CurlLibrary> library;
    static QString reason;
    // libcurl.so.4 (libcurl.4.dylib): the library's interface version since libcurl 7.16.
    std::call_once(once, [] { library = load(QStringLiteral("curl"), 4, &reason); });
    if (error) {
        *error = reason;
    }
    // The static pointer keeps ownership: callers share this table and must not delete it.
    return library.get();
}

void CurlLibrary::loadSoon()
{
    // This flag limits the queueing, the one in standard() the loading. If standard() has already
    // finished, the queued task finds the work done and returns.
    static std::once_flag asked;
    std::call_once(asked, [] { QThreadPool::globalInstance()->start([] { standard(); }); });
}
