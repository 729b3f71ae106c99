// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

/**
 * @brief Who is signed in, kept across runs: the user id and record in the per-user defaults
 * store, the user's API key and the record's request token in the system keyring.
 *
 * A login is first stored as before, its two secrets encrypted under the store key in the
 * settings file, and then moved into the keyring (service keyringService(), key the user id);
 * the file's copy goes only once the keyring has confirmed the write. When the keyring
 * refuses or cannot be reached, the encrypted copy stays where it is and is used. A stored
 * login whose secrets are in the keyring is read by restoreStoredLogin at start; until then
 * nobody counts as signed in. currentUserInfo merges the secrets back, so callers see the
 * record as the service sent it.
 */
class SRLoginModel final
{
public:
    static constexpr auto kUidKey = "ENV_LOGGED_UID";
    static constexpr auto kApiKeyKey = "EVN_LOGGED_API_KEY";
    static constexpr auto kUserInfoKey = "ENV_LOGGED_USERINFO";
    static constexpr auto kApiTokenKey = "ENV_LOGGED_API_TOKEN";
    static constexpr auto kLastEmailKey = "ENV_LAST_LOGIN_EMAIL";

    /** True when the stored user id is a valid string of exactly 32 characters and its API key can be read. */
    static bool isLogged();
    static void setLoginWithUId(const QString& uid, const QString& apiKey, const QVariantMap& userInfo);
    /** Stores "0" as the user id and deletes the secrets from the keyring; the record and the file's encrypted copy
     * stay. */
    static void setLogout();
    /** The stored user id as it is; an invalid QVariant when none is stored. */
    static QVariant currentUid();
    /** The stored user record with its secrets merged back; an invalid QVariant when none is stored. */
    static QVariant currentUserInfo();
    /** "" when no valid user id is stored; a null string when its key is missing or cannot be read. */
    static QString currentAPIKey();
    /** Copies the stored user id and record into the shared environment. */
    static void setAutoLogin();

    /** The keyring's service name for the program's logins. */
    static QString keyringService();
    /**
     * Reads the stored login from where it is kept: the settings file at once, the keyring
     * asynchronously. @p done runs when it is known (before this returns when no keyring read
     * is needed), unless @p context is gone by then. A login still in the file is moved.
     */
    static void restoreStoredLogin(QObject* context, std::function<void()> done);
    /**
     * restoreStoredLogin for the command line: waits for the keyring up to @p timeoutMs;
     * false when it did not answer in time (a later answer is not taken: signed out).
     */
    static bool restoreStoredLoginAndWait(int timeoutMs);
    /** Waits up to @p timeoutMs for keyring writes and deletions under way; false when some are left. */
    static bool waitForKeyring(int timeoutMs);
    /** How long the command line waits for the keyring: ZEPH_KEYRING_TIMEOUT seconds, 20 by default. */
    static int keyringWaitMs();

    enum class KeyringProblem {
        Refused, ///< the keyring did not take the login, which stays encrypted in the file
        Unreadable, ///< the login stored in the keyring could not be read back: signed out
    };
    /**
     * @p notice hears what the user should know of the keyring, with the keyring's own words:
     * a refusal once (until the keyring takes a login again), a login it cannot give back
     * each time. A keyring that is not there at all is no news: the file keeps the login.
     */
    static void setKeyringNotice(std::function<void(KeyringProblem problem, const QString& detail)> notice);

    /** The e-mail address of the last successful sign-in in the window, or "". */
    static QString lastEmail();
    static void setLastEmail(const QString& email);

private:
    static QString decryptStored(const char* key);
};
