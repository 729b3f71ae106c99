// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/AES.h"
#include "account/SRLoginModel.h"
#include "platform/DefaultsStore.h"
#include "platform/Keyring.h"
#include "service/Configuration.h"
#include "service/ServiceCredentials.h"
#include "testsupport/DevService.h"
#include "testsupport/PrivateKeyring.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

namespace {
const QString kApiKey = QStringLiteral("a3f09c51e7b24d68a3f09c51e7b24d68");
const QString kToken = QStringLiteral("tok-5d2e81b0c4a7");

QString newUid()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

QVariantMap userRecord(const QString& uid)
{
    return { { "userKey", uid }, { "userAPIKey", kApiKey }, { "userName", QStringLiteral("张三") },
        { "userEmail", "dev@example.org" }, { "u_api_token", kToken } };
}

/** A login as the program stored it before the keyring: both secrets encrypted in the file. */
void writeFileLogin(const QString& uid, const QString& storeKey)
{
    DefaultsStore& store = DefaultsStore::standard();
    QVariantMap record = userRecord(uid);
    record.remove("userAPIKey");
    record.remove("u_api_token");
    store.setValue(SRLoginModel::kApiKeyKey, *AES::AES256EncryptWithKey(kApiKey.toUtf8(), storeKey));
    store.setValue(SRLoginModel::kUidKey, uid);
    store.setValue(SRLoginModel::kUserInfoKey, record);
    store.setValue(SRLoginModel::kApiTokenKey, *AES::AES256EncryptWithKey(kToken.toUtf8(), storeKey));
    store.setValue("ENV_LOGGED_USERINFO_HAS_API_KEY", "1");
    QVERIFY(store.sync());
}

QByteArray fileBytes()
{
    DefaultsStore::standard().sync();
    QFile file(DefaultsStore::standard().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/** How QSettings writes @p bytes as a value into its file. */
QByteArray settingsForm(const QByteArray& bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("form.ini");
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("v", bytes);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray text = file.readAll();
    const qsizetype start = text.indexOf("v=") + 2;
    return text.mid(start, text.indexOf('\n', start) - start).trimmed();
}

/** Fails when the settings file holds @p secret in the clear or in the encrypted form of the file's logins. */
void verifyNotInFile(const QString& secret)
{
    const QByteArray contents = fileBytes();
    QVERIFY(!contents.isEmpty());
    const QByteArray encrypted = *AES::AES256EncryptWithKey(secret.toUtf8(), Configuration::instance().storeKey);
    const QList<QByteArray> forms
        = { secret.toUtf8(), QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2), encrypted,
              settingsForm(encrypted), encrypted.toBase64(), encrypted.toHex() };
    for (const QByteArray& form : forms) {
        QVERIFY(form.size() >= 16);
        QVERIFY2(!contents.contains(form), form.constData());
    }
}

struct Run
{
    int exitCode = -1;
    QString errors;
};

/** Runs the program with @p arguments; @p unset names variables taken from its environment. */
Run runProgram(const QStringList& arguments, const QStringList& unset = {}, const QStringList& set = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : unset) {
        environment.remove(name);
    }
    for (const QString& assignment : set) {
        environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    }
    const ZephTest::ProgramRun ran = ZephTest::runProgram(arguments, environment);
    Run run;
    if (!ran.ended) {
        run.errors = QStringLiteral("did not end");
        return run;
    }
    run.exitCode = ran.status;
    run.errors = QString::fromUtf8(ran.err);
    return run;
}
} // namespace

class TestLoginKeyring : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loginMovesIntoTheKeyring();
    void loginSurvivesRestart();
    void logoutDeletesFromTheKeyring();
    void fileLoginMovesAtTheNextStart();
    void refusingKeyringKeepsTheFileLogin();
    void commandWithoutKeyringIsUnchanged_data();
    void commandWithoutKeyringIsUnchanged();
    void unreadableKeyringSignsOutAndLosesNothing();
    void keyringThatDoesNotAnswer();
    void undecryptableLoginSendsNothing();

private:
    /** Logs in and waits until the keyring holds the login and the file does not. */
    void loginIntoKeyring(const QString& uid);
    /** Reads the stored login as a start does, waiting for the keyring's answer. */
    void restoreAndWait();
    QJsonObject keyringEntry(const QString& uid) const;

    ZephTest::PrivateKeyring m_keyring;
    QString m_defaults;
    QList<std::pair<SRLoginModel::KeyringProblem, QString>> m_notices;
    bool m_locked = false;
};

void TestLoginKeyring::initTestCase()
{
    QString error;
    QVERIFY2(m_keyring.start(&error), qPrintable(error));
}

void TestLoginKeyring::init()
{
    m_defaults = ZephTest::shareDefaultsWithChildren();
    m_notices.clear();
    SRLoginModel::setKeyringNotice([this](SRLoginModel::KeyringProblem problem, const QString& detail) {
        m_notices.append({ problem, detail });
    });
}

void TestLoginKeyring::cleanup()
{
    SRLoginModel::setKeyringNotice({});
    // The daemon answering and unlocked again. It is never restarted: the test process keeps
    // its session with the one it first met, as a program does.
    m_keyring.resume();
    if (m_locked) {
        QVERIFY2(m_keyring.unlock(), qPrintable(m_keyring.error()));
        m_locked = false;
    }
    QVERIFY(Keyring::waitForChanges(20000));
}

void TestLoginKeyring::loginIntoKeyring(const QString& uid)
{
    SRLoginModel::setLoginWithUId(uid, kApiKey, userRecord(uid));
    QTRY_VERIFY(!DefaultsStore::standard().contains(SRLoginModel::kApiKeyKey));
    QVERIFY(!keyringEntry(uid).isEmpty());
}

void TestLoginKeyring::restoreAndWait()
{
    ZephTest::reopenDefaults(m_defaults);
    bool done = false;
    QObject context;
    SRLoginModel::restoreStoredLogin(&context, [&done] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
}

QJsonObject TestLoginKeyring::keyringEntry(const QString& uid) const
{
    return QJsonDocument::fromJson(m_keyring.lookup(SRLoginModel::keyringService(), uid)).object();
}

void TestLoginKeyring::loginMovesIntoTheKeyring()
{
    const QString uid = newUid();
    SRLoginModel::setLoginWithUId(uid, kApiKey, userRecord(uid));
    // Signed in at once, from the file's encrypted copy, while the keyring is asked.
    QVERIFY(SRLoginModel::isLogged());
    QVERIFY(DefaultsStore::standard().contains(SRLoginModel::kApiKeyKey));
    QTRY_VERIFY(!DefaultsStore::standard().contains(SRLoginModel::kApiKeyKey));
    QVERIFY(!DefaultsStore::standard().contains(SRLoginModel::kApiTokenKey));

    const QJsonObject entry = keyringEntry(uid);
    QCOMPARE(entry.value("apiKey").toString(), kApiKey);
    QCOMPARE(entry.value("token").toString(), kToken);
    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);
    QCOMPARE(SRLoginModel::currentUserInfo().toMap(), userRecord(uid));
    // Every request signs with it.
    const ServiceCredentials credentials = ServiceCredentials::current();
    QCOMPARE(credentials.uid.toString(), uid);
    QCOMPARE(credentials.apiKey, kApiKey);
    QCOMPARE(credentials.token.toString(), kToken);

    // The file keeps the rest of the record, and neither secret in any form.
    QVERIFY(fileBytes().contains(uid.toUtf8()));
    verifyNotInFile(kApiKey);
    verifyNotInFile(kToken);
    QVERIFY(m_notices.isEmpty());
}

void TestLoginKeyring::loginSurvivesRestart()
{
    const QString uid = newUid();
    loginIntoKeyring(uid);

    ZephTest::reopenDefaults(m_defaults);
    bool done = false;
    bool eventLoopRan = false;
    QObject context;
    SRLoginModel::restoreStoredLogin(&context, [&done] { done = true; });
    // The keyring answers later; meanwhile the caller's thread goes on.
    QVERIFY(!done);
    QVERIFY(!SRLoginModel::isLogged());
    QTimer::singleShot(0, &context, [&eventLoopRan] { eventLoopRan = true; });
    QTRY_VERIFY(done);
    QVERIFY(eventLoopRan);
    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);
    QCOMPARE(SRLoginModel::currentUserInfo().toMap(), userRecord(uid));

    // A program started now finds the login too.
    const Run run = runProgram({ "history" });
    QCOMPARE(run.errors, QString());
    QCOMPARE(run.exitCode, 0);
}

void TestLoginKeyring::logoutDeletesFromTheKeyring()
{
    const QString uid = newUid();
    loginIntoKeyring(uid);
    SRLoginModel::setLogout();
    QVERIFY(!SRLoginModel::isLogged());
    QVERIFY(Keyring::waitForChanges(20000));
    QVERIFY(m_keyring.lookup(SRLoginModel::keyringService(), uid).isNull());

    restoreAndWait();
    QVERIFY(!SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentUid().toString(), QStringLiteral("0"));
    verifyNotInFile(kApiKey);
    QCOMPARE(runProgram({ "history" }).exitCode, 5);
}

void TestLoginKeyring::fileLoginMovesAtTheNextStart()
{
    const QString uid = newUid();
    writeFileLogin(uid, Configuration::instance().storeKey);

    // The first start that can reach the keyring moves the login: here the command's.
    const Run run = runProgram({ "history" });
    QCOMPARE(run.errors, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(keyringEntry(uid).value("apiKey").toString(), kApiKey);
    QCOMPARE(keyringEntry(uid).value("token").toString(), kToken);

    restoreAndWait();
    QVERIFY(!DefaultsStore::standard().contains(SRLoginModel::kApiKeyKey));
    QVERIFY(!DefaultsStore::standard().contains(SRLoginModel::kApiTokenKey));
    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);
    QCOMPARE(SRLoginModel::currentUserInfo().toMap(), userRecord(uid));
    verifyNotInFile(kApiKey);
    verifyNotInFile(kToken);
}

void TestLoginKeyring::refusingKeyringKeepsTheFileLogin()
{
    QVERIFY2(m_keyring.lock(), qPrintable(m_keyring.error()));
    m_locked = true;
    const QString uid = newUid();
    SRLoginModel::setLoginWithUId(uid, kApiKey, userRecord(uid));
    QTRY_COMPARE(m_notices.size(), 1);
    QCOMPARE(m_notices.first().first, SRLoginModel::KeyringProblem::Refused);
    QVERIFY(!m_notices.first().second.isEmpty());

    // Nothing lost: the encrypted copy stays and signs in, now and after a restart.
    QVERIFY(DefaultsStore::standard().contains(SRLoginModel::kApiKeyKey));
    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);
    restoreAndWait();
    QVERIFY(Keyring::waitForChanges(20000));
    QVERIFY(DefaultsStore::standard().contains(SRLoginModel::kApiKeyKey));
    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentUserInfo().toMap(), userRecord(uid));
    // Said once, not at every refusal.
    QCOMPARE(m_notices.size(), 1);

    // Once the keyring is open again, the next start moves the login.
    QVERIFY2(m_keyring.unlock(), qPrintable(m_keyring.error()));
    m_locked = false;
    restoreAndWait();
    QTRY_VERIFY(!DefaultsStore::standard().contains(SRLoginModel::kApiKeyKey));
    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);
    QCOMPARE(keyringEntry(uid).value("apiKey").toString(), kApiKey);
    verifyNotInFile(kApiKey);
    verifyNotInFile(kToken);
}

void TestLoginKeyring::commandWithoutKeyringIsUnchanged_data()
{
    QTest::addColumn<bool>("onBus");
    QTest::newRow("a session bus without a keyring") << true;
    QTest::newRow("no session bus") << false;
}

void TestLoginKeyring::commandWithoutKeyringIsUnchanged()
{
    QFETCH(bool, onBus);
    if (onBus && m_keyring.outerBusAddress().isEmpty()) {
        QSKIP("the test was started without a session bus of its own (scripts/test gives it one)");
    }
    const auto run = [this, onBus](const QStringList& arguments) {
        return onBus ? runProgram(arguments, {}, { "DBUS_SESSION_BUS_ADDRESS=" + m_keyring.outerBusAddress() })
                     : runProgram(arguments, { "DBUS_SESSION_BUS_ADDRESS", "DISPLAY" });
    };
    const QString uid = newUid();
    writeFileLogin(uid, Configuration::instance().storeKey);
    const QByteArray before = fileBytes();

    // Signed in from the file as ever, with nothing said of a keyring and nothing changed.
    const Run signedIn = run({ "history" });
    QCOMPARE(signedIn.errors, QString());
    QCOMPARE(signedIn.exitCode, 0);
    ZephTest::reopenDefaults(m_defaults);
    QCOMPARE(fileBytes(), before);

    SRLoginModel::setLogout();
    const Run signedOut = run({ "history" });
    QCOMPARE(signedOut.exitCode, 5);
    QVERIFY2(signedOut.errors.startsWith("zeph-uploader: history: not signed in"), qPrintable(signedOut.errors));
    QCOMPARE(signedOut.errors.count('\n'), 1);
}

void TestLoginKeyring::unreadableKeyringSignsOutAndLosesNothing()
{
    const QString uid = newUid();
    loginIntoKeyring(uid);

    // A program that cannot reach the keyring holding the login is signed out, and says why.
    if (!m_keyring.outerBusAddress().isEmpty()) {
        const Run run = runProgram({ "history" }, {}, { "DBUS_SESSION_BUS_ADDRESS=" + m_keyring.outerBusAddress() });
        QCOMPARE(run.exitCode, 5);
        QVERIFY2(run.errors.contains("could not be read from the system keyring"), qPrintable(run.errors));
    }

    // A locked keyring that nobody unlocks: signed out for this run, told once.
    QVERIFY2(m_keyring.lock(), qPrintable(m_keyring.error()));
    m_locked = true;
    restoreAndWait();
    QVERIFY(!SRLoginModel::isLogged());
    QCOMPARE(m_notices.size(), 1);
    QCOMPARE(m_notices.first().first, SRLoginModel::KeyringProblem::Unreadable);
    QCOMPARE(SRLoginModel::currentUid().toString(), uid);

    // Unlocked again: the same login signs in.
    QVERIFY2(m_keyring.unlock(), qPrintable(m_keyring.error()));
    m_locked = false;
    restoreAndWait();
    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);
    QCOMPARE(runProgram({ "history" }).exitCode, 0);
}

void TestLoginKeyring::keyringThatDoesNotAnswer()
{
    const QString uid = newUid();
    loginIntoKeyring(uid);
    m_keyring.pause();

    // The command waits for the keyring no longer than its limit, then goes on signed out.
    const Run run = runProgram({ "history" }, {}, { "ZEPH_KEYRING_TIMEOUT=1" });
    QCOMPARE(run.exitCode, 5);
    QVERIFY2(run.errors.contains("the system keyring did not answer within 1 s"), qPrintable(run.errors));

    // The window's start does not wait: the answer comes when the keyring answers.
    ZephTest::reopenDefaults(m_defaults);
    bool done = false;
    QObject context;
    SRLoginModel::restoreStoredLogin(&context, [&done] { done = true; });
    QVERIFY(!done);
    m_keyring.resume();
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);
}

void TestLoginKeyring::undecryptableLoginSendsNothing()
{
    ZephTest::DevService service;
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    const QString uid = newUid();
    writeFileLogin(uid, QStringLiteral("0000000000000000000000000000000x"));
    const QByteArray stored = DefaultsStore::standard().value(SRLoginModel::kApiKeyKey).toByteArray();
    QTemporaryDir dir;
    QFile package(dir.filePath("app.apk"));
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write(QByteArray(4096, 'z'));
    package.close();

    const Run run = runProgram({ "upload", package.fileName() });
    QCOMPARE(run.exitCode, 5);
    QVERIFY2(run.errors.contains("not signed in"), qPrintable(run.errors));
    QVERIFY2(!service.log().contains("POST"), service.log().constData());
    // Nothing moved and nothing lost: the bytes stay for the store key that wrote them.
    ZephTest::reopenDefaults(m_defaults);
    QCOMPARE(DefaultsStore::standard().value(SRLoginModel::kApiKeyKey).toByteArray(), stored);
    QVERIFY(m_keyring.lookup(SRLoginModel::keyringService(), uid).isNull());
    ZephTest::useUnreachableService();
}

ZEPH_TEST_CORE_MAIN(TestLoginKeyring)
#include "tst_loginkeyring.moc"
