// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SRLoginModel.h"

#include "account/AES.h"
#include "account/SREnvironmentModel.h"
#include "platform/DefaultsStore.h"
#include "platform/Keyring.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "service/ServiceCredentials.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <memory>
#include <optional>

// Debug lines only when asked for (QT_LOGGING_RULES): the command line stays as quiet as without a keyring.
Q_LOGGING_CATEGORY(lcLogin, "zeph.account.login", QtInfoMsg)

namespace {
constexpr auto kRecordApiKey = "userAPIKey";
constexpr auto kRecordToken = "u_api_token";
constexpr auto kRecordHasApiKey = "ENV_LOGGED_USERINFO_HAS_API_KEY";
// Set once the user has been told that the keyring refused a login; cleared when it takes one.
constexpr auto kRefusalNoticed = "ENV_KEYRING_REFUSAL_NOTICED";
constexpr auto kPackedApiKey = "apiKey";
constexpr auto kPackedToken = "token";

/** The two secrets of a login. */
struct Secrets
{
    QString uid;
    QString apiKey;
    QVariant token; ///< invalid when the record had none
};

struct State
{
    /** The secrets that the keyring holds for the stored login, once it has confirmed them. */
    std::optional<Secrets> inKeyring;
    /** Counts logins, logouts and restores: an answer of the keyring for an earlier one is stale. */
    quint64 generation = 0;
    std::function<void(SRLoginModel::KeyringProblem, const QString&)> notice;
};

State& state()
{
    static State instance;
    return instance;
}

QString storeKey()
{
    return Configuration::instance().storeKey;
}

bool isValidUid(const QVariant& uid)
{
    return DataCheck::isValidString(uid) && uid.toString().size() == 32;
}

QString pack(const Secrets& secrets)
{
    QJsonObject object { { kPackedApiKey, secrets.apiKey } };
    if (secrets.token.isValid()) {
        object.insert(kPackedToken, secrets.token.toString());
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<Secrets> unpack(const QString& uid, const QString& packed)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(packed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || !document.object().value(kPackedApiKey).isString()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    Secrets secrets { uid, object.value(kPackedApiKey).toString(), {} };
    if (object.contains(kPackedToken)) {
        secrets.token = object.value(kPackedToken).toString();
    }
    return secrets;
}

void tell(SRLoginModel::KeyringProblem problem, const QString& detail)
{
    if (state().notice) {
        state().notice(problem, detail);
    }
}

/** The keyring did not take a login: it stays encrypted in the file, which the user hears once. */
void writeRefused(const Keyring::Result& result)
{
    if (result.status == Keyring::Status::Unavailable) {
        qCDebug(lcLogin) << "no system keyring; the login stays encrypted in the settings file:" << result.message;
        return;
    }
    qCDebug(lcLogin) << "the system keyring refused the login; it stays encrypted in the settings file:"
                     << result.message;
    DefaultsStore& store = DefaultsStore::standard();
    if (!state().notice || store.value(kRefusalNoticed).toString() == QLatin1String("1")) {
        return;
    }
    store.setValue(kRefusalNoticed, QStringLiteral("1"));
    store.sync();
    tell(SRLoginModel::KeyringProblem::Refused, result.message);
}

/**
 * Copies the secrets into the keyring; the settings file's encrypted copy @p fileCopy goes
 * only once the keyring has confirmed, and only while it is still the stored login.
 */
void moveToKeyring(const Secrets& secrets, const QByteArray& fileCopy)
{
    const quint64 generation = state().generation;
    Keyring::write(SRLoginModel::keyringService(), secrets.uid, pack(secrets), nullptr,
        [secrets, fileCopy, generation](const Keyring::Result& result) {
            if (result.status != Keyring::Status::Ok) {
                writeRefused(result);
                return;
            }
            DefaultsStore& store = DefaultsStore::standard();
            // A later login or logout has taken over; its own keyring job follows this one.
            if (state().generation != generation || store.value(SRLoginModel::kUidKey).toString() != secrets.uid
                || store.value(SRLoginModel::kApiKeyKey).toByteArray() != fileCopy) {
                return;
            }
            state().inKeyring = secrets;
            store.remove(SRLoginModel::kApiKeyKey);
            store.remove(SRLoginModel::kApiTokenKey);
            store.remove(kRefusalNoticed);
            if (!store.sync()) {
                qCWarning(lcLogin) << "the settings file could not be written after the login moved to the keyring";
            }
            qCDebug(lcLogin) << "the login is kept in the system keyring";
        });
}

/** The secrets that the keyring holds for the stored user id; null ones when it holds none read yet. */
Secrets keptSecrets()
{
    const QString uid = DefaultsStore::standard().value(SRLoginModel::kUidKey).toString();
    const std::optional<Secrets>& kept = state().inKeyring;
    if (kept && kept->uid == uid) {
        return *kept;
    }
    return { uid, {}, {} };
}
} // namespace

bool SRLoginModel::isLogged()
{
    return isValidUid(DefaultsStore::standard().value(kUidKey)) && DataCheck::isValidString(currentAPIKey());
}

void SRLoginModel::setLoginWithUId(const QString& uid, const QString& apiKey, const QVariantMap& userInfo)
{
    DefaultsStore& store = DefaultsStore::standard();
    const QVariant previousUid = store.value(kUidKey);
    const auto encryptedKey = AES::AES256EncryptWithKey(apiKey.toUtf8(), storeKey());

    // The record is stored whole but for its two secrets, which go to the keyring: until it
    // has confirmed them, they are kept encrypted in the file, as they are when it refuses.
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

    ++state().generation;
    state().inKeyring.reset();
    if (DataCheck::isValidString(previousUid) && previousUid.toString() != uid) {
        Keyring::remove(keyringService(), previousUid.toString(), nullptr, {});
    }
    if (isValidUid(uid) && encryptedKey) {
        moveToKeyring({ uid, apiKey, token.isValid() ? QVariant(token.toString()) : QVariant() }, *encryptedKey);
    }
}

void SRLoginModel::setLogout()
{
    DefaultsStore& store = DefaultsStore::standard();
    const QVariant uid = store.value(kUidKey);
    store.setValue(kUidKey, QStringLiteral("0"));
    store.sync();
    ++state().generation;
    state().inKeyring.reset();
    if (DataCheck::isValidString(uid) && uid.toString() != QLatin1String("0")) {
        Keyring::remove(keyringService(), uid.toString(), nullptr, [](const Keyring::Result& result) {
            if (result.status != Keyring::Status::Ok && result.status != Keyring::Status::Unavailable) {
                qCWarning(lcLogin) << "the login could not be deleted from the system keyring:" << result.message;
            }
        });
    }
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
    const bool recordHadKey = store.value(kRecordHasApiKey).toString() == "1";
    if (store.contains(kApiKeyKey)) {
        if (recordHadKey) {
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
    const Secrets kept = keptSecrets();
    if (recordHadKey && !kept.apiKey.isNull()) {
        record.insert(kRecordApiKey, kept.apiKey);
    }
    if (kept.token.isValid()) {
        record.insert(kRecordToken, kept.token);
    }
    return record;
}

QString SRLoginModel::currentAPIKey()
{
    if (!isValidUid(DefaultsStore::standard().value(kUidKey))) {
        return QStringLiteral("");
    }
    if (DefaultsStore::standard().contains(kApiKeyKey)) {
        return decryptStored(kApiKeyKey);
    }
    return keptSecrets().apiKey;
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

QString SRLoginModel::keyringService()
{
    return QStringLiteral("zeph-uploader");
}

void SRLoginModel::restoreStoredLogin(QObject* context, std::function<void()> done)
{
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    auto finish = [guard, hasContext, done = std::move(done)] {
        if ((!hasContext || guard) && done) {
            done();
        }
    };
    State& s = state();
    ++s.generation;
    s.inKeyring.reset();
    DefaultsStore& store = DefaultsStore::standard();
    const QVariant uid = store.value(kUidKey);
    if (!isValidUid(uid)) {
        finish();
        return;
    }
    if (store.contains(kApiKeyKey)) {
        // A login of the file's form: usable now, and moved when its key still decrypts (one
        // that does not stays as it is, for a store key that may come back).
        const QString apiKey = decryptStored(kApiKeyKey);
        if (DataCheck::isValidString(apiKey)) {
            const QString token = store.contains(kApiTokenKey) ? decryptStored(kApiTokenKey) : QString();
            moveToKeyring({ uid.toString(), apiKey, token.isNull() ? QVariant() : QVariant(token) },
                store.value(kApiKeyKey).toByteArray());
        }
        finish();
        return;
    }
    const quint64 generation = s.generation;
    const QString user = uid.toString();
    Keyring::read(keyringService(), user, nullptr, [generation, user, finish](const Keyring::Result& result) {
        const DefaultsStore& now = DefaultsStore::standard();
        if (state().generation == generation && now.value(kUidKey).toString() == user && !now.contains(kApiKeyKey)) {
            std::optional<Secrets> secrets;
            if (result.status == Keyring::Status::Ok) {
                secrets = unpack(user, result.secret);
            }
            if (secrets) {
                state().inKeyring = secrets;
            } else {
                const QString why = result.status == Keyring::Status::Ok
                    ? QStringLiteral("the keyring's entry is not a login")
                    : result.message;
                qCDebug(lcLogin) << "the stored login could not be read from the system keyring:" << why;
                tell(SRLoginModel::KeyringProblem::Unreadable, why);
            }
        }
        finish();
    });
}

bool SRLoginModel::restoreStoredLoginAndWait(int timeoutMs)
{
    auto answered = std::make_shared<bool>(false);
    QEventLoop loop;
    const QPointer<QEventLoop> guard(&loop);
    restoreStoredLogin(nullptr, [answered, guard] {
        *answered = true;
        if (guard) {
            guard->quit();
        }
    });
    if (!*answered) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!*answered) {
        // An answer that comes later is not taken: the command has gone on signed out.
        ++state().generation;
        return false;
    }
    return true;
}

bool SRLoginModel::waitForKeyring(int timeoutMs)
{
    return Keyring::waitForChanges(timeoutMs);
}

int SRLoginModel::keyringWaitMs()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ZEPH_KEYRING_TIMEOUT", &ok);
    return (ok && seconds > 0 ? qMin(seconds, 3600) : 20) * 1000;
}

void SRLoginModel::setKeyringNotice(std::function<void(KeyringProblem problem, const QString& detail)> notice)
{
    state().notice = std::move(notice);
}

QString SRLoginModel::lastEmail()
{
    return DefaultsStore::standard().value(kLastEmailKey).toString();
}

void SRLoginModel::setLastEmail(const QString& email)
{
    DefaultsStore::standard().setValue(kLastEmailKey, email);
    DefaultsStore::standard().sync();
}
