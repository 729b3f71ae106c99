// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

/**
 * @brief Who is signed in, kept in the per-user defaults store across runs.
 *
 * The user's API key and the record's request token are stored only encrypted under the
 * store key; currentUserInfo merges them back, so callers see the record as the service
 * sent it.
 */
class SRLoginModel final
{
public:
    static constexpr auto kUidKey = "ENV_LOGGED_UID";
    static constexpr auto kApiKeyKey = "EVN_LOGGED_API_KEY";
    static constexpr auto kUserInfoKey = "ENV_LOGGED_USERINFO";
    static constexpr auto kApiTokenKey = "ENV_LOGGED_API_TOKEN";

    /** True when the stored user id is a valid string of exactly 32 characters. */
    static bool isLogged();
    static void setLoginWithUId(const QString& uid, const QString& apiKey, const QVariantMap& userInfo);
    /** Stores "0" as the user id; the key and the record stay stored. */
    static void setLogout();
    /** The stored user id as it is; an invalid QVariant when none is stored. */
    static QVariant currentUid();
    /** The stored user record with its secrets merged back; an invalid QVariant when none is stored. */
    static QVariant currentUserInfo();
    /** "" when signed out; a null string when the stored key is missing or cannot be decrypted. */
    static QString currentAPIKey();
    /** Copies the stored user id and record into the shared environment. */
    static void setAutoLogin();

private:
    static QString decryptStored(const char* key);
};
