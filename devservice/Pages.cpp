// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pages.h"

#include <cstdio>
#include <filesystem>
#include <httplib.h>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace devservice {
namespace {
    // Install types: 1 anyone with the link, 2 with the install password, 3 only the owner.
    constexpr std::int64_t kPasswordInstall = 2;
    // An app of this type is answered with 404 to others, just like an unknown short link. Types
    // other than 2 and 3 are served without a check.
    constexpr std::int64_t kOwnerOnly = 3;
} // namespace

// Only a reference is kept, so the core must outlive this object.
Pages::Pages(ServiceCore& core)
    : m_core(core)
{
}

// The routes capture this, so the object must live as long as the server handles requests. httplib
// tries handlers in the order they were added: /help also fits the short-link pattern and has to
// come before it.
void Pages::install(httplib::Server& server)
{
    server.Get("/help", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("帮助",
                            "<h1>帮助</h1><p>登录后把 .ipa、.apk 或 Xcode 归档拖到窗口里，"
                            "填写发布设置并上传；测试人员在应用的短链接页面安装。</p>"),
            "text/html; charset=utf-8");
    });
    server.Get("/about/termofservice", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("服务条款",
                            "<h1>服务条款</h1><p>这是本地开发用的替身服务，"
                            "数据只保存在本机，可随时删除。</p>"),
            "text/html; charset=utf-8");
    });
    server.Get(R"(/([A-Za-z0-9_-]+)/icon\.png)",
        [this](const httplib::Request& req, httplib::Response& res) { appFile(req, res, true); });
    server.Get(R"(/([A-Za-z0-9_-]+)/download)",
        [this](const httplib::Request& req, httplib::Response& res) { appFile(req, res, false); });
    server.Get(
        R"(/([A-Za-z0-9_-]+))", [this](const httplib::Request& req, httplib::Response& res) { appPage(req, res); });
    // The password form posts back to the page's own address, so both methods share one handler.
    server.Post(
        R"(/([A-Za-z0-9_-]+))", [this](const httplib::Request& req, httplib::Response& res) { appPage(req, res); });
}

bool Pages::ownerAsks(const App& app, const httplib::Request& req)
{
    const Params params = paramsOf(req);
    // A visitor without session parameters is turned away here, before any authentication is
    // tried.
    if (!params.count("_uId") && !params.count("_token")) {
        return false;
    }
    Failure failure {};
    const std::optional<Caller> caller = m_core.authenticate(params, Scope::UserKey, &failure);
    // A failed login counts as no session: the failure is dropped. A valid session of another user
    // gives false too.
    return caller && caller->user.uid == app.uid;
}

// Reads all it needs from the database under the lock, then builds the page from those copies with
// the lock released.
void Pages::appPage(const httplib::Request& req, httplib::Response& res)
{
    const std::string shortcut = req.matches[1];
    std::unique_lock lock(m_core.db.lock());
    // The flag is shared by all requests, so clearing it, the reads and copying it must stay
    // within one hold of the lock.
    m_core.storageFault = false;
    auto app = validShortcut(shortcut) ? m_core.appBy("shortcut = ?1", { shortcut }) : std::nullopt;
    const auto build = app ? m_core.latestBuild(app->appKey) : std::nullopt;
    // A private build is for its owner only; to anyone else it does not exist.
    const bool owner = app && app->installType == kOwnerOnly && ownerAsks(*app, req);
    if (app && app->installType == kOwnerOnly && !owner) {
        // Dropping the app leads to the same 404 as an unknown short link, so the answer does not
        // reveal that it exists.
        app.reset();
    }
    const bool fault = m_core.storageFault;
    lock.unlock();
    // Must come before the 404 test: a failed read can look like a missing app, and only the flag
    // tells them apart.
    if (fault) {
        res.status = 500;
        res.set_content(page("暂时无法打开", "<p>服务暂时无法读取数据，请稍后再试。</p>"), "text/html; charset=utf-8");
        return;
    }
    // An app without a build has nothing to show or download and counts as not found.
    if (!app || !build) {
        res.status = 404;
        res.set_content(
            page("找不到应用", "<h1>找不到应用</h1><p>没有应用使用这个短链接。</p>"), "text/html; charset=utf-8");
        return;
    }
    std::string body = "<h1>" + html(app->name) + "</h1>\n";
    // The owner's links carry a ticket of the owner: a browser has no session of its own.
    const std::string ownerTicket = owner ? "?ticket=" + m_core.ticket(build->buildKey, app->uid) : std::string();
    if (!build->icon.empty()) {
        body += "<p><img class=\"icon\" alt=\"icon\" src=\"/" + html(app->shortcut) + "/icon.png" + ownerTicket
            + "\"></p>\n";
    }
    body += "<dl><dt>版本</dt><dd id=\"version\">" + html(build->version.empty() ? "—" : build->version)
        + "</dd><dt>Build</dt><dd id=\"build\">" + html(build->build.empty() ? "—" : build->build)
        + "</dd><dt>平台</dt><dd>" + (app->type == "android" ? "Android" : "iOS")
        + "</dd><dt>安装方式</dt><dd id=\"installType\">" + std::to_string(app->installType) + "</dd>"
        + "<dt>大小</dt><dd>" + std::to_string(build->size) + " 字节</dd></dl>\n";
    if (!app->description.empty()) {
        body += "<p id=\"description\">" + html(app->description) + "</p>\n";
    }
    const bool needsPassword = app->installType == kPasswordInstall;
    // A GET of a password app always shows the form, and the right password unlocks only the
    // answer to that POST. The download link then carries a ticket in its place.
    const bool unlocked
        = !needsPassword || (req.method == "POST" && sameSecret(req.get_param_value("password"), app->password));
    if (unlocked) {
        std::string link = "/" + html(app->shortcut) + "/download";
        if (needsPassword) {
            // appFile() compares with a ticket made from the same arguments: the build key alone
            // here, the build key and owner's uid for an owner-only app. Change both places
            // together.
            link += "?ticket=" + m_core.ticket(build->buildKey);
        } else {
            link += ownerTicket;
        }
        body += "<p><a id=\"download\" href=\"" + link + "\">下载安装</a></p>\n";
    } else {
        // Only a POST has tried a password; a first visit by GET gets the form without the
        // message.
        if (req.method == "POST") {
            body += "<p id=\"wrongPassword\">密码错误</p>\n";
        }
        body += "<form method=\"post\" action=\"/" + html(app->shortcut)
            + "\"><label>安装密码 <input type=\"password\" name=\"password\"></label> "
              "<button type=\"submit\">确定</button></form>\n";
    }
    res.set_content(page(app->name, body), "text/html; charset=utf-8");
}

// Serves the icon or the package of the latest build. The checks go from storage fault (500) over
// hidden or missing (404) to a missing password ticket (403), so an owner-only app never answers
// 403.
void Pages::appFile(const httplib::Request& req, httplib::Response& res, bool icon)
{
    const std::string shortcut = req.matches[1];
    std::unique_lock lock(m_core.db.lock());
    m_core.storageFault = false;
    const auto app = validShortcut(shortcut) ? m_core.appBy("shortcut = ?1", { shortcut }) : std::nullopt;
    const auto build = app ? m_core.latestBuild(app->appKey) : std::nullopt;
    // Either the owner's ticket or the owner's session opens the file. The ticket is compared
    // first, and the session is looked up only when it does not match. This stays under the lock
    // because ownerAsks() needs it.
    const bool hidden = app && build && app->installType == kOwnerOnly
        && !sameSecret(req.get_param_value("ticket"), m_core.ticket(build->buildKey, app->uid))
        && !ownerAsks(*app, req);
    const bool fault = m_core.storageFault;
    lock.unlock();
    if (fault) {
        res.status = 500;
        return;
    }
    if (hidden) {
        res.status = 404;
        return;
    }
    if (!app || !build || (icon && build->icon.empty())) {
        res.status = 404;
        return;
    }
    // The icon needs no ticket here, since the page shows it above the password form.
    if (!icon && app->installType == 2 && !sameSecret(req.get_param_value("ticket"), m_core.ticket(build->buildKey))) {
        res.status = 403;
        res.set_content(page("需要密码", "<p>请先在应用页面输入安装密码。</p>"), "text/html; charset=utf-8");
        return;
    }
    const std::string path = icon ? build->icon : build->file;
    std::error_code ec;
    // The size is announced before the content is sent; a file that is gone from disk ends as 404
    // here.
    const auto size = fs::file_size(path, ec);
    if (ec) {
        res.status = 404;
        return;
    }
    if (!icon) {
        res.set_header("Content-Disposition", "attachment; filename=\"" + build->fileName + "\"");
    }
    // The provider below is stored in a copyable std::function, so the file is shared and closes
    // when the last copy goes. The deleter tests for null because shared_ptr calls it even when
    // fopen failed.
    auto file = std::shared_ptr<FILE>(std::fopen(path.c_str(), "rb"), [](FILE* f) {
        if (f) {
            std::fclose(f);
        }
    });
    if (!file) {
        res.status = 404;
        return;
    }
    // httplib calls the provider again with a new offset until the announced size is sent, also
    // for a range request.
    res.set_content_provider(static_cast<size_t>(size), icon ? "image/png" : build->contentType,
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
            // One call sends at most 256 KiB: a file of 1000000 bytes takes three full blocks of
            // 262144 and a last one of 213568.
            std::vector<char> buffer(std::min<size_t>(length, 1u << 18));
            if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
                return false;
            }
            const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
            // Zero bytes mean a read error or a file that has become shorter. Returning false then
            // breaks off the response, where true would let the library ask for the same offset
            // again.
            return n > 0 && sink.write(buffer.data(), n);
        });
}

} // namespace devservice
