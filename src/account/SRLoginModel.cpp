// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SRLoginModel.h"

#include "account/AES.h"
#include "account/SREnvironmentModel.h"
#include "platform/DefaultsStore.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "service/ServiceCredentials.h"

#include <QCoreApplication>
#include <QStringDecoder>

namespace {
constexpr auto kRecordApiKey = "userAPIKey";
constexpr auto kRecordToken = "u_api_token";
constexpr auto kRecordHasApiKey = "ENV_LOGGED_USERINFO_HAS_API_KEY";

QString storeKey()
{
    return Configuration::instance().storeKey;
}
} // namespace

bool SRLoginModel::isLogged()
{
    const QVariant uid = DefaultsStore::standard().value(kUidKey);
    return DataCheck::isValidString(uid) && uid.toString().size() == 32;
}

void SRLoginModel::setLoginWithUId(const QString& uid, const QString& apiKey, const QVariantMap& userInfo)
{
    DefaultsStore& store = DefaultsStore::standard();
    const auto encryptedKey = AES::AES256EncryptWithKey(apiKey.toUtf8(), storeKey());

    // The record is stored whole but for its two secrets, which are kept encrypted only.
    QVariantMap record = userInfo;
    record.remove(kRecordApiKey);
    const QVariant token = record.take(kRecordToken);

    store.setValue(kApiKeyKey, encryptedKey.value_or(QByteArray()));
    store.setValue(kUidKey, uid);
    store.setValue(kUserInfoKey, record);
    if (token.isValid()) {
        const auto encryptedToken = AES::AES256EncryptWithKey(token.toString().toUtf8(), storeKey());
        store.setValue(kApiTokenKey, encryptedToken.value_or(QByteArray()));
    } else {
        store.remove(kApiTokenKey);
    }
    // Remember whether the record carried the API key, so that it comes back as it was sent.
    store.setValue(kRecordHasApiKey, userInfo.contains(kRecordApiKey) ? "1" : "0");
    store.sync();
}

void SRLoginModel::setLogout()
{
    DefaultsStore::standard().setValue(kUidKey, QStringLiteral("0"));
    DefaultsStore::standard().sync();
}

namespace {
// Every request signs with the stored login; the request core asks for it through this provider.
void provideCredentials()
{
    ServiceCredentials::setProvider([] {
        return ServiceCredentials { SRLoginModel::currentUid(), SRLoginModel::currentAPIKey(),
            SRLoginModel::currentUserInfo().toMap().value(QStringLiteral("u_api_token")) };
    });
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(provideCredentials)

QVariant SRLoginModel::currentUid()
{
    return DefaultsStore::standard().value(kUidKey);
}

QVariant SRLoginModel::currentUserInfo()
{
    DefaultsStore& store = DefaultsStore::standard();
    const QVariant stored = store.value(kUserInfoKey);
    if (!stored.isValid()) {
        return {};
    }
    QVariantMap record = stored.toMap();
    if (store.value(kRecordHasApiKey).toString() == "1") {
        const QString apiKey = decryptStored(kApiKeyKey);
        if (!apiKey.isNull()) {
            record.insert(kRecordApiKey, apiKey);
        }
    }
    if (store.contains(kApiTokenKey)) {
        const QString token = decryptStored(kApiTokenKey);
        if (!token.isNull()) {
            record.insert(kRecordToken, token);
        }
    }
    return record;
}

QString SRLoginModel::currentAPIKey()
{
    if (!isLogged()) {
        return QStringLiteral("");
    }
    return decryptStored(kApiKeyKey);
}

QString SRLoginModel::decryptStored(const char* key)
{
    const QVariant stored = DefaultsStore::standard().value(key);
    if (!stored.isValid()) {
        return {};
    }
    const auto plain = AES::AES256DecryptWithKey(stored.toByteArray(), storeKey());
    if (!plain) {
        return {};
    }
    // A wrong key now and then passes the padding check: only valid UTF-8 counts as a key.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*plain);
    if (decoder.hasError()) {
        return {};
    }
    if (text.isNull()) {
        text = QStringLiteral("");
    }
    return text;
}

void SRLoginModel::setAutoLogin()
{
    SREnvironmentModel* environment = SREnvironmentModel::sharedEnvironment();
    environment->setObject(DefaultsStore::standard().value(kUidKey), kUidKey);
    environment->setObject(currentUserInfo(), kUserInfoKey);
}
