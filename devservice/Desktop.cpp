// SPDX-License-Identifier: GPL-3.0-or-later
#include "Desktop.h"

#include <QJsonArray>
#include <algorithm>
#include <httplib.h>

namespace devservice {
namespace {
    /** Compares dotted versions numerically; missing parts count as 0. */
    int compareVersions(const std::string& a, const std::string& b)
    {
        // "1.10.2" becomes 1, 10, 2. strtoll stops at the first character that is no digit, so
        // "3-beta" counts as 3, and an empty text gives a single 0.
        auto parts = [](const std::string& text) {
            std::vector<long long> numbers;
            size_t start = 0;
            // Equality is allowed so that a trailing dot still yields a last, empty part: "1."
            // becomes 1, 0.
            while (start <= text.size()) {
                const size_t dot = text.find('.', start);
                const std::string piece
                    = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
                numbers.push_back(std::strtoll(piece.c_str(), nullptr, 10));
                if (dot == std::string::npos) {
                    break;
                }
                start = dot + 1;
            }
            return numbers;
        };
        const auto x = parts(a), y = parts(b);
        // The first differing part decides: 1.10 is newer than 1.9 because 10 > 9. Running to the
        // longer length makes 1.2 equal to 1.2.0.
        for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
            const long long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
            if (p != q) {
                return p < q ? -1 : 1;
            }
        }
        return 0;
    }
} // namespace

Desktop::Desktop(ServiceCore& core)
    : m_core(core)
{
}

// The handlers capture this object, so it must live as long as the routes can be called.
void Desktop::addRoutes(ApiRoutes& routes)
{
    routes.add("desktop/checkNewestVersion", Scope::AnyKey,
        [this](const Caller&, const Params& params, httplib::Response& res) { checkNewestVersion(params, res); });
    // This route and the next share record; the kind stored in the row tells them apart.
    routes.add(
        "desktop/launchLog", Scope::AnyKey, [this](const Caller& caller, const Params& params, httplib::Response& res) {
            record("launch", caller, params, res);
        });
    routes.add("desktop/firstLaunch", Scope::AnyKey,
        [this](const Caller& caller, const Params& params, httplib::Response& res) {
            record("firstLaunch", caller, params, res);
        });
    routes.add("config/constants", Scope::AnyKey,
        [this](const Caller&, const Params&, httplib::Response& res) { constants(res); });
}

void Desktop::checkNewestVersion(const Params& params, httplib::Response& res)
{
    const Options& options = m_core.options;
    const std::string version = get(params, "releaseno");
    // An update is offered only when both the version and its download address are configured and
    // the version is strictly newer. Otherwise the answer is still a success, with an empty object
    // and a message that the newest version is in use.
    if (!options.newestVersion.empty() && !options.downloadUrl.empty()
        && compareVersions(options.newestVersion, version) > 0) {
        ServiceCore::ok(res,
            QJsonObject { { "d_version", q(options.newestVersion) }, { "d_down_url", q(options.downloadUrl) },
                { "d_type", q(get(params, "type")) } });
        return;
    }
    ServiceCore::ok(res, QJsonObject(), "已是最新版本");
}

void Desktop::record(const char* kind, const Caller& caller, const Params& params, httplib::Response& res)
{
    Statement st(m_core.db.handle(), "INSERT INTO launches (kind, uid, type, created) VALUES (?1, ?2, ?3, ?4)");
    // Without a signed-in user the uid is stored as an empty string, since the column does not
    // accept NULL.
    st.bind(1, std::string(kind)).bind(2, caller.signedIn ? caller.user.uid : std::string());
    st.bind(3, get(params, "type")).bind(4, now());
    // A failed prepare or bind above also surfaces here, so success is reported only once the row
    // has been inserted.
    if (!st.run()) {
        ServiceCore::fail(res, ServiceCore::storageFailure());
        return;
    }
    ServiceCore::ok(res);
}

void Desktop::constants(httplib::Response& res)
{
    // The upload limit goes out as a double, which is exact up to 2^53 bytes. The install types
    // are strings, not numbers, and clients have to compare them as such.
    ServiceCore::ok(res,
        QJsonObject { { "serviceName", "Zeph dev service" },
            { "maxUploadSize", static_cast<double>(m_core.options.maxUpload) },
            { "installTypes", QJsonArray { "1", "2", "3" } } });
}

} // namespace devservice
