// SPDX-License-Identifier: GPL-3.0-or-later
#include "Users.h"

#include <httplib.h>
#include <openssl/rand.h>

namespace devservice {
namespace {
    // Keeps the accounts in the users table: sign-up, login and requests for a password reset. The
    // routes pull their fields out of the request parameters and answer through ServiceCore with
    // either a failure or a success record. Sign-up goes through registerUser, which checks the
    // input, stores a salted hash with fresh random keys and hands a refusal back as a Failure.
    // Login repeats that hash with the stored salt and iteration count and compares the two. A
    // reset request for a known address adds a row to password_resets.
    size_t characterCount(const std::string& utf8)
    {
        size_t count = 0;
        for (unsigned char c : utf8) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "密码" is six
            // bytes but counts as two characters.
            count += (c & 0xC0) != 0x80;
        }
        return count;
    }

    QJsonObject userRecord(const User& user)
    {
        return { { "userKey", q(user.uid) }, { "userAPIKey", q(user.apiKey) }, { "userName", q(user.name) },
            { "userEmail", q(user.email) }, { "u_api_token", q(user.token) } };
    }
} // namespace

Users::Users(ServiceCore& core)
    : m_core(core)
{
}

void Users::addRoutes(ApiRoutes& routes)
{
    routes.add("user/login", Scope::AnyKey,
        [this](const Caller&, const Params& params, httplib::Response& res) { login(params, res); });
    routes.add("user/register", Scope::AnyKey,
        [this](const Caller&, const Params& params, httplib::Response& res) { registration(params, res); });
    routes.add("user/forgetPassword", Scope::AnyKey,
        [this](const Caller&, const Params& params, httplib::Response& res) { forgetPassword(params, res); });
}

std::optional<Failure> Users::registerUser(
    const std::string& email, const std::string& name, const std::string& password, User* created)
{
    if (!validEmail(email)) {
        return Failure { 400, kEmailMalformed, "邮箱地址格式不正确" };
    }
    // An empty name is refused along with one of nothing but whitespace, as the search finds no
    // other character in either. The limit of 200 counts bytes, not characters.
    if (name.find_first_not_of(" \t\r\n") == std::string::npos || name.size() > 200) {
        return Failure { 400, kNameEmpty, "用户名不能为空" };
    }
    // The minimum counts characters, the maximum bytes, which bounds what is given to the hash.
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
    // Stored with the row, so that login can repeat this account's hash even after the constant
    // has changed.
    user.iterations = kPbkdf2Iterations;
    user.hash = hashPassword(password, user.salt, user.iterations);
    user.apiKey = randomHex(16);
    user.token = randomHex(16);
    Statement st(m_core.db.handle(),
        "INSERT INTO users (uid, email, name, salt, hash, iterations, api_key, token, created) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    st.bind(1, user.uid).bind(2, user.email).bind(3, user.name).bindBlob(4, user.salt).bindBlob(5, user.hash);
    st.bind(6, std::int64_t { user.iterations }).bind(7, user.apiKey).bind(8, user.token).bind(9, now());
    if (!st.run()) {
        // The error code does not tell which column clashed, so the address is looked up before
        // the clash is put down to it; any other failure is answered with 500.
        if (sqlite3_extended_errcode(m_core.db.handle()) == SQLITE_CONSTRAINT_UNIQUE && m_core.userBy("email", email)) {
            return Failure { 409, kEmailTaken, "该邮箱已注册" };
        }
        return Failure { 500, kStorageFailed, "无法保存用户" };
    }
    if (created) {
        *created = user;
    }
    return std::nullopt;
}

void Users::login(const Params& params, httplib::Response& res)
{
    const std::optional<User> user = m_core.userBy("email", get(params, "email"));
    const std::string password = get(params, "password");
    // An unknown address costs the same time as a wrong password.
    const std::string hash = hashPassword(
        password, user ? user->salt : std::string(16, '\0'), user ? user->iterations : kPbkdf2Iterations);
    // A missing user is tested first, because user->hash may be read only when there is one.
    if (!user || !sameSecret(hash, user->hash)) {
        ServiceCore::fail(res, { 200, kWrongLogin, "邮箱或密码错误" });
        return;
    }
    ServiceCore::ok(res, userRecord(*user), "登录成功");
}

void Users::registration(const Params& params, httplib::Response& res)
{
    if (const auto failure
        = registerUser(get(params, "email"), get(params, "name"), get(params, "password"), nullptr)) {
        ServiceCore::fail(res, *failure);
        return;
    }
    ServiceCore::ok(res, QJsonObject(), "注册成功");
}

void Users::forgetPassword(const Params& params, httplib::Response& res)
{
    const std::string email = get(params, "email");
    if (!validEmail(email)) {
        ServiceCore::fail(res, { 400, kEmailMalformed, "邮箱地址格式不正确" });
        return;
    }
    const std::optional<User> user = m_core.userBy("email", email);
    if (!user) {
        ServiceCore::fail(res, { 404, kEmailUnknown, "该邮箱未注册" });
        return;
    }
    Statement st(m_core.db.handle(), "INSERT INTO password_resets (uid, email, created) VALUES (?1, ?2, ?3)");
    st.bind(1, user->uid).bind(2, user->email).bind(3, now());
    if (!st.run()) {
        ServiceCore::fail(res, ServiceCore::storageFailure());
        return;
    }
    ServiceCore::ok(res, QJsonObject(), "重置密码的邮件已发送");
}

} // namespace devservice
