// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps.h"

#include <httplib.h>
#include <openssl/rand.h>

namespace devservice {
namespace {
    // The alphabet has exactly 32 characters and 256 is a multiple of 32, so the remainder favours
    // none of them: byte 200 gives index 8, the letter i. Changing its length means changing the
    // 32 as well. The letters l and o and the digits 0 and 1 are left out because they are easily
    // confused. Six characters give 32^6, about a billion, shortcuts.
    std::string randomShortcut()
    {
        static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
        unsigned char bytes[6];
        RAND_bytes(bytes, sizeof bytes);
        std::string text;
        for (unsigned char byte : bytes) {
            text += alphabet[byte % 32];
        }
        return text;
    }
} // namespace

Apps::Apps(ServiceCore& core)
    : m_core(core)
{
}

// The handlers capture this, so the Apps object has to outlive the routes that hold them.
void Apps::addRoutes(ApiRoutes& routes)
{
    routes.add("app/uploadPrepare", Scope::UserKey,
        [this](const Caller& caller, const Params& params, httplib::Response& res) {
            uploadPrepare(caller, params, res);
        });
    routes.add("app/getAppKeyByShortcut", Scope::UserKey,
        [this](const Caller&, const Params& params, httplib::Response& res) { appKeyByShortcut(params, res); });
}

bool Apps::shortcutInUse(const std::string& shortcut)
{
    return m_core.appBy("shortcut = ?1", { shortcut }).has_value();
}

void Apps::uploadPrepare(const Caller& caller, const Params& params, httplib::Response& res)
{
    const std::string packageName = get(params, "packageName");
    const std::string type = get(params, "type");
    if (packageName.empty() || (type != "ios" && type != "android")) {
        ServiceCore::fail(res, { 400, kBadParameter, "缺少包名或平台类型" });
        return;
    }
    // The uKey parameter has to name the same user that the route resolved as the caller; one user
    // cannot prepare an upload for another.
    if (get(params, "uKey") != caller.user.uid) {
        ServiceCore::fail(res, { 403, kSessionInvalid, "uKey 与登录用户不符" });
        return;
    }
    // The type is part of the lookup, so the same package name on ios and android means two apps.
    // A known app gets its existing shortcut and settings back, and no prepares row is written.
    if (const auto app
        = m_core.appBy("uid = ?1 AND package_name = ?2 AND type = ?3", { caller.user.uid, packageName, type })) {
        const QJsonObject parent { { "a_key", q(app->appKey) }, { "a_name", q(app->name) },
            { "a_password", q(app->password) }, { "a_publish_range", q(app->publishRange) },
            { "a_install_type", QString::number(app->installType) }, { "a_description", q(app->description) },
            { "a_shortcut", q(app->shortcut) } };
        ServiceCore::ok(res, QJsonObject { { "shortcutUrl", q(app->shortcut) }, { "parentApp", parent } });
        return;
    }
    if (m_core.storageFault) {
        return;
    }
    std::string shortcut;
    // Draws again while an app already has the shortcut. The storageFault test ends the loop once
    // lookups can no longer be relied on.
    do {
        shortcut = randomShortcut();
    } while (shortcutInUse(shortcut) && !m_core.storageFault);
    Statement st(m_core.db.handle(),
        "INSERT INTO prepares (uid, package_name, type, shortcut, created) VALUES (?1, ?2, ?3, ?4, ?5)");
    st.bind(1, caller.user.uid).bind(2, packageName).bind(3, type).bind(4, shortcut).bind(5, now());
    // The fault is tested before the insert runs, so a shortcut whose lookup failed is not stored.
    if (m_core.storageFault || !st.run()) {
        ServiceCore::fail(res, ServiceCore::storageFailure());
        return;
    }
    // Without parentApp in the answer, the client can tell that this package is new for the user.
    ServiceCore::ok(res, QJsonObject { { "shortcutUrl", q(shortcut) } });
}

void Apps::appKeyByShortcut(const Params& params, httplib::Response& res)
{
    const std::string shortcut = get(params, "shortcut");
    if (!validShortcut(shortcut)) {
        ServiceCore::fail(res, { 400, kShortcutMalformed, "短链接只能包含字母、数字、“-”和“_”" });
        return;
    }
    const auto app = m_core.appBy("shortcut = ?1", { shortcut });
    // A well-formed shortcut that no app has is not an error: the answer is a success with an
    // empty appKey.
    ServiceCore::ok(res, QJsonObject { { "appKey", app ? q(app->appKey) : QString("") } });
}

} // namespace devservice
