// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <curl/curl.h>
#include <memory>

/**
 * libcurl, loaded when the first upload needs it rather than with the program: libcurl and the
 * two dozen libraries it brings (TLS, HTTP/2, Kerberos, LDAP, ...) cost a start that shows no
 * upload yet several milliseconds. Only the functions the uploader calls are looked up; the
 * library is set up (curl_global_init) once, as it is loaded.
 */
struct CurlLibrary
{
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_mime_init) mime_init = nullptr;
    decltype(&curl_mime_addpart) mime_addpart = nullptr;
    decltype(&curl_mime_name) mime_name = nullptr;
    decltype(&curl_mime_data) mime_data = nullptr;
    decltype(&curl_mime_data_cb) mime_data_cb = nullptr;
    decltype(&curl_mime_filename) mime_filename = nullptr;
    decltype(&curl_mime_type) mime_type = nullptr;
    decltype(&curl_mime_free) mime_free = nullptr;

    /**
     * The system's libcurl (of the interface the program was built with), loaded and set up
     * on the first call, from any thread; nullptr when it cannot be, with the reason in @p error
     * (the same on every later call).
     */
    static const CurlLibrary* standard(QString* error = nullptr);

    /**
     * Begins loading standard() on a worker thread, once: an upload that is being prepared (its
     * package read, the service asked) then finds the library loaded, and the window's thread
     * does not wait for it.
     */
    static void loadSoon();

    /**
     * Loads @p name (a file name, or a library name such as "curl" with @p version) and sets it
     * up; nullptr with the reason in @p error when that fails. The library stays loaded.
     */
    static std::unique_ptr<CurlLibrary> load(const QString& name, int version, QString* error);
};
