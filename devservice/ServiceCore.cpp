// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceCore.h"

#include <QJsonDocument>
#include <chrono>
#include <cstring>
#include <httplib.h>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <regex>
#include <strings.h>

namespace devservice {

// Gives the rest of the service its shared base: hashing and text helpers, row lookups, the key
// and session check, and the routing of API calls. dispatch() picks the route by method path,
// takes the database lock, clears storageFault, authenticates the caller and runs the handler. A
// lookup returns nothing both when no row matches and when its statement fails; the two differ
// only in storageFault. That is why dispatch() reads the flag after the handler and replaces the
// answer when it is set.
std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Writes the high four bits first, two digits to a byte: the byte 0x2f becomes "2f".
std::string toHex(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// The argument counts random bytes, not characters: randomHex(16) gives 32 hex digits.
std::string randomHex(size_t bytes)
{
    std::vector<unsigned char> buffer(bytes);
    RAND_bytes(buffer.data(), static_cast<int>(bytes));
    return toHex(buffer.data(), bytes);
}

// Returns 32 raw bytes, not hex, so the string may contain zero bytes and must be handled by its
// length. The same salt and iteration count are needed to get the same hash again, which is why
// both are columns of the user's row.
std::string hashPassword(const std::string& password, const std::string& salt, int iterations)
{
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations, EVP_sha256(),
        sizeof out, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// CRYPTO_memcmp needs equal lengths, so the sizes are compared first; a difference in length is
// answered at once.
bool sameSecret(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool validEmail(const std::string& email)
{
    static const std::regex pattern(R"([A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,6})");
    return email.size() <= 254 && std::regex_match(email, pattern);
}

bool validShortcut(const std::string& shortcut)
{
    static const std::regex pattern(R"([A-Za-z0-9_-]{1,64})");
    static const char* const reserved[] = { "help", "about", "apiv1", "static" };
    if (!std::regex_match(shortcut, pattern)) {
        return false;
    }
    // The reserved words are compared whole and without regard to case: "Help" is refused, "help2"
    // is allowed.
    for (const char* word : reserved) {
        if (strcasecmp(shortcut.c_str(), word) == 0) {
            return false;
        }
    }
    return true;
}

// Works in one pass over the input, so the "&" of an entity just written is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Both quote characters are replaced too, which lets the result
// stand inside an attribute value.
std::string html(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

void sendJson(httplib::Response& res, int status, const QJsonObject& object)
{
    res.status = status;
    // Exactly "application/json", so that the answer is compressed when the client accepts it.
    res.set_content(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

QJsonObject envelope(int code, const std::string& message, const QJsonValue& data)
{
    return QJsonObject { { "code", code }, { "message", q(message) }, { "data", data } };
}

Params paramsOf(const httplib::Request& req)
{
    Params params;
    // emplace keeps the value already there, so the first of several equal names wins, and a query
    // or URL-encoded field wins over a multipart field of the same name.
    for (const auto& [key, value] : req.params) {
        params.emplace(key, value);
    }
    for (const auto& [key, file] : req.files) {
        // A part with a file name is an uploaded file, not a text field, and is left out.
        if (file.filename.empty()) {
            params.emplace(key, file.content);
        }
    }
    return params;
}

// A missing field and an empty one look the same here; use params.count() where the difference
// matters.
std::string get(const Params& params, const char* key)
{
    const auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

// Only the title is escaped. The body goes in as markup, so callers pass text inside it through
// html() themselves.
std::string page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html lang=\"zh-Hans\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width\"><title>"
        + html(title)
        + "</title><style>body{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1em}"
          "img.icon{width:96px;height:96px;border-radius:20px}</style></head><body>\n"
        + body + "\n</body></html>\n";
}

// The ticket secret is drawn anew for each ServiceCore, so tickets made before a restart no longer
// match.
ServiceCore::ServiceCore(const Options& options, Database& db)
    : options(options)
    , db(db)
    , m_ticketSecret(randomHex(32))
{
}

// Only ever raises the flag: a later statement that succeeds does not hide an earlier fault.
// Whoever takes the lock clears it before the first lookup.
bool ServiceCore::checked(const Statement& st)
{
    storageFault = storageFault || !st.ok();
    return st.ok();
}

// The column name becomes part of the SQL text, so it must be a fixed name from the code; only the
// value is bound.
std::optional<User> ServiceCore::userBy(const char* column, const std::string& value)
{
    const std::string sql
        = std::string("SELECT uid, email, name, salt, hash, iterations, api_key, token FROM users WHERE ") + column
        + " = ?1";
    Statement st(db.handle(), sql.c_str());
    st.bind(1, value);
    if (!st.step()) {
        checked(st);
        return std::nullopt;
    }
    // Follows the member order of User, not of the SELECT: iterations is column 5 but the last
    // member.
    User user { st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(6), st.text(7),
        static_cast<int>(st.integer(5)) };
    return user;
}

// The condition is SQL text with numbered placeholders; values[0] is bound to ?1, values[1] to ?2
// and so on. The selected columns stand in the member order of App, so the two must change
// together.
std::optional<App> ServiceCore::appBy(const std::string& where, const std::vector<std::string>& values)
{
    const std::string sql = "SELECT app_key, uid, package_name, type, shortcut, name, password, description, "
                            "publish_range, install_type FROM apps WHERE "
        + where;
    Statement st(db.handle(), sql.c_str());
    for (size_t i = 0; i < values.size(); ++i) {
        st.bind(static_cast<int>(i + 1), values[i]);
    }
    if (!st.step()) {
        checked(st);
        return std::nullopt;
    }
    return App { st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6), st.text(7),
        st.text(8), st.integer(9) };
}

// Creation times are whole seconds, so two builds can share one; rowid then puts the later
// inserted row first.
std::optional<Build> ServiceCore::latestBuild(const std::string& appKey)
{
    Statement st(db.handle(),
        "SELECT build_key, file, file_name, content_type, version, build, icon, size FROM builds "
        "WHERE app_key = ?1 ORDER BY created DESC, rowid DESC LIMIT 1");
    st.bind(1, appKey);
    if (!st.step()) {
        checked(st);
        return std::nullopt;
    }
    return Build { st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6), st.integer(7) };
}

std::optional<Caller> ServiceCore::authenticate(const Params& params, Scope scope, Failure* failure)
{
    const std::string key = get(params, "_api_key");
    if (key.empty()) {
        *failure = { 401, kBadApiKey, "缺少 API Key" };
        return std::nullopt;
    }
    // The built-in key belongs to no user, so it is settled before the lookup and yields a Caller
    // that is not signed in.
    if (sameSecret(key, options.defaultApiKey)) {
        if (scope == Scope::UserKey) {
            *failure = { 401, kLoginNeeded, "请先登录" };
            return std::nullopt;
        }
        return Caller {};
    }
    std::optional<User> user = userBy("api_key", key);
    if (!user) {
        *failure = { 401, kBadApiKey, "API Key 无效" };
        return std::nullopt;
    }
    // A user's key is not enough alone: the uid and token must be those of the same row. A missing
    // field reads as empty and is compared like any other value.
    if (!sameSecret(get(params, "_uId"), user->uid) || !sameSecret(get(params, "_token"), user->token)) {
        *failure = { 401, kSessionInvalid, "登录已失效，请重新登录" };
        return std::nullopt;
    }
    return Caller { true, *user };
}

// For example, a failure with status 401 and code 10 goes out as HTTP 200 with code 10 in the
// envelope, while status 500 stays 500.
void ServiceCore::fail(httplib::Response& res, const Failure& failure)
{
    sendJson(res, failure.status >= 500 ? failure.status : 200, envelope(failure.code, failure.message));
}

Failure ServiceCore::storageFailure()
{
    return { 500, kStorageFailed, "服务暂时无法读写数据，请稍后重试" };
}

void ServiceCore::ok(httplib::Response& res, const QJsonValue& data, const std::string& message)
{
    sendJson(res, 200, envelope(0, message, data));
}

std::string ServiceCore::ticket(const std::string& buildKey, const std::string& uid) const
{
    // The line break keeps the key and the uid apart in the signed text, so the owner's ticket
    // differs from the plain ticket of the same build. SHA-256 makes either one 64 hex digits
    // long.
    const std::string subject = uid.empty() ? buildKey : buildKey + '\n' + uid;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_ticketSecret.data(), static_cast<int>(m_ticketSecret.size()),
        reinterpret_cast<const unsigned char*>(subject.data()), subject.size(), mac, &length);
    return toHex(mac, length);
}

ApiRoutes::ApiRoutes(ServiceCore& core)
    : m_core(core)
{
}

void ApiRoutes::add(const char* path, Scope scope, Handler handler)
{
    m_routes.push_back({ path, scope, std::move(handler) });
}

// The first route with an equal path answers and ends the search. The lock is held from the
// session check until the answer is made, so the handler works on the same state the check saw. An
// unknown path gets its 404 without touching the database.
void ApiRoutes::dispatch(const std::string& method, const Params& params, httplib::Response& res)
{
    for (const Route& route : m_routes) {
        if (method != route.path) {
            continue;
        }
        std::lock_guard lock(m_core.db.lock());
        m_core.storageFault = false;
        Failure failure {};
        const std::optional<Caller> caller = m_core.authenticate(params, route.scope, &failure);
        if (caller) {
            route.handler(*caller, params, res);
        } else {
            ServiceCore::fail(res, failure);
        }
        // An answer made from a failed read is no answer: nothing of it is sent.
        if (m_core.storageFault) {
            ServiceCore::fail(res, ServiceCore::storageFailure());
        }
        return;
    }
    sendJson(res, 404, envelope(kNotProvided, "本服务不提供该接口：" + method));
}

} // namespace devservice
