// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SLLoginViewController.h"
#include "account/SRLoginModel.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "platform/DefaultsStore.h"
#include "platform/Keyring.h"
#include "platform/Localization.h"
#include "platform/UserNotificationCenter.h"
#include "recent/SLWelcomeViewController.h"
#include "testsupport/GuiTestSupport.h"
#include "testsupport/PrivateKeyring.h"

#include <QAction>
#include <QUuid>

namespace {
// Launches the application delegate against a private keyring and checks the window and its alerts
// when the keyring answers, is locked at launch, or refuses a new login. The keyring is started
// once for the class, while the defaults and the alert recorder are renewed for each test. Tests
// that need a stored login sign in first, then reopen the defaults and launch, as a restart would.
// A test that locks the keyring must set m_locked, so that cleanup() unlocks it for the next one.
const QString kApiKey = QStringLiteral("c09cb1c1040130156673d4e33276dc6d");
} // namespace

/** The window's start and its alerts with the login kept in a real keyring. */
class TestKeyringWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsSignedInFromTheKeyring();
    void lockedKeyringShowsTheLoginAndSaysWhy();
    void refusalIsSaidOnce();

private:
    /** Logs in as @p uid and waits until the keyring holds the login. */
    void loginIntoKeyring(const QString& uid);

    ZephTest::PrivateKeyring m_keyring;
    QString m_defaults;
    std::unique_ptr<ZephTest::AlertRecorder> m_alerts;
    std::unique_ptr<AppDelegate> m_delegate;
    bool m_locked = false;
};

void TestKeyringWindow::initTestCase()
{
    QString error;
    QVERIFY2(m_keyring.start(&error), qPrintable(error));
}

void TestKeyringWindow::init()
{
    m_defaults = ZephTest::resetDefaults();
    m_alerts = std::make_unique<ZephTest::AlertRecorder>();
}

void TestKeyringWindow::cleanup()
{
    // The delegate goes before the recorder, so that the recorder is still there while the window
    // is torn down.
    m_delegate.reset();
    m_alerts.reset();
    if (m_locked) {
        // A failed unlock leaves cleanup() here with m_locked still set, so the next cleanup()
        // tries again.
        QVERIFY2(m_keyring.unlock(), qPrintable(m_keyring.error()));
        m_locked = false;
    }
    // Waits out pending keyring changes, so that none runs on into the next test.
    QVERIFY(Keyring::waitForChanges(20000));
}

void TestKeyringWindow::loginIntoKeyring(const QString& uid)
{
    SRLoginModel::setLoginWithUId(uid, kApiKey, { { "userKey", uid }, { "userName", QStringLiteral("李四") } });
    // The key leaves the defaults once the keyring has taken the login, so its absence is the
    // signal to wait for. The macro runs the event loop meanwhile.
    QTRY_VERIFY(!DefaultsStore::standard().contains(SRLoginModel::kApiKeyKey));
}

void TestKeyringWindow::startsSignedInFromTheKeyring()
{
    loginIntoKeyring(QUuid::createUuid().toString(QUuid::Id128));
    // A failed check inside the helper returns only from the helper, so the test has to stop
    // itself here.
    QVERIFY(!QTest::currentTestFailed());
    ZephTest::reopenDefaults(m_defaults);
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    // The window is up before the keyring has answered, and shows the welcome view once it has.
    QVERIFY(m_delegate->window()->isVisible());
    // A stored login must not bring up the login view while the keyring's answer is pending.
    QVERIFY(!m_delegate->loginController());
    QTRY_VERIFY(m_delegate->welcomeController());
    QVERIFY(m_delegate->logoutItem()->isVisible());
    // The welcome view made after the answer answers the notifications' button, as at once.
    QCOMPARE(
        dynamic_cast<SLWelcomeViewController*>(UserNotificationCenter::defaultUserNotificationCenter()->delegate()),
        m_delegate->welcomeController());
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);
    QVERIFY(m_alerts->alerts().isEmpty());
}

void TestKeyringWindow::lockedKeyringShowsTheLoginAndSaysWhy()
{
    const QString uid = QUuid::createUuid().toString(QUuid::Id128);
    loginIntoKeyring(uid);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY2(m_keyring.lock(), qPrintable(m_keyring.error()));
    // Set right after the lock succeeds, so that cleanup() unlocks even when a later check fails.
    m_locked = true;
    ZephTest::reopenDefaults(m_defaults);
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();

    // The defaults still name a user, so the login view comes only after the keyring has failed to
    // give the login, and has to be waited for.
    QTRY_VERIFY(m_delegate->loginController());
    QVERIFY(!m_delegate->logoutItem()->isVisible());
    QTRY_COMPARE(m_alerts->alerts().size(), 1);
    const AlertRequest alert = m_alerts->alerts().first();
    QCOMPARE(alert.messageText, L("KeyringTitle"));
    QCOMPARE(alert.informativeText, L("KeyringUnreadable"));
    QVERIFY(!alert.detailedText.isEmpty());
    QVERIFY(alert.sheet);
    QCOMPARE(alert.window.data(), m_delegate->window());
    // The user id stays: the keyring still holds the login for when it is unlocked.
    QCOMPARE(SRLoginModel::currentUid().toString(), uid);
}

void TestKeyringWindow::refusalIsSaidOnce()
{
    QVERIFY2(m_keyring.lock(), qPrintable(m_keyring.error()));
    m_locked = true;
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    // No login is stored in this test, so the login view is there at once, without waiting.
    QVERIFY(m_delegate->loginController());

    // As the login view records a sign-in.
    const QString uid = QUuid::createUuid().toString(QUuid::Id128);
    // loginIntoKeyring() cannot serve here: with the keyring locked, the key never leaves the
    // defaults and its wait would fail.
    SRLoginModel::setLoginWithUId(uid, kApiKey, { { "userKey", uid } });
    QTRY_COMPARE(m_alerts->alerts().size(), 1);
    QCOMPARE(m_alerts->alerts().first().messageText, L("KeyringTitle"));
    QCOMPARE(m_alerts->alerts().first().informativeText, L("KeyringRefused"));
    QCOMPARE(m_alerts->alerts().first().window.data(), m_delegate->window());
    // A refusal does not sign the user out.
    QVERIFY(SRLoginModel::isLogged());

    SRLoginModel::setLoginWithUId(uid, kApiKey, { { "userKey", uid } });
    // The second refusal must have come in before the alerts are counted; otherwise a count of 1
    // would prove nothing.
    QVERIFY(Keyring::waitForChanges(20000));
    QCOMPARE(m_alerts->alerts().size(), 1);
    QCOMPARE(SRLoginModel::currentAPIKey(), kApiKey);
}

ZEPH_TEST_MAIN(TestKeyringWindow)
#include "tst_keyringwindow.moc"
