// SPDX-License-Identifier: GPL-3.0-or-later
#include "Service.h"

#include "Apps.h"
#include "ConnectionWatch.h"
#include "Desktop.h"
#include "Pages.h"
#include "ServiceCore.h"
#include "UploadEndpoint.h"
#include "Users.h"

#include <cstdio>
#include <filesystem>
#include <httplib.h>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace devservice {
namespace {
    constexpr unsigned long kMaxRequestBytes = 16ul << 20; // API requests other than the upload

    /** A request other than the upload whose body would be too large to read whole. */
    bool oversizedApiRequest(const httplib::Request& req)
    {
        if (req.path == "/apiv1/app/upload") {
            return false;
        }
        if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
            return true;
        }
        const std::string length = req.get_header_value("Content-Length");
        return !length.empty()
            && (length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos
                || std::stoul(length) > kMaxRequestBytes);
    }
    /** Mode 0700 for @p dir and every folder in it, 0600 for every other entry. */
    bool makePrivate(const std::string& dir, std::string* error)
    {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_symlink(ec)) {
                continue;
            }
            const bool folder = it->is_directory(ec);
            fs::permissions(it->path(), folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                fs::perm_options::replace, ec);
            if (ec) {
                break;
            }
        }
        if (ec) {
            *error = "cannot make " + dir + " private: " + ec.message();
            return false;
        }
        return true;
    }
} // namespace

bool Service::open(std::string* error)
{
    std::error_code ec;
    fs::create_directories(fs::path(m_options.dataDir) / "uploads", ec);
    fs::create_directories(fs::path(m_options.dataDir) / "builds", ec);
    if (ec) {
        *error = "cannot make " + m_options.dataDir + ": " + ec.message();
        return false;
    }
    // Partial files of an earlier run that was killed.
    for (const auto& entry : fs::directory_iterator(fs::path(m_options.dataDir) / "uploads", ec)) {
        fs::remove(entry.path(), ec);
    }
    // New files are private by the process's umask; these are what an earlier run left.
    if (!makePrivate(m_options.dataDir, error)) {
        return false;
    }
    if (!m_db.open((fs::path(m_options.dataDir) / "service.sqlite").string(), error)) {
        return false;
    }
    if (!repair(error)) {
        return false;
    }
    // For tests of a full disk: every commit fails while this file exists.
    if (const char* fault = std::getenv("ZEPH_DEVSERVICE_COMMIT_FAULT"); fault && *fault) {
        m_db.failCommitsWhileExists(fault);
    }
    // For tests of a crash while a build is published: the process is killed at this step.
    if (const char* step = std::getenv("ZEPH_DEVSERVICE_CRASH_AT"); step && *step) {
        m_options.crashAt = step;
    }
    return true;
}

bool Service::repair(std::string* error)
{
    const fs::path builds = fs::path(m_options.dataDir) / "builds";
    std::set<std::string> named;
    std::vector<std::pair<std::string, std::string>> lost; // build key, file
    {
        Statement st(m_db.handle(), "SELECT build_key, file, icon FROM builds");
        while (st.step()) {
            std::error_code ec;
            if (!fs::is_regular_file(st.text(1), ec)) {
                lost.emplace_back(st.text(0), st.text(1));
                continue;
            }
            named.insert(fs::path(st.text(1)).filename().string());
            if (!st.text(2).empty()) {
                named.insert(fs::path(st.text(2)).filename().string());
            }
        }
        if (!st.ok()) {
            *error = "cannot read the builds of " + m_options.dataDir;
            return false;
        }
    }
    // Files are put in place before their rows: a build without its file was damaged from
    // outside, and so was an app left without builds.
    bool repaired = m_db.exec("BEGIN IMMEDIATE");
    for (const auto& [buildKey, file] : lost) {
        Statement st(m_db.handle(), "DELETE FROM builds WHERE build_key = ?1");
        repaired = repaired && st.bind(1, buildKey).run();
        std::fprintf(stderr, "zeph-devservice: repaired: build %s removed, its file %s is missing\n", buildKey.c_str(),
            file.c_str());
    }
    {
        Statement st(m_db.handle(), "SELECT shortcut FROM apps WHERE app_key NOT IN (SELECT app_key FROM builds)");
        while (st.step()) {
            std::fprintf(
                stderr, "zeph-devservice: repaired: app %s removed, it has no build left\n", st.text(0).c_str());
        }
        repaired = repaired && st.ok();
        Statement remove(m_db.handle(), "DELETE FROM apps WHERE app_key NOT IN (SELECT app_key FROM builds)");
        repaired = repaired && remove.run();
    }
    {
        // An icon whose file is gone: the page shows none.
        Statement st(m_db.handle(), "SELECT build_key, icon FROM builds WHERE icon != ''");
        std::vector<std::string> iconless;
        while (st.step()) {
            std::error_code ec;
            if (!fs::is_regular_file(st.text(1), ec)) {
                iconless.push_back(st.text(0));
            }
        }
        repaired = repaired && st.ok();
        for (const std::string& buildKey : iconless) {
            Statement clear(m_db.handle(), "UPDATE builds SET icon = '' WHERE build_key = ?1");
            repaired = repaired && clear.bind(1, buildKey).run();
            std::fprintf(
                stderr, "zeph-devservice: repaired: build %s shows no icon, its file is missing\n", buildKey.c_str());
        }
    }
    if (!repaired || !m_db.exec("COMMIT")) {
        m_db.exec("ROLLBACK");
        *error = "cannot repair the builds of " + m_options.dataDir;
        return false;
    }
    // Files that no build names: left by a crash before their rows were committed.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(builds, ec)) {
        const std::string name = entry.path().filename().string();
        if (!named.count(name)) {
            std::error_code removed;
            fs::remove_all(entry.path(), removed);
            std::fprintf(
                stderr, "zeph-devservice: repaired: file %s removed, no build names it\n", entry.path().c_str());
        }
    }
    if (ec) {
        *error = "cannot read " + builds.string() + ": " + ec.message();
        return false;
    }
    return true;
}

/** The resources of the stand-in and the API routes they add, shared by the server's handlers. */
struct Service::Impl
{
    Impl(const Options& options, Database& db)
        : core(options, db)
        , routes(core)
        , users(core)
        , apps(core)
        , desktop(core)
        , uploads(core)
        , pages(core)
    {
        users.addRoutes(routes);
        apps.addRoutes(routes);
        desktop.addRoutes(routes);
    }

    ServiceCore core;
    ApiRoutes routes;
    Users users;
    Apps apps;
    Desktop desktop;
    UploadEndpoint uploads;
    Pages pages;
};

Service::Service(Options options)
    : m_options(std::move(options))
{
}

Service::~Service() = default;

bool Service::seedUser(
    const std::string& email, const std::string& password, const std::string& name, std::string* error)
{
    Impl& impl = resources();
    std::lock_guard lock(m_db.lock());
    if (impl.core.userBy("email", email)) {
        return true;
    }
    if (const auto failure = impl.users.registerUser(email, name, password, nullptr)) {
        *error = failure->message;
        return false;
    }
    return true;
}

Service::Impl& Service::resources()
{
    if (!m_impl) {
        m_impl = std::make_unique<Impl>(m_options, m_db);
    }
    return *m_impl;
}

void Service::install(httplib::Server& server)
{
    Impl* impl = &resources();
    // Only the upload endpoint streams its body; every other body is read whole, so it is kept small.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        ConnectionWatch::headRead();
        if (!oversizedApiRequest(req)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        sendJson(res, 413, envelope(kBadParameter, "请求内容过大"));
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Refuses a request on its headers alone, before the body is sent.
    server.set_expect_100_continue_handler([impl](const httplib::Request& req, httplib::Response& res) {
        ConnectionWatch::headRead();
        std::optional<Failure> failure;
        if (req.path == "/apiv1/app/upload") {
            failure = impl->uploads.checkHeaders(req);
        } else if (oversizedApiRequest(req)) {
            failure = Failure { 413, kBadParameter, "请求内容过大" };
        }
        if (!failure) {
            return 100;
        }
        sendJson(res, failure->status, envelope(failure->code, failure->message));
        res.set_header("Connection", "close");
        return failure->status;
    });
    // A request that the library refuses itself (a body cut short or over its length, a head
    // too large) is answered with a message too.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty() || res.content_provider_
                || (res.status != 400 && res.status != 413 && res.status != 414 && res.status != 431)) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            const bool tooLarge = res.status != 400;
            const std::string message = tooLarge ? "请求内容过大" : "请求内容不完整或格式错误";
            if (req.path.rfind("/apiv1/", 0) == 0) {
                sendJson(res, res.status, envelope(tooLarge ? kBadParameter : kUploadMalformed, message));
            } else {
                res.set_content(page(message, "<h1>" + html(message) + "</h1>"), "text/html; charset=utf-8");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.Post("/apiv1/app/upload",
        [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            impl->uploads.upload(req, res, reader);
        });
    const auto api = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->routes.dispatch(req.matches[1], paramsOf(req), res);
    };
    server.Post(R"(/apiv1/(.+))", api);
    server.Get(R"(/apiv1/(.+))", api);
    impl->pages.install(server);
}

} // namespace devservice
