// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/AES.h"
#include "account/SREnvironmentModel.h"
#include "account/SRLoginModel.h"
#include "account/SRSettingModel.h"
#include "platform/DefaultsStore.h"
#include "platform/Resources.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <openssl/evp.h>
#include <optional>
#include <sys/stat.h>

namespace {
// Exactly 32 characters, the length isLogged() asks for; the invalid rows are derived from it by
// cutting or adding one.
const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kApiKey = QStringLiteral("user-api-key-7f3a9c");
const QString kToken = QStringLiteral("token-5d2e81b0");

// Has one entry of each kind that matters: plain fields, the token, which is stored apart from the
// record, and a nested map that must survive storing and reading.
QVariantMap userRecord()
{
    return { { "userKey", kUid }, { "userAPIKey", kApiKey }, { "userName", QStringLiteral("张三") },
        { "userEmail", "dev@example.org" }, { "u_api_token", kToken }, { "extra", QVariantMap { { "nested", 1 } } } };
}

/**
 * AES-256-CBC with an all-zero IV and PKCS#7 padding, straight from OpenSSL: the key's 32
 * characters are its bytes. Nothing when the bytes do not decrypt under @p key.
 */
std::optional<QByteArray> opensslDecrypt(const QByteArray& cipher, const QByteArray& key)
{
    // OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so a shorter one would
    // be read past its end.
    if (key.size() != 32) {
        return std::nullopt;
    }
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // EVP_DecryptUpdate() may write up to one block more than it was given, hence the 16 extra
    // bytes.
    QByteArray plain(cipher.size() + 16, '\0');
    int written = 0, last = 0;
    // The chain stops at the first step that fails. A wrong key usually shows only in the last
    // one, where the padding is checked, and may pass even that by chance; callers therefore
    // compare the text as well.
    const bool ok = EVP_DecryptInit_ex(
                        context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv)
            == 1
        && EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &written,
               reinterpret_cast<const unsigned char*>(cipher.data()), int(cipher.size()))
            == 1
        && EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + written, &last) == 1;
    // Released before the result is looked at, so the failure path frees it too.
    EVP_CIPHER_CTX_free(context);
    if (!ok) {
        return std::nullopt;
    }
    // Cuts off the padding. The 19 bytes of kApiKey are stored as 32: the update yields 16, the
    // final step 3.
    plain.resize(written + last);
    return plain;
}

/** The store key written in the program's own zeph.conf. */
QByteArray shippedStoreKey()
{
    // One byte for each character, so a key of 32 characters gives 32 bytes. A missing setting
    // gives an empty array, which the size check in the test using it rejects.
    return QSettings(Resources::path(QStringLiteral("zeph.conf")), QSettings::IniFormat)
        .value("store_key")
        .toString()
        .toLatin1();
}
} // namespace

// Tests the stored login without a window or a service. Each test begins with fresh defaults, and
// a restart of the program is imitated by opening the same file again.
class TestLoginState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { m_defaults = ZephTest::resetDefaults(); }

    void aesSizes_data();
    void aesSizes();
    void aesRejectsBadInput_data();
    void aesRejectsBadInput();
    void aesWrongKeyNeverGivesThePlaintext();

    void firstRun();
    void loginSurvivesRestart();
    void uidMustHave32Characters_data();
    void uidMustHave32Characters();
    void logoutKeepsKeyAndRecord();
    void undecryptableKeyGivesNoKey_data();
    void undecryptableKeyGivesNoKey();
    void secretsNeverStoredInClear();
    void secretsDecryptWithTheConfiguredStoreKeyOnly_data();
    void secretsDecryptWithTheConfiguredStoreKeyOnly();
    void autoLoginCopiesIntoEnvironment();

    void environmentIgnoresMissingValues();
    void settingDefaults();

private:
    // Path of the current defaults file, needed to reopen it and to read its raw bytes.
    QString m_defaults;
};

// Padding adds between 1 and 16 bytes: 15 bytes get one and become 16, while 16 bytes get a whole
// extra block and become 32. Even empty input gives one block.
void TestLoginState::aesSizes_data()
{
    QTest::addColumn<int>("plainSize");
    QTest::addColumn<int>("cipherSize");
    QTest::newRow("empty") << 0 << 16;
    QTest::newRow("15 bytes") << 15 << 16;
    QTest::newRow("16 bytes") << 16 << 32;
    QTest::newRow("33 bytes") << 33 << 48;
}

void TestLoginState::aesSizes()
{
    QFETCH(int, plainSize);
    QFETCH(int, cipherSize);
    const QString key = Configuration::instance().storeKey;
    const QByteArray plain(plainSize, 'k');
    const auto cipher = AES::AES256EncryptWithKey(plain, key);
    // Checked before the value is dereferenced below.
    QVERIFY(cipher);
    QCOMPARE(cipher->size(), cipherSize);
    QVERIFY(*cipher != plain);
    const auto back = AES::AES256DecryptWithKey(*cipher, key);
    QVERIFY(back);
    QCOMPARE(*back, plain);
    // Zero IV, fixed key: the same input always gives the same bytes.
    QCOMPARE(AES::AES256EncryptWithKey(plain, key), cipher);
}

// Padded output has at least one whole block, so neither an empty input nor a length off the
// 16-byte grid can be valid.
void TestLoginState::aesRejectsBadInput_data()
{
    QTest::addColumn<QByteArray>("cipher");
    QTest::newRow("15 bytes") << QByteArray(15, 'x');
    QTest::newRow("17 bytes") << QByteArray(17, 'x');
    QTest::newRow("empty") << QByteArray();
}

void TestLoginState::aesRejectsBadInput()
{
    QFETCH(QByteArray, cipher);
    QVERIFY(!AES::AES256DecryptWithKey(cipher, Configuration::instance().storeKey));
}

void TestLoginState::aesWrongKeyNeverGivesThePlaintext()
{
    const QByteArray plain = kApiKey.toUtf8();
    // Both keys have the full 32 characters, so the padding of short keys plays no part here.
    const auto cipher = AES::AES256EncryptWithKey(plain, QStringLiteral("a-key-of-32-characters-xxxxxxxxx"));
    QVERIFY(cipher);
    const auto other = AES::AES256DecryptWithKey(*cipher, QStringLiteral("another-key-of-32-characters-yyy"));
    // Either outcome is right: decryption usually fails on the padding, but by chance the wrong
    // key can give acceptable padding around other bytes.
    QVERIFY(!other || *other != plain);
    // A short key is padded with zero bytes, so it differs from the same text with a trailing character.
    QVERIFY(AES::AES256EncryptWithKey(plain, "short") != AES::AES256EncryptWithKey(plain, "shortx"));
}

// Fixes how "nothing stored" looks to callers: the API key is an empty string, the uid and the
// record are invalid variants.
void TestLoginState::firstRun()
{
    QVERIFY(!SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentAPIKey(), QString(""));
    // QCOMPARE treats a null and an empty string as equal, so this needs a check of its own.
    QVERIFY(!SRLoginModel::currentAPIKey().isNull());
    QVERIFY(!SRLoginModel::currentUid().isValid());
    QVERIFY(!SRLoginModel::currentUserInfo().isValid());
}

void TestLoginState::loginSurvivesRestart()
{
    SRLoginModel::setLoginWithUId(kUid, kApiKey, userRecord());
    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);

    // Opens the same file again, so what follows is read from disk and not from memory.
    ZephTest::reopenDefaults(m_defaults);
    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentUid().toString(), kUid);
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);
    // The whole record, token included, although the token is stored separately.
    QCOMPARE(SRLoginModel::currentUserInfo().toMap(), userRecord());
}

void TestLoginState::uidMustHave32Characters_data()
{
    QTest::addColumn<QString>("uid");
    QTest::newRow("31") << kUid.left(31);
    QTest::newRow("33") << kUid + "0";
    QTest::newRow("empty") << QString("");
    QTest::newRow("line feed") << QString("\n");
}

// An ill-sized uid is stored as given, yet it counts as signed out and the API key is withheld.
// The last check shows that the key was stored all the same: it is the uid that blocks it.
void TestLoginState::uidMustHave32Characters()
{
    QFETCH(QString, uid);
    SRLoginModel::setLoginWithUId(uid, kApiKey, userRecord());
    QCOMPARE(SRLoginModel::currentUid().toString(), uid);
    QVERIFY(!SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentAPIKey(), QString(""));
    QVERIFY(DefaultsStore::standard().value(SRLoginModel::kApiKeyKey).toByteArray().size() > 0);
}

// A logout only overwrites the uid with "0". One character is not 32, so the login ends by the
// length rule alone, while the encrypted key and the record stay in the file.
void TestLoginState::logoutKeepsKeyAndRecord()
{
    SRLoginModel::setLoginWithUId(kUid, kApiKey, userRecord());
    // Taken before the logout, to show afterwards that the stored bytes did not change.
    const QByteArray encrypted = DefaultsStore::standard().value(SRLoginModel::kApiKeyKey).toByteArray();
    SRLoginModel::setLogout();

    ZephTest::reopenDefaults(m_defaults);
    QCOMPARE(DefaultsStore::standard().value(SRLoginModel::kUidKey).toString(), QString("0"));
    QVERIFY(!SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentUid().toString(), QString("0"));
    QCOMPARE(SRLoginModel::currentUserInfo().toMap(), userRecord());
    QCOMPARE(DefaultsStore::standard().value(SRLoginModel::kApiKeyKey).toByteArray(), encrypted);
    QCOMPARE(SRLoginModel::currentAPIKey(), QString(""));
}

void TestLoginState::undecryptableKeyGivesNoKey_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("not a multiple of 16") << QVariant(QByteArray(17, 'x'));
    // An invalid variant tells the test to remove the entry instead of replacing it.
    QTest::newRow("missing") << QVariant();
    const auto otherKey
        = AES::AES256EncryptWithKey(kApiKey.toUtf8(), QStringLiteral("0000000000000000000000000000000x"));
    QTest::newRow("other store key") << QVariant(*otherKey);
}

void TestLoginState::undecryptableKeyGivesNoKey()
{
    QFETCH(QVariant, stored);
    // Starts from a complete login, so the damaged key is the only reason left for being signed
    // out.
    SRLoginModel::setLoginWithUId(kUid, kApiKey, userRecord());
    if (stored.isValid()) {
        DefaultsStore::standard().setValue(SRLoginModel::kApiKeyKey, stored);
    } else {
        DefaultsStore::standard().remove(SRLoginModel::kApiKeyKey);
    }
    // Signed out: nothing would carry a key that the service cannot take.
    QVERIFY(!SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentUid().toString(), kUid);
    const QString key = SRLoginModel::currentAPIKey();
    QVERIFY(key != kApiKey);
    // Not compared with a particular value: what matters is that callers testing with DataCheck
    // reject it.
    QVERIFY(!DataCheck::isValidString(key));
    // The stored bytes stay for a store key that may come back.
    QCOMPARE(DefaultsStore::standard().value(SRLoginModel::kApiKeyKey), stored);
}

void TestLoginState::secretsNeverStoredInClear()
{
    SRLoginModel::setLoginWithUId(kUid, kApiKey, userRecord());
    const QFileInfo info(m_defaults);
    QVERIFY(info.exists());
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(m_defaults).constData(), &st), 0);
    // The mask leaves the permission bits and drops the file type; 0600 means that only the owner
    // can read and write.
    QCOMPARE(st.st_mode & 0777, 0600u);

    QFile file(m_defaults);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    // The uid is stored openly. Finding it shows that the login has reached the file, so the
    // searches below are not passed by an empty one.
    QVERIFY(contents.contains(kUid.toUtf8()));
    QVERIFY(!contents.contains(kApiKey.toUtf8()));
    QVERIFY(!contents.contains(kToken.toUtf8()));
    // QSettings writes strings in QDataStream form inside @Variant values: UTF-16.
    const QByteArray keyUtf16(reinterpret_cast<const char*>(kApiKey.utf16()), kApiKey.size() * 2);
    QVERIFY(!contents.contains(keyUtf16));
}

// The two rows swap the keys: what decrypts in one must fail in the other.
void TestLoginState::secretsDecryptWithTheConfiguredStoreKeyOnly_data()
{
    QTest::addColumn<QByteArray>("variable"); // ZEPH_STORE_KEY, or nothing for the shipped setting
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("otherKey");
    const QByteArray shipped = shippedStoreKey();
    const QByteArray mine = "9f86d081884c7d659a2feaa0c55ad015";
    QTest::newRow("shipped setting") << QByteArray() << shipped << mine;
    QTest::newRow("overridden by the environment") << mine << mine << shipped;
}

// Writes a login under one store key and decrypts the raw stored bytes with OpenSSL directly, so
// the encryption is checked by code other than its own counterpart.
void TestLoginState::secretsDecryptWithTheConfiguredStoreKeyOnly()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, otherKey);
    // opensslDecrypt() refuses other sizes without trying, so a missing setting is reported here
    // and not as a failed decryption.
    QCOMPARE(key.size(), 32);
    if (variable.isEmpty()) {
        qunsetenv("ZEPH_STORE_KEY");
    } else {
        qputenv("ZEPH_STORE_KEY", variable);
    }
    // Configuration has to be reloaded for a change of the variable to count.
    Configuration::reload();
    SRLoginModel::setLoginWithUId(kUid, kApiKey, userRecord());
    // The override lasts only for the writing of the login; later tests get the shipped setting
    // again.
    qunsetenv("ZEPH_STORE_KEY");
    Configuration::reload();

    const struct
    {
        const char* storeKey;
        QString plain;
    } secrets[] = { { SRLoginModel::kApiKeyKey, kApiKey }, { SRLoginModel::kApiTokenKey, kToken } };
    for (const auto& secret : secrets) {
        const QByteArray stored = DefaultsStore::standard().value(secret.storeKey).toByteArray();
        // A failed decryption gives nothing, which differs from the expected text, so one
        // comparison covers both faults.
        QCOMPARE(opensslDecrypt(stored, key), std::optional<QByteArray>(secret.plain.toUtf8()));
        for (const QByteArray& wrong : { otherKey, QByteArray(32, '\0') }) {
            const auto decrypted = opensslDecrypt(stored, wrong);
            // A wrong key may yield bytes by chance, so only the real text counts as a failure.
            // The message names the entry and not the secret.
            QVERIFY2(!decrypted || *decrypted != secret.plain.toUtf8(), secret.storeKey);
        }
    }
}

void TestLoginState::autoLoginCopiesIntoEnvironment()
{
    SRLoginModel::setLoginWithUId(kUid, kApiKey, userRecord());
    // The login is stored first, because setAutoLogin() takes no arguments and works from what is
    // stored.
    SRLoginModel::setAutoLogin();
    SREnvironmentModel* environment = SREnvironmentModel::sharedEnvironment();
    QCOMPARE(environment, SREnvironmentModel::sharedEnvironment());
    QCOMPARE(environment->objectForKey(SRLoginModel::kUidKey).toString(), kUid);
    QCOMPARE(environment->objectForKey(SRLoginModel::kUserInfoKey).toMap(), userRecord());
}

// An invalid value leaves the earlier one in place instead of clearing it, and an entry with an
// empty key is dropped.
void TestLoginState::environmentIgnoresMissingValues()
{
    SREnvironmentModel* environment = SREnvironmentModel::sharedEnvironment();
    environment->setObject(QStringLiteral("kept"), "key");
    environment->setObject(QVariant(), "key");
    environment->setObject(QStringLiteral("lost"), QString());
    QCOMPARE(environment->objectForKey("key").toString(), QString("kept"));
    QVERIFY(!environment->data().contains(QString()));
}

// The prefix "setting_" keeps these keys apart: "theme" is stored as "setting_theme". A default is
// written only if nothing is stored yet, and the return value is the default given, so the
// effective setting has to be read with valueForKey().
void TestLoginState::settingDefaults()
{
    QCOMPARE(SRSettingModel::getKey("theme"), QString("setting_theme"));
    QCOMPARE(SRSettingModel::setDefaultValueWith("dark", "theme").toString(), QString("dark"));
    QCOMPARE(DefaultsStore::standard().value("setting_theme").toString(), QString("dark"));
    // A stored value is kept, and the default given is still returned.
    QCOMPARE(SRSettingModel::setDefaultValueWith("light", "theme").toString(), QString("light"));
    QCOMPARE(SRSettingModel::valueForKey("theme").toString(), QString("dark"));
    ZephTest::reopenDefaults(m_defaults);
    QCOMPARE(SRSettingModel::valueForKey("theme").toString(), QString("dark"));
}

ZEPH_TEST_CORE_MAIN(TestLoginState)
#include "tst_loginstate.moc"
