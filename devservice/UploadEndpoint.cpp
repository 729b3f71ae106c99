// SPDX-License-Identifier: GPL-3.0-or-later
#include "UploadEndpoint.h"

#include "Multipart.h"
#include "Package.h"

#include <QJsonDocument>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <httplib.h>
#include <mutex>
#include <openssl/evp.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace devservice {
namespace {
    // Receives a multipart upload as a stream and publishes it as a build of an app. The parser
    // hands part headers to acceptPart() and bytes to acceptData(), which gather the text fields,
    // write the file to a temporary path and hash it, all in one Upload object. The fields are
    // checked when the file part begins and again once the body is complete, because the database
    // lock is not held while bytes arrive. Then the package is inspected, the file is moved into
    // the builds folder and the rows are stored in one transaction. Each failure before that
    // commit leads to an error answer and removal of the files.
    constexpr size_t kMaxFieldBytes = 1u << 20;

    // All of these must have arrived before the file part starts, since the fields are checked at
    // that moment. An empty value counts as present; the later checks decide which values may be
    // empty.
    const char* const kUploadFields[] = { "_api_key", "clientVersion", "installType", "name", "osType", "osVersion",
        "password", "shortcut", "uKey", "updateDescription" };
    // For messages only: a type other than "android" is shown as iOS, and an empty package name as
    // unknown.
    std::string describe(const std::string& packageName, const std::string& type)
    {
        return (packageName.empty() ? std::string("标识未知") : packageName) + "，"
            + (type == "android" ? "Android" : "iOS");
    }

    /** Writes @p bytes to @p path and syncs them to the disk. */
    bool writeSynced(const std::string& path, const std::string& bytes)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            return false;
        }
        // fflush moves the bytes from the C library to the system and fsync from there to the
        // disk, so the order matters. A short write skips both.
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0
            && fsync(fileno(file)) == 0;
        // fclose comes first in the condition so that the file is closed even after a failed
        // write. A failure can leave a partial file behind, which the caller removes.
        return std::fclose(file) == 0 && written;
    }

    /** Syncs the entries of @p folder: a file renamed into it is there after a crash. */
    bool syncFolder(const fs::path& folder)
    {
        // A folder is opened read-only just to get a descriptor for fsync; syncing a file does not
        // by itself sync its name in the folder.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            return false;
        }
        const bool synced = fsync(fd) == 0;
        ::close(fd);
        return synced;
    }
} // namespace

// Holds no state of a single upload: that lives in an Upload on the stack of upload(), so several
// requests can be received side by side and meet only at the database lock.
struct UploadEndpoint::Impl
{
    ServiceCore& core;

    /** A fault for tests: the process is killed at the named step of publishing a build. */
    void crashPoint(const char* step) const
    {
        if (core.options.crashAt == step) {
            // SIGKILL cannot be caught, so no destructor or rollback runs and the files stay as
            // they are at this step, as after a real crash.
            std::fprintf(stderr, "zeph-devservice: killed at %s\n", step);
            ::kill(::getpid(), SIGKILL);
        }
    }

    /**
     * Checks the text fields of an upload; @p caller is set on success. A session named in the
     * fields ("_uId", "_token") must be the key's; one proven by the address (@p sessionUid) too.
     */
    std::optional<Failure> checkUploadFields(const Params& fields, const std::string& sessionUid, User* caller)
    {
        // The caller holds the database lock and has cleared storageFault. A failed lookup looks
        // like an unknown key or a free shortcut here, so the caller must read the flag before
        // using the result.
        for (const char* name : kUploadFields) {
            if (!fields.count(name)) {
                return Failure { 400, kUploadFieldMissing, std::string("缺少字段：") + name };
            }
        }
        const std::string key = get(fields, "_api_key");
        if (sameSecret(key, core.options.defaultApiKey)) {
            return Failure { 401, kLoginNeeded, "请先登录" };
        }
        std::optional<User> user = core.userBy("api_key", key);
        if (!user) {
            return Failure { 401, kBadApiKey, "API Key 无效" };
        }
        // Naming one of the two is enough to require both: the absent one reads as empty and is
        // compared with the user's value.
        if ((fields.count("_uId") || fields.count("_token"))
            && (!sameSecret(get(fields, "_uId"), user->uid) || !sameSecret(get(fields, "_token"), user->token))) {
            return Failure { 401, kSessionInvalid, "登录已失效，请重新登录" };
        }
        // Stops an upload whose address carries the session of one user while its fields carry the
        // key of another.
        if (!sessionUid.empty() && !sameSecret(sessionUid, user->uid)) {
            return Failure { 401, kSessionInvalid, "登录已失效，请重新登录" };
        }
        if (!sameSecret(get(fields, "uKey"), user->uid)) {
            return Failure { 403, kSessionInvalid, "uKey 与 API Key 不符" };
        }
        const std::string installType = get(fields, "installType");
        // One to three digits keep the value between 0 and 999, so the std::stoll in storeApp()
        // can neither throw nor overflow. "1000" and "-1" are refused.
        if (installType.empty() || installType.size() > 3
            || installType.find_first_not_of("0123456789") != std::string::npos) {
            return Failure { 400, kBadParameter, "安装方式无效" };
        }
        if (installType == "2" && get(fields, "password").empty()) {
            return Failure { 400, kPasswordNeeded, "密码安装需要设置密码" };
        }
        // find_first_not_of gives npos for an empty name as well as for one of blanks only, so
        // both are refused.
        if (get(fields, "name").find_first_not_of(" \t\r\n") == std::string::npos) {
            return Failure { 400, kBadParameter, "应用名称不能为空" };
        }
        const std::string shortcut = get(fields, "shortcut");
        if (!validShortcut(shortcut)) {
            return Failure { 400, kShortcutMalformed, "短链接只能包含字母、数字、“-”和“_”" };
        }
        // A shortcut of the user's own app passes, as that is how a new build of it arrives; only
        // another user's app is a conflict.
        if (const auto app = core.appBy("shortcut = ?1", { shortcut }); app && app->uid != user->uid) {
            return Failure { 409, kShortcutTaken, "短链接已被其他应用占用" };
        }
        *caller = *user;
        return std::nullopt;
    }

    // The state of one request. While inFile is set and discard is not, file and sha are open and
    // usable; acceptData() relies on this. The destructor cleans up on every return path of
    // upload().
    struct Upload
    {
        Params fields;
        std::string part;
        bool inFile = false;
        bool sawFile = false;
        // Set when the rest of the file is to be read but not stored, so that the client can
        // finish sending and then read the refusal.
        bool discard = false;
        std::optional<Failure> failure;
        // Names the file that the destructor deletes; it is cleared once the file has moved to its
        // final place.
        std::string tempPath;
        FILE* file = nullptr;
        EVP_MD_CTX* sha = nullptr;
        std::uint64_t size = 0;
        std::string fileName, contentType;
        std::string sessionUid; ///< the user whose session the address carries

        ~Upload()
        {
            closeFile();
            if (!tempPath.empty()) {
                std::error_code ec;
                fs::remove(tempPath, ec); // a half-received or refused file never stays
            }
            EVP_MD_CTX_free(sha);
        }
        // May be called repeatedly: the pointer is reset even after an error. A write error can
        // show up only at flush, sync or close, so it is recorded here, but it does not replace an
        // earlier failure.
        void closeFile()
        {
            if (file) {
                const bool synced = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
                if ((std::fclose(file) != 0 || !synced) && !failure) {
                    failure = Failure { 500, kStorageFailed, "无法保存上传的文件" };
                }
                file = nullptr;
            }
        }
    };

    // Returns false only to stop reading the body. A refusal that should let the body run to its
    // end sets failure and discard and returns true.
    bool acceptPart(Upload& up, const MultipartParser::Part& part)
    {
        // A new part ends the one before it, so a file still open is synced and closed first.
        up.closeFile();
        up.inFile = false;
        if (part.fileName.empty() && part.name != "file") {
            up.part = part.name;
            // Bounds the memory that field names can take. The test runs before the insertion, so
            // 65 distinct names fit and the next text part ends the upload.
            if (up.fields.size() > 64) {
                up.failure = Failure { 400, kUploadMalformed, "上传内容格式错误" };
                return false;
            }
            // Creates the entry even if no data follows, so an empty field counts as present. A
            // repeated name starts over, and its last value is the one kept.
            up.fields[part.name].clear();
            return true;
        }
        up.inFile = true;
        // Reached for a part named "file" or for one with a file name. A second file, or a file
        // under another name, is refused, and its bytes are dropped.
        if (part.name != "file" || up.sawFile) {
            up.failure = Failure { 400, kUploadMalformed, "上传内容只能有一个文件字段“file”" };
            up.discard = true;
            return true;
        }
        up.sawFile = true;
        up.fileName = part.fileName;
        up.contentType = part.contentType;
        // An earlier part already failed, so no temporary file is opened for this one.
        if (up.failure) {
            up.discard = true;
            return true;
        }
        {
            // The lock covers the check alone and is released before the file's bytes arrive, so a
            // slow upload does not hold up other requests.
            std::lock_guard lock(core.db.lock());
            core.storageFault = false;
            User user;
            std::optional<Failure> failure = checkUploadFields(up.fields, up.sessionUid, &user);
            if (core.storageFault) {
                failure = ServiceCore::storageFailure();
            }
            if (failure) {
                // Refused on the fields alone: the rest of the body is read and dropped, so the
                // client still gets the answer.
                up.failure = failure;
                up.discard = true;
                return true;
            }
        }
        // The random suffix keeps uploads running at the same time apart. The path is set before
        // fopen so that the destructor removes the file even if a later step fails.
        up.tempPath = (fs::path(core.options.dataDir) / "uploads" / ("partial-" + randomHex(8))).string();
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
            // A field may hold exactly 1 MiB; one byte more ends the upload. The sum is tested
            // before the append, so the memory used never passes the limit.
            if (value.size() + length > kMaxFieldBytes) {
                up.failure = Failure { 400, kUploadMalformed, "字段“" + up.part + "”过长" };
                return false;
            }
            value.append(data, length);
            return true;
        }
        // Counted before the discard test, so the size limit also ends the reading of a file that
        // was already refused. All file parts add to the same sum.
        up.size += length;
        if (up.size > core.options.maxUpload) {
            up.failure = Failure { 413, kUploadTooLarge, "文件超过大小上限" };
            return false;
        }
        if (up.discard) {
            return true;
        }
        // After a failed write the rest of the file is still read, and the storage error is
        // answered at the end.
        if (std::fwrite(data, 1, length, up.file) != length) {
            up.failure = Failure { 500, kStorageFailed, "无法保存上传的文件" };
            up.discard = true;
            return true;
        }
        // Hashes just what was written, in the order it came, so the digest is ready at the end
        // without reading the file again.
        EVP_DigestUpdate(up.sha, data, length);
        return true;
    }

    void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
    {
        // Unlike ServiceCore::fail(), this sends the failure's own HTTP status. The connection is
        // closed because part of the body may still be unread, and those bytes would be taken for
        // the next request.
        auto answer = [&res](const Failure& failure) {
            sendJson(res, failure.status, envelope(failure.code, failure.message));
            res.set_header("Connection", "close");
        };
        Upload up;
        if (const auto failure = checkSession(req, &up.sessionUid)) {
            answer(*failure); // the body is not read
            return;
        }
        // Must run before the Content-Type header is replaced below, since the boundary is taken
        // from it.
        const std::string boundary = MultipartParser::boundaryOf(req.get_header_value("Content-Type"));
        if (boundary.empty()) {
            answer({ 400, kUploadMalformed, "上传内容必须是 multipart/form-data" });
            return;
        }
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
        // Both are needed: the reader reports that the stream ended without error, the parser that
        // the multipart body was whole.
        const bool complete = read && parser.complete();
        if (read && !complete && !up.failure) {
            up.failure = Failure { 400, kUploadMalformed, "上传内容格式错误" };
        }
        // Must come before the package is inspected or renamed: data still in the buffer would be
        // missing from the file, and a write error found here has to reach the checks below.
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
        // Without a file part the fields were not checked yet, so a bad field is reported ahead of
        // the missing file.
        if (!up.sawFile) {
            std::lock_guard lock(core.db.lock());
            core.storageFault = false;
            User user;
            const std::optional<Failure> failure = checkUploadFields(up.fields, up.sessionUid, &user);
            answer(core.storageFault ? ServiceCore::storageFailure()
                                     : failure.value_or(Failure { 400, kUploadNoFile, "缺少文件字段“file”" }));
            return;
        }
        crashPoint("file-written");
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        // The context is valid here: a file part was seen and no failure was recorded, so its
        // setup in acceptPart() succeeded.
        EVP_DigestFinal_ex(up.sha, digest, &digestLength);
        const std::string sha256 = toHex(digest, digestLength);

        // Either sign is enough. The size test keeps the start position of compare in range:
        // "demo.apk" has 8 characters, so the last 4 are compared from position 4.
        const bool android = up.contentType == "application/vnd.android.package-archive"
            || (up.fileName.size() > 4 && up.fileName.compare(up.fileName.size() - 4, 4, ".apk") == 0);
        PackageInfo package;
        // Runs without the lock, as reading a large package takes time. Only Refused ends the
        // upload; another result may leave the package name empty, which is handled below.
        if (inspectPackage(up.tempPath, android, &package) == Inspection::Refused) {
            answer({ 400, kPackageUnreadable, "无法读取安装包里的 Info.plist" });
            return;
        }

        // Held until the function returns, so neither the shortcut nor the app can change between
        // the checks and the commit.
        std::lock_guard lock(core.db.lock());
        core.storageFault = false;
        User user;
        // The state may have changed meanwhile.
        std::optional<Failure> refusal = checkUploadFields(up.fields, up.sessionUid, &user);
        const std::string type = android ? "android" : "ios";
        std::string packageName = package.packageName;
        if (!refusal && packageName.empty()) {
            // An unreadable package: take the package name the client prepared last.
            Statement st(core.db.handle(),
                "SELECT package_name FROM prepares WHERE uid = ?1 AND type = ?2 ORDER BY id DESC LIMIT 1");
            st.bind(1, user.uid).bind(2, type);
            // Without such a row the name stays empty, and the search for an app with the same
            // package is skipped.
            if (st.step()) {
                packageName = st.text(0);
            }
            core.checked(st);
        }
        const std::string shortcut = get(up.fields, "shortcut");
        // The field check refused a shortcut held by another user, so an app found here is the
        // caller's own.
        const std::optional<App> app = refusal ? std::nullopt : core.appBy("shortcut = ?1", { shortcut });
        // A build of an existing app is that app's: the same identifier on the same platform.
        if (!refusal && app
            && (app->type != type || (!package.packageName.empty() && package.packageName != app->packageName))) {
            refusal = Failure { 409, kPackageOfAnotherApp,
                "安装包（" + describe(package.packageName, type) + "）不属于短链接“" + shortcut + "”的应用（"
                    + describe(app->packageName, app->type) + "），请换一个短链接" };
        }
        // Keeps one shortcut for each user, package name and platform: the same package under a
        // second shortcut is refused, and the message names the first.
        if (!refusal && !app && !packageName.empty()) {
            if (auto known
                = core.appBy("uid = ?1 AND package_name = ?2 AND type = ?3", { user.uid, packageName, type })) {
                refusal = Failure { 409, kAppHasShortcut, "该应用已有短链接“" + known->shortcut + "”" };
            }
        }
        // Read before the refusal, because a failed lookup can itself have caused one.
        if (core.storageFault) {
            answer(ServiceCore::storageFailure());
            return;
        }
        if (refusal) {
            answer(*refusal);
            return;
        }
        const std::string buildKey = randomHex(16);
        const std::string extension = android ? ".apk" : ".ipa";
        const fs::path builds = fs::path(core.options.dataDir) / "builds";
        const fs::path finalPath = builds / (buildKey + extension);
        std::string iconPath;
        if (!package.icon.empty()) {
            iconPath = (builds / (buildKey + ".png")).string();
            // The icon is optional: if it cannot be written, what exists of it is removed and the
            // build is published without one.
            if (!writeSynced(iconPath, package.icon)) {
                std::error_code ec;
                fs::remove(iconPath, ec);
                iconPath.clear();
            }
        }
        // The files are in their final place, synced, before the rows name them: a crash at any
        // step leaves files without rows at most, which the next start removes.
        std::error_code ec;
        fs::rename(up.tempPath, finalPath, ec);
        // Syncing the folder covers the icon's entry as well, since it was written there earlier.
        // If the rename failed, the file is still at its temporary path and the destructor removes
        // it; if only the sync failed, it is removed from its new place.
        if (ec || !syncFolder(builds)) {
            std::error_code ignored;
            if (!ec) {
                fs::remove(finalPath, ignored);
            }
            if (!iconPath.empty()) {
                fs::remove(iconPath, ignored);
            }
            answer(ServiceCore::storageFailure());
            return;
        }
        // The file now belongs to the build, so the destructor has nothing left to delete.
        up.tempPath.clear();
        crashPoint("file-moved");
        const std::string appKey = app ? app->appKey : randomHex(16);
        // The chain stops at the first step that fails, so COMMIT is reached only with both rows
        // stored. BEGIN IMMEDIATE takes SQLite's write lock at the start, not at the first write.
        const bool committed = core.db.exec("BEGIN IMMEDIATE")
            && storeApp(app, appKey, user, packageName, type, up.fields)
            && storeBuild(buildKey, appKey, finalPath.string(), iconPath, package, sha256, up)
            && core.db.exec("COMMIT");
        if (!committed) {
            // Undoes an app row whose build could not be stored; the files are then removed
            // because no row names them.
            core.db.exec("ROLLBACK");
            fs::remove(finalPath, ec);
            if (!iconPath.empty()) {
                fs::remove(iconPath, ec);
            }
            answer(ServiceCore::storageFailure());
            return;
        }
        crashPoint("rows-committed");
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
        // Shortcut, package name, type, owner and creation time of a known app stay as they were;
        // only what the upload form may change is written.
        if (app) {
            Statement st(core.db.handle(),
                "UPDATE apps SET name = ?2, password = ?3, install_type = ?4, description = ?5, "
                "updated = ?6 WHERE app_key = ?1");
            st.bind(1, appKey).bind(2, get(fields, "name")).bind(3, get(fields, "password"));
            st.bind(4, installType).bind(5, get(fields, "updateDescription"));
            return st.bind(6, now()).run();
        }
        Statement st(core.db.handle(),
            "INSERT INTO apps (app_key, uid, package_name, type, shortcut, name, password, "
            "install_type, description, publish_range, created, updated) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '1', ?10, ?10)");
        // Placeholder ?10 is used twice, so a new app has the same creation and update time.
        st.bind(1, appKey).bind(2, user.uid).bind(3, packageName).bind(4, type).bind(5, get(fields, "shortcut"));
        st.bind(6, get(fields, "name")).bind(7, get(fields, "password"));
        st.bind(8, installType).bind(9, get(fields, "updateDescription"));
        return st.bind(10, now()).run();
    }

    // Runs inside the transaction of upload(), after storeApp(), so the app's row exists when this
    // one names it. The text fields are kept as one JSON object beside the columns.
    bool storeBuild(const std::string& buildKey, const std::string& appKey, const std::string& file,
        const std::string& iconPath, const PackageInfo& package, const std::string& sha256, const Upload& up)
    {
        QJsonObject fieldRecord;
        for (const auto& [name, value] : up.fields) {
            if (name != "_api_key") { // the key is a secret: not kept with the build
                fieldRecord.insert(q(name), q(value));
            }
        }
        Statement st(core.db.handle(),
            "INSERT INTO builds (build_key, app_key, file, file_name, content_type, size, sha256, "
            "fields, version, build, icon, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        st.bind(1, buildKey).bind(2, appKey).bind(3, file).bind(4, up.fileName).bind(5, up.contentType);
        st.bind(6, static_cast<std::int64_t>(up.size)).bind(7, sha256);
        st.bind(8, QJsonDocument(fieldRecord).toJson(QJsonDocument::Compact).toStdString());
        st.bind(9, package.version).bind(10, package.build).bind(11, iconPath).bind(12, now());
        return st.run();
    }

    /**
     * A client may name its session in the address: then it is checked as on every API route,
     * before a byte of the body is read. @p sessionUid is set to its user.
     */
    std::optional<Failure> checkSession(const httplib::Request& req, std::string* sessionUid)
    {
        // Without a session in the address there is nothing to check here; the fields of the body
        // must then identify the user.
        if (!req.has_param("_uId") && !req.has_param("_token")) {
            return std::nullopt;
        }
        std::lock_guard lock(core.db.lock());
        core.storageFault = false;
        Failure failure {};
        const std::optional<Caller> caller = core.authenticate(paramsOf(req), Scope::UserKey, &failure);
        // Read before the caller is looked at: after a failed lookup authenticate() reports an
        // invalid key, which would blame the client for a storage error.
        if (core.storageFault) {
            return ServiceCore::storageFailure();
        }
        if (!caller) {
            return failure;
        }
        if (sessionUid) {
            *sessionUid = caller->user.uid;
        }
        return std::nullopt;
    }

    /** Checks an upload on its headers alone. */
    std::optional<Failure> checkUploadHeaders(const httplib::Request& req)
    {
        // A request without this header, such as a chunked one, passes; acceptData() then counts
        // the bytes as they come.
        if (req.has_header("Content-Length")) {
            const std::string length = req.get_header_value("Content-Length");
            // The extra 1 MiB leaves room for the text fields and part headers around the file:
            // with the default limit of 4294967296 bytes, up to 4296015872 are accepted. At most
            // 19 digits are converted, which fit in 64 bits.
            if (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 19
                || std::stoull(length) > core.options.maxUpload + (1u << 20)) {
                return Failure { 413, kUploadTooLarge, "文件超过大小上限" };
            }
        }
        if (!req.is_multipart_form_data()) {
            return Failure { 400, kUploadMalformed, "上传内容必须是 multipart/form-data" };
        }
        if (req.has_param("_uId") || req.has_param("_token")) {
            // No uid is wanted at this stage, only the verdict; upload() repeats the check and
            // keeps the user.
            return checkSession(req, nullptr);
        }
        if (req.has_param("_api_key")) { // its key alone, checked here as well
            std::lock_guard lock(core.db.lock());
            core.storageFault = false;
            const std::string key = req.get_param_value("_api_key");
            if (sameSecret(key, core.options.defaultApiKey) || !core.userBy("api_key", key)) {
                // An unknown key and a failed lookup both end up here, and the flag decides which
                // of the two is answered.
                return core.storageFault ? ServiceCore::storageFailure() : Failure { 401, kBadApiKey, "API Key 无效" };
            }
        }
        return std::nullopt;
    }
};

UploadEndpoint::UploadEndpoint(ServiceCore& core)
    : m_impl(std::make_unique<Impl>(Impl { core }))
{
}

// Defined here, where Impl is a complete type, which deleting it requires.
UploadEndpoint::~UploadEndpoint() = default;

// Reads no part of the body. upload() does not call it, so the Content-Length test applies only
// where the caller runs this first.
std::optional<Failure> UploadEndpoint::checkHeaders(const httplib::Request& req)
{
    return m_impl->checkUploadHeaders(req);
}

void UploadEndpoint::upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
{
    m_impl->upload(req, res, reader);
}

} // namespace devservice
