// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Database.h"
#include "Service.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace devservice {

constexpr int kPbkdf2Iterations = 100000;

/** Envelope codes of the stand-in. */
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
    kPackageOfAnotherApp = 2011,
    kNotProvided = 404,
};

struct Failure
{
    int status;
    int code;
    std::string message;
};

using Params = std::map<std::string, std::string>;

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

struct Build
{
    std::string buildKey, file, fileName, contentType, version, build, icon;
    std::int64_t size = 0;
};

/** Who is calling: a signed-in user, or the program before login (the built-in key). */
struct Caller
{
    bool signedIn = false;
    User user;
};

enum class Scope { AnyKey, UserKey };

std::int64_t now();
std::string toHex(const unsigned char* bytes, size_t size);
std::string randomHex(size_t bytes);
std::string hashPassword(const std::string& password, const std::string& salt, int iterations);
/** Compares secrets in a time that does not depend on where they differ. */
bool sameSecret(const std::string& a, const std::string& b);
bool validEmail(const std::string& email);
bool validShortcut(const std::string& shortcut);
std::string html(const std::string& text);
QString q(const std::string& text);
void sendJson(httplib::Response& res, int status, const QJsonObject& object);
QJsonObject envelope(int code, const std::string& message, const QJsonValue& data = QJsonObject());
/** The form fields of a request: its query and URL-encoded or multipart text fields. */
Params paramsOf(const httplib::Request& req);
std::string get(const Params& params, const char* key);
/** A whole HTML page of the stand-in. */
std::string page(const std::string& title, const std::string& body);

/**
 * @brief What every resource of the stand-in shares: the options, the database and its
 * lookups, the session check and the answer envelopes.
 *
 * The lookups run under the database lock, which the caller holds.
 */
class ServiceCore
{
public:
    ServiceCore(const Options& options, Database& db);

    const Options& options;
    Database& db;
    /** Set by a lookup whose statement failed (as against finding nothing); used under the lock. */
    bool storageFault = false;

    /** False after a failed statement, and notes the fault. */
    bool checked(const Statement& st);
    std::optional<User> userBy(const char* column, const std::string& value);
    std::optional<App> appBy(const std::string& where, const std::vector<std::string>& values);
    std::optional<Build> latestBuild(const std::string& appKey);

    /** Checks "_api_key", "_uId" and "_token"; the built-in key is enough for @p scope AnyKey. */
    std::optional<Caller> authenticate(const Params& params, Scope scope, Failure* failure);

    /** Refusals are answered with HTTP 200 and their code; a fault of the service itself with its 5xx. */
    static void fail(httplib::Response& res, const Failure& failure);
    static Failure storageFailure();
    static void ok(httplib::Response& res, const QJsonValue& data = QJsonObject(), const std::string& message = "ok");

    /** A download ticket of @p buildKey, bound to @p uid when it is given (a ticket of the owner). */
    std::string ticket(const std::string& buildKey, const std::string& uid = {}) const;

private:
    std::string m_ticketSecret;
};

/** The API operations: each resource adds its own under their method paths ("user/login", ...). */
class ApiRoutes
{
public:
    using Handler = std::function<void(const Caller&, const Params&, httplib::Response&)>;

    explicit ApiRoutes(ServiceCore& core);
    void add(const char* path, Scope scope, Handler handler);
    /** Checks the caller, runs the operation under the database lock and answers. */
    void dispatch(const std::string& method, const Params& params, httplib::Response& res);

private:
    struct Route
    {
        std::string path;
        Scope scope;
        Handler handler;
    };
    ServiceCore& m_core;
    std::vector<Route> m_routes;
};

} // namespace devservice
