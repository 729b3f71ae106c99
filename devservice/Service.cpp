// SPDX-License-Identifier: GPL-3.0-or-later
#include "Service.h"

#include "ConnectionDeadline.h"
#include "Multipart.h"
#include "Package.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <httplib.h>
#include <map>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <optional>
#include <regex>

namespace fs = std::filesystem;

namespace devservice {
namespace {
    constexpr int kPbkdf2Iterations = 100000;
    constexpr size_t kMaxFieldBytes = 1u << 20;
    constexpr unsigned long kMaxRequestBytes = 16ul << 20; // API requests other than the upload

    // Envelope codes of the stand-in.
    enum Code : int {
        kBadApiKey = 10,
        kLoginNeeded = 11,
        kSessionInvalid = 12,
        kMissingParameter = 20,
        kBadParameter = 21,
        kEmailMalformed = 1001,
        kEmailTaken = 1002,
        kNameEmpty = 1003,
        kPasswordTooShort = 1004,
        kWrongLogin = 1005,
        kEmailUnknown = 1006,
        kShortcutTaken = 2001,
        kShortcutMalformed = 2002,
        kUploadFieldMissing = 2003,
        kUploadTooLarge = 2004,
        kUploadMalformed = 2005,
        kUploadNoFile = 2006,
        kAppHasShortcut = 2007,
        kPasswordNeeded = 2008,
        kStorageFailed = 2009,
        kPackageUnreadable = 2010,
        kNotProvided = 404,
    };

    const char* const kUploadFields[] = { "_api_key", "clientVersion", "installType", "name", "osType", "osVersion",
        "password", "shortcut", "uKey", "updateDescription" };

    std::int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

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

    std::string randomHex(size_t bytes)
    {
        std::vector<unsigned char> buffer(bytes);
        RAND_bytes(buffer.data(), static_cast<int>(bytes));
        return toHex(buffer.data(), bytes);
    }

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

    std::string hashPassword(const std::string& password, const std::string& salt, int iterations)
    {
        unsigned char out[32];
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
            reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
            EVP_sha256(), sizeof out, out);
        return std::string(reinterpret_cast<char*>(out), sizeof out);
    }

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
        for (const char* word : reserved) {
            if (strcasecmp(shortcut.c_str(), word) == 0) {
                return false;
            }
        }
        return true;
    }

    size_t characterCount(const std::string& utf8)
    {
        size_t count = 0;
        for (unsigned char c : utf8) {
            count += (c & 0xC0) != 0x80;
        }
        return count;
    }

    /** Compares dotted versions numerically; missing parts count as 0. */
    int compareVersions(const std::string& a, const std::string& b)
    {
        auto parts = [](const std::string& text) {
            std::vector<long long> numbers;
            size_t start = 0;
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
        for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
            const long long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
            if (p != q) {
                return p < q ? -1 : 1;
            }
        }
        return 0;
    }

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

    QJsonObject envelope(int code, const std::string& message, const QJsonValue& data = QJsonObject())
    {
        return QJsonObject { { "code", code }, { "message", q(message) }, { "data", data } };
    }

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

    struct Failure
    {
        int status;
        int code;
        std::string message;
    };

    using Params = std::map<std::string, std::string>;

    Params paramsOf(const httplib::Request& req)
    {
        Params params;
        for (const auto& [key, value] : req.params) {
            params.emplace(key, value);
        }
        for (const auto& [key, file] : req.files) {
            if (file.filename.empty()) {
                params.emplace(key, file.content);
            }
        }
        return params;
    }

    std::string get(const Params& params, const char* key)
    {
        const auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    }

    struct User
    {
        std::string uid, email, name, salt, hash, apiKey, token;
        int iterations = 0;
    };

    struct App
    {
        std::string appKey, uid, packageName, type, shortcut, name, password, description, publishRange;
        std::int64_t installType = 1;
    };

    /** Who is calling: a signed-in user, or the program before login (the built-in key). */
    struct Caller
    {
        bool signedIn = false;
        User user;
    };

    enum class Scope { AnyKey, UserKey };
} // namespace

struct Service::Impl
{
    Options& options;
    Database& db;
    /** Set by a lookup whose statement failed (as against finding nothing); used under the lock. */
    bool storageFault = false;

    /** False after a failed statement, and notes the fault. */
    bool checked(const Statement& st)
    {
        storageFault = storageFault || !st.ok();
        return st.ok();
    }

    std::optional<User> userBy(const char* column, const std::string& value)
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
        User user { st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(6), st.text(7),
            static_cast<int>(st.integer(5)) };
        return user;
    }

    std::optional<App> appBy(const std::string& where, const std::vector<std::string>& values)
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

    /** Checks "_api_key", "_uId" and "_token"; the built-in key is enough for @p scope AnyKey. */
    std::optional<Caller> authenticate(const Params& params, Scope scope, Failure* failure)
    {
        const std::string key = get(params, "_api_key");
        if (key.empty()) {
            *failure = { 401, kBadApiKey, "缺少 API Key" };
            return std::nullopt;
        }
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
        if (!sameSecret(get(params, "_uId"), user->uid) || !sameSecret(get(params, "_token"), user->token)) {
            *failure = { 401, kSessionInvalid, "登录已失效，请重新登录" };
            return std::nullopt;
        }
        return Caller { true, *user };
    }

    std::optional<Failure> registerUser(
        const std::string& email, const std::string& name, const std::string& password, User* created)
    {
        if (!validEmail(email)) {
            return Failure { 400, kEmailMalformed, "邮箱地址格式不正确" };
        }
        if (name.find_first_not_of(" \t\r\n") == std::string::npos || name.size() > 200) {
            return Failure { 400, kNameEmpty, "用户名不能为空" };
        }
        if (characterCount(password) < 6 || password.size() > 1024) {
            return Failure { 400, kPasswordTooShort, "密码至少需要 6 个字符" };
        }
        User user;
        user.uid = randomHex(16);
        user.email = email;
        user.name = name;
        unsigned char salt[16];
        RAND_bytes(salt, sizeof salt);
        user.salt.assign(reinterpret_cast<char*>(salt), sizeof salt);
        user.iterations = kPbkdf2Iterations;
        user.hash = hashPassword(password, user.salt, user.iterations);
        user.apiKey = randomHex(16);
        user.token = randomHex(16);
        Statement st(db.handle(),
            "INSERT INTO users (uid, email, name, salt, hash, iterations, api_key, token, created) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        st.bind(1, user.uid).bind(2, user.email).bind(3, user.name).bindBlob(4, user.salt).bindBlob(5, user.hash);
        st.bind(6, std::int64_t { user.iterations }).bind(7, user.apiKey).bind(8, user.token).bind(9, now());
        if (!st.run()) {
            if (sqlite3_extended_errcode(db.handle()) == SQLITE_CONSTRAINT_UNIQUE && userBy("email", email)) {
                return Failure { 409, kEmailTaken, "该邮箱已注册" };
            }
            return Failure { 500, kStorageFailed, "无法保存用户" };
        }
        if (created) {
            *created = user;
        }
        return std::nullopt;
    }

    QJsonObject userRecord(const User& user)
    {
        return { { "userKey", q(user.uid) }, { "userAPIKey", q(user.apiKey) }, { "userName", q(user.name) },
            { "userEmail", q(user.email) }, { "u_api_token", q(user.token) } };
    }

    // ---- API operations ------------------------------------------------------------------

    void api(const std::string& method, const Params& params, httplib::Response& res)
    {
        using Handler = void (Impl::*)(const Caller&, const Params&, httplib::Response&);
        struct Route
        {
            const char* path;
            Scope scope;
            Handler handler;
        };
        static const Route routes[] = {
            { "user/login", Scope::AnyKey, &Impl::login },
            { "user/register", Scope::AnyKey, &Impl::registration },
            { "user/forgetPassword", Scope::AnyKey, &Impl::forgetPassword },
            { "app/uploadPrepare", Scope::UserKey, &Impl::uploadPrepare },
            { "app/getAppKeyByShortcut", Scope::UserKey, &Impl::appKeyByShortcut },
            { "desktop/checkNewestVersion", Scope::AnyKey, &Impl::checkNewestVersion },
            { "desktop/launchLog", Scope::AnyKey, &Impl::launchLog },
            { "desktop/firstLaunch", Scope::AnyKey, &Impl::firstLaunch },
            { "config/constants", Scope::AnyKey, &Impl::constants },
        };
        for (const Route& route : routes) {
            if (method != route.path) {
                continue;
            }
            std::lock_guard lock(db.lock());
            storageFault = false;
            Failure failure {};
            const std::optional<Caller> caller = authenticate(params, route.scope, &failure);
            if (caller) {
                (this->*route.handler)(*caller, params, res);
            } else {
                fail(res, failure);
            }
            // An answer made from a failed read is no answer: nothing of it is sent.
            if (storageFault) {
                fail(res, storageFailure());
            }
            return;
        }
        sendJson(res, 404, envelope(kNotProvided, "本服务不提供该接口：" + method));
    }

    /** Refusals are answered with HTTP 200 and their code; a fault of the service itself with its 5xx. */
    void fail(httplib::Response& res, const Failure& failure)
    {
        sendJson(res, failure.status >= 500 ? failure.status : 200, envelope(failure.code, failure.message));
    }

    static Failure storageFailure() { return { 500, kStorageFailed, "服务暂时无法读写数据，请稍后重试" }; }

    void ok(httplib::Response& res, const QJsonValue& data = QJsonObject(), const std::string& message = "ok")
    {
        sendJson(res, 200, envelope(0, message, data));
    }

    void login(const Caller&, const Params& params, httplib::Response& res)
    {
        const std::optional<User> user = userBy("email", get(params, "email"));
        const std::string password = get(params, "password");
        // An unknown address costs the same time as a wrong password.
        const std::string hash = hashPassword(
            password, user ? user->salt : std::string(16, '\0'), user ? user->iterations : kPbkdf2Iterations);
        if (!user || !sameSecret(hash, user->hash)) {
            fail(res, { 200, kWrongLogin, "邮箱或密码错误" });
            return;
        }
        ok(res, userRecord(*user), "登录成功");
    }

    void registration(const Caller&, const Params& params, httplib::Response& res)
    {
        if (const auto failure
            = registerUser(get(params, "email"), get(params, "name"), get(params, "password"), nullptr)) {
            fail(res, *failure);
            return;
        }
        ok(res, QJsonObject(), "注册成功");
    }

    void forgetPassword(const Caller&, const Params& params, httplib::Response& res)
    {
        const std::string email = get(params, "email");
        if (!validEmail(email)) {
            fail(res, { 400, kEmailMalformed, "邮箱地址格式不正确" });
            return;
        }
        const std::optional<User> user = userBy("email", email);
        if (!user) {
            fail(res, { 404, kEmailUnknown, "该邮箱未注册" });
            return;
        }
        Statement st(db.handle(), "INSERT INTO password_resets (uid, email, created) VALUES (?1, ?2, ?3)");
        st.bind(1, user->uid).bind(2, user->email).bind(3, now());
        if (!st.run()) {
            fail(res, storageFailure());
            return;
        }
        ok(res, QJsonObject(), "重置密码的邮件已发送");
    }

    bool shortcutInUse(const std::string& shortcut) { return appBy("shortcut = ?1", { shortcut }).has_value(); }

    void uploadPrepare(const Caller& caller, const Params& params, httplib::Response& res)
    {
        const std::string packageName = get(params, "packageName");
        const std::string type = get(params, "type");
        if (packageName.empty() || (type != "ios" && type != "android")) {
            fail(res, { 400, kBadParameter, "缺少包名或平台类型" });
            return;
        }
        if (get(params, "uKey") != caller.user.uid) {
            fail(res, { 403, kSessionInvalid, "uKey 与登录用户不符" });
            return;
        }
        if (const auto app
            = appBy("uid = ?1 AND package_name = ?2 AND type = ?3", { caller.user.uid, packageName, type })) {
            const QJsonObject parent { { "a_key", q(app->appKey) }, { "a_name", q(app->name) },
                { "a_password", q(app->password) }, { "a_publish_range", q(app->publishRange) },
                { "a_install_type", QString::number(app->installType) }, { "a_description", q(app->description) },
                { "a_shortcut", q(app->shortcut) } };
            ok(res, QJsonObject { { "shortcutUrl", q(app->shortcut) }, { "parentApp", parent } });
            return;
        }
        if (storageFault) {
            return;
        }
        std::string shortcut;
        do {
            shortcut = randomShortcut();
        } while (shortcutInUse(shortcut) && !storageFault);
        Statement st(db.handle(),
            "INSERT INTO prepares (uid, package_name, type, shortcut, created) VALUES (?1, ?2, ?3, ?4, ?5)");
        st.bind(1, caller.user.uid).bind(2, packageName).bind(3, type).bind(4, shortcut).bind(5, now());
        if (storageFault || !st.run()) {
            fail(res, storageFailure());
            return;
        }
        ok(res, QJsonObject { { "shortcutUrl", q(shortcut) } });
    }

    void appKeyByShortcut(const Caller&, const Params& params, httplib::Response& res)
    {
        const std::string shortcut = get(params, "shortcut");
        if (!validShortcut(shortcut)) {
            fail(res, { 400, kShortcutMalformed, "短链接只能包含字母、数字、“-”和“_”" });
            return;
        }
        const auto app = appBy("shortcut = ?1", { shortcut });
        ok(res, QJsonObject { { "appKey", app ? q(app->appKey) : QString("") } });
    }

    void checkNewestVersion(const Caller&, const Params& params, httplib::Response& res)
    {
        const std::string version = get(params, "releaseno");
        if (!options.newestVersion.empty() && !options.downloadUrl.empty()
            && compareVersions(options.newestVersion, version) > 0) {
            ok(res,
                QJsonObject { { "d_version", q(options.newestVersion) }, { "d_down_url", q(options.downloadUrl) },
                    { "d_type", q(get(params, "type")) } });
            return;
        }
        ok(res, QJsonObject(), "已是最新版本");
    }

    void record(const char* kind, const Caller& caller, const Params& params, httplib::Response& res)
    {
        Statement st(db.handle(), "INSERT INTO launches (kind, uid, type, created) VALUES (?1, ?2, ?3, ?4)");
        st.bind(1, std::string(kind)).bind(2, caller.signedIn ? caller.user.uid : std::string());
        st.bind(3, get(params, "type")).bind(4, now());
        if (!st.run()) {
            fail(res, storageFailure());
            return;
        }
        ok(res);
    }

    void launchLog(const Caller& caller, const Params& params, httplib::Response& res)
    {
        record("launch", caller, params, res);
    }

    void firstLaunch(const Caller& caller, const Params& params, httplib::Response& res)
    {
        record("firstLaunch", caller, params, res);
    }

    void constants(const Caller&, const Params&, httplib::Response& res)
    {
        ok(res,
            QJsonObject { { "serviceName", "Zeph dev service" },
                { "maxUploadSize", static_cast<double>(options.maxUpload) },
                { "installTypes", QJsonArray { "1", "2", "3" } } });
    }

    // ---- upload ----------------------------------------------------------------------------

    /** Checks the text fields of an upload; @p caller is set on success. */
    std::optional<Failure> checkUploadFields(const Params& fields, User* caller)
    {
        for (const char* name : kUploadFields) {
            if (!fields.count(name)) {
                return Failure { 400, kUploadFieldMissing, std::string("缺少字段：") + name };
            }
        }
        const std::string key = get(fields, "_api_key");
        if (sameSecret(key, options.defaultApiKey)) {
            return Failure { 401, kLoginNeeded, "请先登录" };
        }
        std::optional<User> user = userBy("api_key", key);
        if (!user) {
            return Failure { 401, kBadApiKey, "API Key 无效" };
        }
        if (!sameSecret(get(fields, "uKey"), user->uid)) {
            return Failure { 403, kSessionInvalid, "uKey 与 API Key 不符" };
        }
        const std::string installType = get(fields, "installType");
        if (installType.empty() || installType.size() > 3
            || installType.find_first_not_of("0123456789") != std::string::npos) {
            return Failure { 400, kBadParameter, "安装方式无效" };
        }
        if (installType == "2" && get(fields, "password").empty()) {
            return Failure { 400, kPasswordNeeded, "密码安装需要设置密码" };
        }
        if (get(fields, "name").find_first_not_of(" \t\r\n") == std::string::npos) {
            return Failure { 400, kBadParameter, "应用名称不能为空" };
        }
        const std::string shortcut = get(fields, "shortcut");
        if (!validShortcut(shortcut)) {
            return Failure { 400, kShortcutMalformed, "短链接只能包含字母、数字、“-”和“_”" };
        }
        if (const auto app = appBy("shortcut = ?1", { shortcut }); app && app->uid != user->uid) {
            return Failure { 409, kShortcutTaken, "短链接已被其他应用占用" };
        }
        *caller = *user;
        return std::nullopt;
    }

    struct Upload
    {
        Params fields;
        std::string part;
        bool inFile = false;
        bool sawFile = false;
        bool discard = false;
        std::optional<Failure> failure;
        std::string tempPath;
        FILE* file = nullptr;
        EVP_MD_CTX* sha = nullptr;
        std::uint64_t size = 0;
        std::string fileName, contentType;

        ~Upload()
        {
            closeFile();
            if (!tempPath.empty()) {
                std::error_code ec;
                fs::remove(tempPath, ec); // a half-received or refused file never stays
            }
            EVP_MD_CTX_free(sha);
        }
        void closeFile()
        {
            if (file) {
                if (std::fclose(file) != 0 && !failure) {
                    failure = Failure { 500, kStorageFailed, "无法保存上传的文件" };
                }
                file = nullptr;
            }
        }
    };

    bool acceptPart(Upload& up, const MultipartParser::Part& part)
    {
        up.closeFile();
        up.inFile = false;
        if (part.fileName.empty() && part.name != "file") {
            up.part = part.name;
            if (up.fields.size() > 64) {
                up.failure = Failure { 400, kUploadMalformed, "上传内容格式错误" };
                return false;
            }
            up.fields[part.name].clear();
            return true;
        }
        up.inFile = true;
        if (part.name != "file" || up.sawFile) {
            up.failure = Failure { 400, kUploadMalformed, "上传内容只能有一个文件字段“file”" };
            up.discard = true;
            return true;
        }
        up.sawFile = true;
        up.fileName = part.fileName;
        up.contentType = part.contentType;
        if (up.failure) {
            up.discard = true;
            return true;
        }
        {
            std::lock_guard lock(db.lock());
            storageFault = false;
            User user;
            std::optional<Failure> failure = checkUploadFields(up.fields, &user);
            if (storageFault) {
                failure = storageFailure();
            }
            if (failure) {
                // Refused on the fields alone: the rest of the body is read and dropped, so the
                // client still gets the answer.
                up.failure = failure;
                up.discard = true;
                return true;
            }
        }
        up.tempPath = (fs::path(options.dataDir) / "uploads" / ("partial-" + randomHex(8))).string();
        up.file = std::fopen(up.tempPath.c_str(), "wb");
        up.sha = EVP_MD_CTX_new();
        if (!up.file || !up.sha || EVP_DigestInit_ex(up.sha, EVP_sha256(), nullptr) != 1) {
            up.failure = Failure { 500, kStorageFailed, "无法保存上传的文件" };
            up.discard = true;
        }
        return true;
    }

    bool acceptData(Upload& up, const char* data, size_t length)
    {
        if (!up.inFile) {
            std::string& value = up.fields[up.part];
            if (value.size() + length > kMaxFieldBytes) {
                up.failure = Failure { 400, kUploadMalformed, "字段“" + up.part + "”过长" };
                return false;
            }
            value.append(data, length);
            return true;
        }
        up.size += length;
        if (up.size > options.maxUpload) {
            up.failure = Failure { 413, kUploadTooLarge, "文件超过大小上限" };
            return false;
        }
        if (up.discard) {
            return true;
        }
        if (std::fwrite(data, 1, length, up.file) != length) {
            up.failure = Failure { 500, kStorageFailed, "无法保存上传的文件" };
            up.discard = true;
            return true;
        }
        EVP_DigestUpdate(up.sha, data, length);
        return true;
    }

    void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
    {
        auto answer = [&res](const Failure& failure) {
            sendJson(res, failure.status, envelope(failure.code, failure.message));
            res.set_header("Connection", "close");
        };
        const std::string boundary = MultipartParser::boundaryOf(req.get_header_value("Content-Type"));
        if (boundary.empty()) {
            answer({ 400, kUploadMalformed, "上传内容必须是 multipart/form-data" });
            return;
        }
        Upload up;
        // Our own parser: the library's one costs more time than TLS and the disk together.
        MultipartParser parser(
            boundary, [&](const MultipartParser::Part& part) { return acceptPart(up, part); },
            [&](const char* data, size_t length) { return acceptData(up, data, length); });
        // The library reads a body as multipart whenever the request says so; the request is
        // ours (not a const object), and relabelling it makes the library hand over raw bytes.
        auto& headers = const_cast<httplib::Request&>(req).headers;
        headers.erase("Content-Type");
        headers.emplace("Content-Type", "application/octet-stream");
        const bool read = reader([&](const char* data, size_t length) { return parser.feed(data, length); });
        const bool complete = read && parser.complete();
        if (read && !complete && !up.failure) {
            up.failure = Failure { 400, kUploadMalformed, "上传内容格式错误" };
        }
        up.closeFile();
        if (!complete) {
            // A cut stream, a malformed body or a body over the limit: nothing is kept.
            answer(up.failure.value_or(
                Failure { res.status == 413 ? 413 : 400, res.status == 413 ? kUploadTooLarge : kUploadMalformed,
                    res.status == 413 ? "文件超过大小上限" : "上传内容不完整或格式错误" }));
            return;
        }
        if (up.failure) {
            answer(*up.failure);
            return;
        }
        if (!up.sawFile) {
            std::lock_guard lock(db.lock());
            storageFault = false;
            User user;
            const std::optional<Failure> failure = checkUploadFields(up.fields, &user);
            answer(storageFault ? storageFailure()
                                : failure.value_or(Failure { 400, kUploadNoFile, "缺少文件字段“file”" }));
            return;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        EVP_DigestFinal_ex(up.sha, digest, &digestLength);
        const std::string sha256 = toHex(digest, digestLength);

        const bool android = up.contentType == "application/vnd.android.package-archive"
            || (up.fileName.size() > 4 && up.fileName.compare(up.fileName.size() - 4, 4, ".apk") == 0);
        PackageInfo package;
        if (inspectPackage(up.tempPath, android, &package) == Inspection::Refused) {
            answer({ 400, kPackageUnreadable, "无法读取安装包里的 Info.plist" });
            return;
        }

        std::lock_guard lock(db.lock());
        storageFault = false;
        User user;
        // The state may have changed meanwhile.
        std::optional<Failure> refusal = checkUploadFields(up.fields, &user);
        const std::string type = android ? "android" : "ios";
        std::string packageName = package.packageName;
        if (!refusal && packageName.empty()) {
            // An unreadable package: take the package name the client prepared last.
            Statement st(
                db.handle(), "SELECT package_name FROM prepares WHERE uid = ?1 AND type = ?2 ORDER BY id DESC LIMIT 1");
            st.bind(1, user.uid).bind(2, type);
            if (st.step()) {
                packageName = st.text(0);
            }
            checked(st);
        }
        const std::string shortcut = get(up.fields, "shortcut");
        const std::optional<App> app = refusal ? std::nullopt : appBy("shortcut = ?1", { shortcut });
        if (!refusal && !app && !packageName.empty()) {
            if (auto known = appBy("uid = ?1 AND package_name = ?2 AND type = ?3", { user.uid, packageName, type })) {
                refusal = Failure { 409, kAppHasShortcut, "该应用已有短链接“" + known->shortcut + "”" };
            }
        }
        if (storageFault) {
            answer(storageFailure());
            return;
        }
        if (refusal) {
            answer(*refusal);
            return;
        }
        const std::string buildKey = randomHex(16);
        const std::string extension = android ? ".apk" : ".ipa";
        const fs::path finalPath = fs::path(options.dataDir) / "builds" / (buildKey + extension);
        std::string iconPath;
        if (!package.icon.empty()) {
            iconPath = (fs::path(options.dataDir) / "builds" / (buildKey + ".png")).string();
            if (FILE* icon = std::fopen(iconPath.c_str(), "wb")) {
                const bool written
                    = std::fwrite(package.icon.data(), 1, package.icon.size(), icon) == package.icon.size();
                if (std::fclose(icon) != 0 || !written) {
                    std::error_code ec;
                    fs::remove(iconPath, ec);
                    iconPath.clear();
                }
            } else {
                iconPath.clear();
            }
        }
        const std::string appKey = app ? app->appKey : randomHex(16);
        const bool committed = db.exec("BEGIN IMMEDIATE") && storeApp(app, appKey, user, packageName, type, up.fields)
            && storeBuild(buildKey, appKey, finalPath.string(), iconPath, package, sha256, up) && db.exec("COMMIT");
        std::error_code ec;
        // The file goes in place only once its rows are there for good; the page never shows a
        // build without its file.
        const bool stored = committed && (fs::rename(up.tempPath, finalPath, ec), !ec);
        if (!stored) {
            if (committed) {
                unpublish(app, appKey, buildKey);
            } else {
                db.exec("ROLLBACK");
            }
            if (!iconPath.empty()) {
                fs::remove(iconPath, ec);
            }
            answer(storageFailure());
            return;
        }
        up.tempPath.clear();
        sendJson(res, 200,
            envelope(0, "发布成功",
                QJsonObject { { "appShortcutUrl", q(shortcut) }, { "appKey", q(appKey) }, { "buildKey", q(buildKey) },
                    { "size", static_cast<double>(up.size) }, { "sha256", q(sha256) } }));
    }

    /** The app's row of an upload: updated for a known app, made for a new one. */
    bool storeApp(const std::optional<App>& app, const std::string& appKey, const User& user,
        const std::string& packageName, const std::string& type, const Params& fields)
    {
        const std::int64_t installType = std::stoll(get(fields, "installType")); // digits only, checked
        if (app) {
            Statement st(db.handle(),
                "UPDATE apps SET name = ?2, password = ?3, install_type = ?4, description = ?5, "
                "updated = ?6 WHERE app_key = ?1");
            st.bind(1, appKey).bind(2, get(fields, "name")).bind(3, get(fields, "password"));
            st.bind(4, installType).bind(5, get(fields, "updateDescription"));
            return st.bind(6, now()).run();
        }
        Statement st(db.handle(),
            "INSERT INTO apps (app_key, uid, package_name, type, shortcut, name, password, "
            "install_type, description, publish_range, created, updated) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '1', ?10, ?10)");
        st.bind(1, appKey).bind(2, user.uid).bind(3, packageName).bind(4, type).bind(5, get(fields, "shortcut"));
        st.bind(6, get(fields, "name")).bind(7, get(fields, "password"));
        st.bind(8, installType).bind(9, get(fields, "updateDescription"));
        return st.bind(10, now()).run();
    }

    bool storeBuild(const std::string& buildKey, const std::string& appKey, const std::string& file,
        const std::string& iconPath, const PackageInfo& package, const std::string& sha256, const Upload& up)
    {
        QJsonObject fieldRecord;
        for (const auto& [name, value] : up.fields) {
            if (name != "_api_key") { // the key is a secret: not kept with the build
                fieldRecord.insert(q(name), q(value));
            }
        }
        Statement st(db.handle(),
            "INSERT INTO builds (build_key, app_key, file, file_name, content_type, size, sha256, "
            "fields, version, build, icon, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        st.bind(1, buildKey).bind(2, appKey).bind(3, file).bind(4, up.fileName).bind(5, up.contentType);
        st.bind(6, static_cast<std::int64_t>(up.size)).bind(7, sha256);
        st.bind(8, QJsonDocument(fieldRecord).toJson(QJsonDocument::Compact).toStdString());
        st.bind(9, package.version).bind(10, package.build).bind(11, iconPath).bind(12, now());
        return st.run();
    }

    /** Takes back the committed rows of a build whose file could not be put in place. */
    void unpublish(const std::optional<App>& app, const std::string& appKey, const std::string& buildKey)
    {
        bool undone = db.exec("BEGIN IMMEDIATE");
        Statement build(db.handle(), "DELETE FROM builds WHERE build_key = ?1");
        undone = undone && build.bind(1, buildKey).run();
        if (app) {
            Statement st(db.handle(),
                "UPDATE apps SET name = ?2, password = ?3, install_type = ?4, description = ?5 WHERE app_key = ?1");
            st.bind(1, appKey).bind(2, app->name).bind(3, app->password).bind(4, app->installType);
            undone = undone && st.bind(5, app->description).run();
        } else {
            Statement st(db.handle(), "DELETE FROM apps WHERE app_key = ?1");
            undone = undone && st.bind(1, appKey).run();
        }
        if (!undone || !db.exec("COMMIT")) {
            db.exec("ROLLBACK");
            std::fprintf(stderr, "zeph-devservice: build %s is recorded without its file\n", buildKey.c_str());
        }
    }

    /** Refuses an upload on its headers alone, before the body is sent. */
    int expectContinue(const httplib::Request& req, httplib::Response& res)
    {
        if (req.path != "/apiv1/app/upload") {
            if (oversizedApiRequest(req)) {
                sendJson(res, 413, envelope(kBadParameter, "请求内容过大"));
                res.set_header("Connection", "close");
                return 413;
            }
            return 100;
        }
        if (const auto failure = checkUploadHeaders(req)) {
            sendJson(res, failure->status, envelope(failure->code, failure->message));
            res.set_header("Connection", "close");
            return failure->status;
        }
        return 100;
    }

    std::optional<Failure> checkUploadHeaders(const httplib::Request& req)
    {
        if (req.has_header("Content-Length")) {
            const std::string length = req.get_header_value("Content-Length");
            if (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 19
                || std::stoull(length) > options.maxUpload + (1u << 20)) {
                return Failure { 413, kUploadTooLarge, "文件超过大小上限" };
            }
        }
        if (!req.is_multipart_form_data()) {
            return Failure { 400, kUploadMalformed, "上传内容必须是 multipart/form-data" };
        }
        // A client may name its key in the address as well; then it is checked here.
        if (req.has_param("_api_key")) {
            std::lock_guard lock(db.lock());
            storageFault = false;
            const std::string key = req.get_param_value("_api_key");
            if (sameSecret(key, options.defaultApiKey) || !userBy("api_key", key)) {
                return storageFault ? storageFailure() : Failure { 401, kBadApiKey, "API Key 无效" };
            }
        }
        return std::nullopt;
    }

    // ---- pages -----------------------------------------------------------------------------

    static std::string page(const std::string& title, const std::string& body)
    {
        return "<!DOCTYPE html>\n<html lang=\"zh-Hans\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width\"><title>"
            + html(title)
            + "</title><style>body{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1em}"
              "img.icon{width:96px;height:96px;border-radius:20px}</style></head><body>\n"
            + body + "\n</body></html>\n";
    }

    std::string ticket(const std::string& buildKey)
    {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha256(), ticketSecret.data(), static_cast<int>(ticketSecret.size()),
            reinterpret_cast<const unsigned char*>(buildKey.data()), buildKey.size(), mac, &length);
        return toHex(mac, length);
    }

    struct Build
    {
        std::string buildKey, file, fileName, contentType, version, build, icon;
        std::int64_t size = 0;
    };

    std::optional<Build> latestBuild(const std::string& appKey)
    {
        Statement st(db.handle(),
            "SELECT build_key, file, file_name, content_type, version, build, icon, size FROM builds "
            "WHERE app_key = ?1 ORDER BY created DESC, rowid DESC LIMIT 1");
        st.bind(1, appKey);
        if (!st.step()) {
            checked(st);
            return std::nullopt;
        }
        return Build { st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6),
            st.integer(7) };
    }

    void appPage(const httplib::Request& req, httplib::Response& res)
    {
        const std::string shortcut = req.matches[1];
        std::unique_lock lock(db.lock());
        storageFault = false;
        const auto app = validShortcut(shortcut) ? appBy("shortcut = ?1", { shortcut }) : std::nullopt;
        const auto build = app ? latestBuild(app->appKey) : std::nullopt;
        const bool fault = storageFault;
        lock.unlock();
        if (fault) {
            res.status = 500;
            res.set_content(
                page("暂时无法打开", "<p>服务暂时无法读取数据，请稍后再试。</p>"), "text/html; charset=utf-8");
            return;
        }
        if (!app || !build) {
            res.status = 404;
            res.set_content(
                page("找不到应用", "<h1>找不到应用</h1><p>没有应用使用这个短链接。</p>"), "text/html; charset=utf-8");
            return;
        }
        std::string body = "<h1>" + html(app->name) + "</h1>\n";
        if (!build->icon.empty()) {
            body += "<p><img class=\"icon\" alt=\"icon\" src=\"/" + html(app->shortcut) + "/icon.png\"></p>\n";
        }
        body += "<dl><dt>版本</dt><dd id=\"version\">" + html(build->version.empty() ? "—" : build->version)
            + "</dd><dt>Build</dt><dd id=\"build\">" + html(build->build.empty() ? "—" : build->build)
            + "</dd><dt>平台</dt><dd>" + (app->type == "android" ? "Android" : "iOS")
            + "</dd><dt>安装方式</dt><dd id=\"installType\">" + std::to_string(app->installType) + "</dd>"
            + "<dt>大小</dt><dd>" + std::to_string(build->size) + " 字节</dd></dl>\n";
        if (!app->description.empty()) {
            body += "<p id=\"description\">" + html(app->description) + "</p>\n";
        }
        const bool needsPassword = app->installType == 2;
        const bool unlocked
            = !needsPassword || (req.method == "POST" && sameSecret(req.get_param_value("password"), app->password));
        if (unlocked) {
            std::string link = "/" + html(app->shortcut) + "/download";
            if (needsPassword) {
                link += "?ticket=" + ticket(build->buildKey);
            }
            body += "<p><a id=\"download\" href=\"" + link + "\">下载安装</a></p>\n";
        } else {
            if (req.method == "POST") {
                body += "<p id=\"wrongPassword\">密码错误</p>\n";
            }
            body += "<form method=\"post\" action=\"/" + html(app->shortcut)
                + "\"><label>安装密码 <input type=\"password\" name=\"password\"></label> "
                  "<button type=\"submit\">确定</button></form>\n";
        }
        res.set_content(page(app->name, body), "text/html; charset=utf-8");
    }

    void appFile(const httplib::Request& req, httplib::Response& res, bool icon)
    {
        const std::string shortcut = req.matches[1];
        std::unique_lock lock(db.lock());
        storageFault = false;
        const auto app = validShortcut(shortcut) ? appBy("shortcut = ?1", { shortcut }) : std::nullopt;
        const auto build = app ? latestBuild(app->appKey) : std::nullopt;
        const bool fault = storageFault;
        lock.unlock();
        if (fault) {
            res.status = 500;
            return;
        }
        if (!app || !build || (icon && build->icon.empty())) {
            res.status = 404;
            return;
        }
        if (!icon && app->installType == 2 && !sameSecret(req.get_param_value("ticket"), ticket(build->buildKey))) {
            res.status = 403;
            res.set_content(page("需要密码", "<p>请先在应用页面输入安装密码。</p>"), "text/html; charset=utf-8");
            return;
        }
        const std::string path = icon ? build->icon : build->file;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) {
            res.status = 404;
            return;
        }
        if (!icon) {
            res.set_header("Content-Disposition", "attachment; filename=\"" + build->fileName + "\"");
        }
        auto file = std::shared_ptr<FILE>(std::fopen(path.c_str(), "rb"), [](FILE* f) {
            if (f) {
                std::fclose(f);
            }
        });
        if (!file) {
            res.status = 404;
            return;
        }
        res.set_content_provider(static_cast<size_t>(size), icon ? "image/png" : build->contentType,
            [file](size_t offset, size_t length, httplib::DataSink& sink) {
                std::vector<char> buffer(std::min<size_t>(length, 1u << 18));
                if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
                    return false;
                }
                const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
                return n > 0 && sink.write(buffer.data(), n);
            });
    }

    std::string ticketSecret = randomHex(32);
};

namespace {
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

Service::Service(Options options)
    : m_options(std::move(options))
{
}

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
    // For tests of a full disk: every commit fails while this file exists.
    if (const char* fault = std::getenv("ZEPH_DEVSERVICE_COMMIT_FAULT"); fault && *fault) {
        m_db.failCommitsWhileExists(fault);
    }
    return true;
}

bool Service::seedUser(
    const std::string& email, const std::string& password, const std::string& name, std::string* error)
{
    Impl impl { m_options, m_db };
    std::lock_guard lock(m_db.lock());
    if (impl.userBy("email", email)) {
        return true;
    }
    if (const auto failure = impl.registerUser(email, name, password, nullptr)) {
        *error = failure->message;
        return false;
    }
    return true;
}

void Service::install(httplib::Server& server)
{
    auto impl = std::make_shared<Impl>(Impl { m_options, m_db });
    // Only the upload endpoint streams its body; every other body is read whole, so it is kept small.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        ConnectionDeadline::headRead();
        if (!oversizedApiRequest(req)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        sendJson(res, 413, envelope(kBadParameter, "请求内容过大"));
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_expect_100_continue_handler([impl](const httplib::Request& req, httplib::Response& res) {
        ConnectionDeadline::headRead();
        return impl->expectContinue(req, res);
    });
    server.Post("/apiv1/app/upload",
        [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            impl->upload(req, res, reader);
        });
    const auto api = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->api(req.matches[1], paramsOf(req), res);
    };
    server.Post(R"(/apiv1/(.+))", api);
    server.Get(R"(/apiv1/(.+))", api);
    server.Get("/help", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Impl::page("帮助",
                            "<h1>帮助</h1><p>登录后把 .ipa、.apk 或 Xcode 归档拖到窗口里，"
                            "填写发布设置并上传；测试人员在应用的短链接页面安装。</p>"),
            "text/html; charset=utf-8");
    });
    server.Get("/about/termofservice", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Impl::page("服务条款",
                            "<h1>服务条款</h1><p>这是本地开发用的替身服务，"
                            "数据只保存在本机，可随时删除。</p>"),
            "text/html; charset=utf-8");
    });
    server.Get(R"(/([A-Za-z0-9_-]+)/icon\.png)",
        [impl](const httplib::Request& req, httplib::Response& res) { impl->appFile(req, res, true); });
    server.Get(R"(/([A-Za-z0-9_-]+)/download)",
        [impl](const httplib::Request& req, httplib::Response& res) { impl->appFile(req, res, false); });
    server.Get(R"(/([A-Za-z0-9_-]+))",
        [impl](const httplib::Request& req, httplib::Response& res) { impl->appPage(req, res); });
    server.Post(R"(/([A-Za-z0-9_-]+))",
        [impl](const httplib::Request& req, httplib::Response& res) { impl->appPage(req, res); });
}

} // namespace devservice
