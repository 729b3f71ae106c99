// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SLLoginViewController.h"
#include "account/SRLoginModel.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "recent/SLWelcomeViewController.h"
#include "testsupport/DevService.h"
#include "testsupport/GuiTestSupport.h"
#include "ui_SLLoginViewController.h"

#include <QAction>
#include <QFile>
#include <QLoggingCategory>
#include <QPushButton>

namespace {

// Shared by the accounts made here, and the exact text cleanupTestCase() looks for in the log. The
// tests that need a wrong password append "x", so the wrong one still contains this text and a
// leak of it is found by the same search.
const QString kPassword = QStringLiteral("s3cret-Pa55");

/** Keeps every diagnostic line of the process, debug lines included. */
QStringList& loggedLines()
{
    // Built on first use, so the message handler can append to it from the moment it is installed.
    // The handler and the final search work on this one list.
    static QStringList lines;
    return lines;
}

// The handler that was in place before keepMessage(), put back in cleanupTestCase().
QtMessageHandler g_previousHandler = nullptr;

// Records the message first and then forwards it unless it is a debug line. The debug output
// switched on in initTestCase() can therefore be searched without filling the test's own output.
void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    loggedLines() << message;
    // The pointer is still null between the installation of this handler and the assignment of its
    // return value; a message in that gap is recorded but not forwarded.
    if (type != QtDebugMsg && g_previousHandler) {
        g_previousHandler(type, context, message);
    }
}

using UrlCatcher = ZephTest::UrlCatcher;

// Replaces the text of the field, because the new text overwrites the selection. An empty text
// sends no key at all and leaves the content as it was, so a test that wants an empty field has to
// start from one.
void type(QLineEdit* field, const QString& text)
{
    field->setFocus(Qt::MouseFocusReason);
    field->selectAll();
    bool ascii = true;
    for (const QChar c : text) {
        ascii = ascii && c.unicode() < 0x80;
    }
    if (ascii) {
        QTest::keyClicks(field, text);
    } else {
        // Chinese text arrives through the input method.
        QInputMethodEvent input;
        // Committed text replaces the selection just as typed keys do.
        input.setCommitString(text);
        QCoreApplication::sendEvent(field, &input);
    }
}

} // namespace

// Runs the application's login window against one DevService that is started once for the whole
// class. The window is new for each test while the service keeps its log, so tests compare request
// counts with an earlier reading and take a new address each time.
class TestLoginService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void emptyFieldsSendNothing_data();
    void emptyFieldsSendNothing();
    void successfulLoginShowsWelcomeView();
    void wrongPasswordStaysOnLoginPanel();
    void logoutOffersTheLastEmail();
    void registrationThenLogin();
    void registrationWithTakenAddress();
    void recovery_data();
    void recovery();

private:
    // Dereferences m_controller, so it may be called only while the login view exists. A
    // successful login ends that view; after a logout the pointer has to be fetched again first.
    Ui::SLLoginViewController& ui() { return *m_controller->ui(); }
    // Counts over the whole run, not over one test. The blank after the path ends the match:
    // "user/login" looks for "POST /apiv1/user/login " and skips a longer path that merely begins
    // the same way.
    int requests(const char* path)
    {
        return static_cast<int>(m_service->log().count(QByteArray("POST /apiv1/") + path + " "));
    }
    void registerThroughView(const QString& email, const QString& name);

    std::unique_ptr<ZephTest::DevService> m_service;
    // Made anew in init() after the defaults are reset, which amounts to a first start of the
    // application.
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<ZephTest::AlertRecorder> m_alerts;
    // Turns null when the view is deleted, which successfulLoginShowsWelcomeView() waits for.
    QPointer<SLLoginViewController> m_controller;
    int m_user = 0;
};

// The filter and the handler come before the service, so messages from its start are searched too.
void TestLoginService::initTestCase()
{
    // Switches debug lines on, so that the search in cleanupTestCase() also covers what is
    // normally not printed.
    QLoggingCategory::setFilterRules(QStringLiteral("zeph.*.debug=true\ndefault.debug=true"));
    g_previousHandler = qInstallMessageHandler(keepMessage);
    m_service = std::make_unique<ZephTest::DevService>();
    QString error;
    QVERIFY2(m_service->start(&error), qPrintable(error));
    m_service->use();
}

void TestLoginService::cleanupTestCase()
{
    // Put back before the loop, so that no message can be appended to the list while it is being
    // walked.
    qInstallMessageHandler(g_previousHandler);
    // No password ever reaches the diagnostic log, whatever the outcome.
    for (const QString& line : loggedLines()) {
        QVERIFY2(!line.contains(kPassword), qPrintable(line));
    }
    QVERIFY(m_service->stop());
}

void TestLoginService::init()
{
    // Comes before the delegate is made; otherwise it could start with the login or the remembered
    // address of the previous test.
    ZephTest::resetDefaults();
    // In place before the application starts, so an alert raised during the start is recorded as
    // well.
    m_alerts = std::make_unique<ZephTest::AlertRecorder>();
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    m_controller = m_delegate->loginController();
    QVERIFY(m_controller);
    QCOMPARE(m_controller->mainWindow(), m_delegate->window());
    m_delegate->window()->show();
    QApplication::setActiveWindow(m_delegate->window());
    // Focus and Return key checks depend on an active window.
    QVERIFY(QTest::qWaitForWindowActive(m_delegate->window()));
    ++m_user;
}

void TestLoginService::cleanup()
{
    // The window goes before the recorder, so an alert raised during its destruction still finds
    // the recorder in place.
    m_delegate.reset();
    m_alerts.reset();
}

void TestLoginService::emptyFieldsSendNothing_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    // Holds a localization key; the test looks the text up with L().
    QTest::addColumn<QString>("key");
    QTest::newRow("no e-mail") << "" << kPassword << "InputEmail";
    QTest::newRow("no password") << "dev@example.org"
                                 << ""
                                 << "InputPassword";
}

// Nothing can be awaited when no request is expected, so a second, complete attempt follows. Its
// answer is awaited and the count must then be exactly one higher: with 4 requests before, a stray
// one from the first click would make it 6 instead of 5.
void TestLoginService::emptyFieldsSendNothing()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, key);
    const int before = requests("user/login");
    type(ui().emailTextField, email);
    type(ui().passwordTextField, password);
    ui().loginButton->click();
    QCOMPARE(m_alerts->alerts().size(), 1);
    QCOMPARE(m_alerts->alerts().first().messageText, L("LoginFailedTitle"));
    QCOMPARE(m_alerts->alerts().first().informativeText, L(key));
    QCOMPARE(m_alerts->alerts().first().window.data(), m_delegate->window());
    // No client exists, so the attempt ended before a request was built.
    QVERIFY(!m_controller->cloudClient());

    // A request sent after it is the first one the service sees.
    type(ui().emailTextField, "nobody@example.org");
    type(ui().passwordTextField, kPassword);
    ui().loginButton->click();
    // No test creates this address, so the second alert is the refusal that follows the request.
    QTRY_COMPARE(m_alerts->alerts().size(), 2);
    QTRY_COMPARE(requests("user/login"), before + 1);
}

// Follows a login from the Return key to the stored settings: first the panel while the request is
// under way, then the change of view, the notification and the user record, and last the file on
// disk.
void TestLoginService::successfulLoginShowsWelcomeView()
{
    const QString email = QStringLiteral("user%1@example.org").arg(m_user);
    const QVariantMap record = m_service->createUser(email, kPassword, QStringLiteral("张三"));
    QVERIFY(!record.isEmpty());
    int posted = 0;
    QObject observer;
    // Counts instead of setting a flag, so a notification posted twice is noticed.
    NotificationCenter::defaultCenter()->addObserver(
        NotificationNames::LoginSuccess, &observer, [&posted] { ++posted; });

    type(ui().emailTextField, email);
    type(ui().passwordTextField, kPassword);
    QTest::keyClick(ui().passwordTextField, Qt::Key_Return);
    // These checks come right after the key press and before the first wait, so they see the panel
    // while the request is still open.
    QVERIFY(m_controller->cloudClient());
    QVERIFY(ui().loginIndicator->isVisible());
    QCOMPARE(ui().loginLabel->text(), L("Login"));
    QVERIFY(ui().findPasswordButton->isHidden());
    QVERIFY(ui().passwordTextField->text().isEmpty()); // not kept once sent

    // value(0) gives null for an empty list, so the wait simply goes on if no view is there yet.
    QTRY_VERIFY(qobject_cast<SLWelcomeViewController*>(m_delegate->window()->subviews().value(0)));
    // One view only: the welcome view has replaced the login view and does not lie on top of it.
    QCOMPARE(m_delegate->window()->subviews().size(), 1);
    QCOMPARE(m_delegate->welcomeController(), m_delegate->window()->subviews().first());
    QCOMPARE(posted, 1);
    QVERIFY(m_delegate->logoutItem()->isVisible());
    QVERIFY(m_alerts->alerts().isEmpty());

    QVERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentUid().toString(), record.value("userKey").toString());
    QCOMPARE(SRLoginModel::currentAPIKey(), record.value("userAPIKey").toString());
    const QVariantMap stored = SRLoginModel::currentUserInfo().toMap();
    QCOMPARE(stored.value("userEmail").toString(), email);
    QCOMPARE(stored.value("userName").toString(), QStringLiteral("张三"));
    // keys() is sorted, so the order of insertion plays no part. The token is among these keys
    // although the stored record lacks it, as the end of this test shows: currentUserInfo() puts
    // it back.
    QCOMPARE(stored.keys(), record.keys());
    // The view may outlive the change for a moment, hence the wait.
    QTRY_VERIFY(m_controller.isNull());

    // The password is nowhere in the stored settings.
    DefaultsStore::standard().sync();
    // Read from disk after sync(), so a value still held in memory cannot escape the search.
    QFile file(DefaultsStore::standard().fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    // Nor are the API key and the request token in the clear, in the user record or elsewhere.
    for (const QString& secret :
        { kPassword, record.value("userAPIKey").toString(), record.value("u_api_token").toString() }) {
        // An empty text is contained in any other, so a record without this field would otherwise
        // fail below with an empty message.
        QVERIFY(!secret.isEmpty());
        QVERIFY2(!contents.contains(secret.toUtf8()), qPrintable(secret));
        QVERIFY2(!contents.contains(QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)),
            qPrintable(secret));
    }
    // The token is not merely encrypted within the record; it has no entry there.
    QVERIFY(!DefaultsStore::standard().value(SRLoginModel::kUserInfoKey).toMap().contains("u_api_token"));
}

// Logs in, logs out and looks at the new login view, then checks that only a successful login
// changes the remembered address.
void TestLoginService::logoutOffersTheLastEmail()
{
    const QString email = QStringLiteral("user%1@example.org").arg(m_user);
    QVERIFY(!m_service->createUser(email, kPassword).isEmpty());
    // At the first start the e-mail field is empty and has the focus.
    QVERIFY(ui().emailTextField->text().isEmpty());
    QTRY_COMPARE(QApplication::focusWidget(), ui().emailTextField);
    type(ui().emailTextField, email);
    type(ui().passwordTextField, kPassword);
    ui().loginButton->click();
    QTRY_VERIFY(m_delegate->welcomeController());

    m_delegate->logoutItem()->trigger();
    // The logout brings a new login view, so ui() must not be used before this assignment.
    m_controller = m_delegate->loginController();
    QVERIFY(m_controller);
    QCOMPARE(ui().emailTextField->text(), email);
    QVERIFY(ui().passwordTextField->text().isEmpty());
    // Typing goes into the e-mail field, and Tab leads on to the password.
    QTRY_COMPARE(QApplication::focusWidget(), ui().emailTextField);
    // The key goes to whichever widget has the focus, as a user's would, so the tab order is
    // tested from the real starting point.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), ui().passwordTextField);

    // A failed attempt with another address does not replace the remembered one.
    type(ui().emailTextField, QStringLiteral("other@example.org"));
    type(ui().passwordTextField, kPassword + "x");
    ui().loginButton->click();
    QTRY_COMPARE(m_alerts->alerts().size(), 1);
    QCOMPARE(SRLoginModel::lastEmail(), email);
}

void TestLoginService::wrongPasswordStaysOnLoginPanel()
{
    const QString email = QStringLiteral("user%1@example.org").arg(m_user);
    QVERIFY(!m_service->createUser(email, kPassword).isEmpty());
    type(ui().emailTextField, email);
    type(ui().passwordTextField, kPassword + "x");
    ui().loginButton->click();
    QTRY_COMPARE(m_alerts->alerts().size(), 1);
    // A copy, independent of what the recorder's list does later.
    const AlertRequest alert = m_alerts->alerts().first();
    QCOMPARE(alert.messageText, L("LoginFailedTitle"));
    QCOMPARE(alert.informativeText, QStringLiteral("邮箱或密码错误"));
    QVERIFY(alert.sheet);
    QCOMPARE(alert.window.data(), m_delegate->window());
    // The request names no button; the real box then has an OK button, which tst_loginview.cpp
    // clicks.
    QVERIFY(alert.buttons.isEmpty());

    QCOMPARE(m_delegate->window()->subviews().value(0), m_controller.data());
    // 1 is the login panel, 2 the recovery panel and 3 the registration panel.
    QCOMPARE(m_controller->loginStatus(), 1);
    QVERIFY(ui().loginIndicator->isHidden());
    QVERIFY(ui().loginLabel->isHidden());
    QVERIFY(ui().findPasswordButton->isVisible());
    QVERIFY(!SRLoginModel::isLogged());
    QVERIFY(!m_delegate->logoutItem()->isVisible());
}

// Leaves the request under way, with the progress indicator shown; the caller waits for the
// outcome. It has to start on the login panel, where the finish button opens the registration. The
// second click on the same button submits it.
void TestLoginService::registerThroughView(const QString& email, const QString& name)
{
    // Ticking the agreement opens the terms page; the catcher takes that URL as long as it lives,
    // so it spans the whole function.
    UrlCatcher catcher;
    ui().finishButton->click();
    QCOMPARE(m_controller->loginStatus(), 3);
    type(ui().registEmailTextField, email);
    type(ui().nameTextField, name);
    type(ui().registPasswordTextField, kPassword);
    type(ui().registConfirmPasswordTextField, kPassword);
    ui().agreementButton->click();
    QVERIFY(ui().agreementButton->isChecked());
    QVERIFY(ui().finishButton->isEnabled());
    ui().finishButton->click();
    QVERIFY(ui().registIndicator->isVisible());
    QVERIFY(ui().registPasswordTextField->text().isEmpty());
    QVERIFY(ui().registConfirmPasswordTextField->text().isEmpty());
}

// Registration alone stores no login, so the test signs in with the new account afterwards and
// finds the registered name in the user record.
void TestLoginService::registrationThenLogin()
{
    const QString email = QStringLiteral("user%1@example.org").arg(m_user);
    registerThroughView(email, QStringLiteral("李四"));
    QTRY_COMPARE(m_alerts->alerts().size(), 1);
    const AlertRequest alert = m_alerts->alerts().first();
    QCOMPARE(alert.messageText, L("SignUpSuccessTitle"));
    QCOMPARE(alert.informativeText, L("SignUpSuccess"));
    QCOMPARE(alert.buttons, QStringList { QStringLiteral("确定") });
    QVERIFY(alert.sheet);
    QCOMPARE(ui().registErrorTextField->text(), L("SignUpFinish"));
    QCOMPARE(ui().cancelButton->text(), L("Back"));
    QVERIFY(ui().registIndicator->isHidden());
    // Once registered, Return must not submit the panel a second time.
    QVERIFY(!m_controller->hasReturnKeyEquivalent(ui().finishButton));
    // The alert's button leads back to the login panel; registering does not sign in.
    QTRY_COMPARE(m_controller->loginStatus(), 1);
    QVERIFY(ui().loginView->isVisible());
    QVERIFY(m_controller->registerView()->isHidden());
    QVERIFY(!SRLoginModel::isLogged());

    type(ui().emailTextField, email);
    type(ui().passwordTextField, kPassword);
    ui().loginButton->click();
    QTRY_VERIFY(SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentUserInfo().toMap().value("userName").toString(), QStringLiteral("李四"));
}

// A refused registration is reported in the panel itself, with no alert, and the panel stays open
// for another try.
void TestLoginService::registrationWithTakenAddress()
{
    const QString email = QStringLiteral("user%1@example.org").arg(m_user);
    QVERIFY(!m_service->createUser(email, kPassword).isEmpty());
    registerThroughView(email, QStringLiteral("王五"));
    QTRY_COMPARE(ui().registErrorTextField->text(), QStringLiteral("该邮箱已注册"));
    QVERIFY(ui().registErrorTextField->isVisible());
    QVERIFY(ui().registCautionImage->isVisible());
    QVERIFY(ui().registIndicator->isHidden());
    QCOMPARE(m_controller->loginStatus(), 3);
    QVERIFY(m_alerts->alerts().isEmpty());
    // The passwords were taken away with the request: the user types them again.
    QVERIFY(!ui().finishButton->isEnabled());
}

void TestLoginService::recovery_data()
{
    QTest::addColumn<bool>("known");
    // Holds the finished text instead of a key, because one of the two rows has no key to look up.
    QTest::addColumn<QString>("result");
    QTest::newRow("registered address") << true << L("EmailSent");
    QTest::newRow("unknown address") << false << QStringLiteral("该邮箱未注册");
}

void TestLoginService::recovery()
{
    QFETCH(bool, known);
    QFETCH(QString, result);
    const QString email = QStringLiteral("user%1@example.org").arg(m_user);
    if (known) {
        QVERIFY(!m_service->createUser(email, kPassword).isEmpty());
    }
    const int before = requests("user/forgetPassword");
    ui().findPasswordButton->click();
    // Has no dot and ending after the host name, so it is refused before a request is made.
    type(ui().findPasswordEmailTextField, "user@example");
    ui().finishButton->click();
    QCOMPARE(ui().findPasswordResultTextField->text(), L("EmailIllegal"));
    QVERIFY(!m_controller->cloudClient());

    type(ui().findPasswordEmailTextField, email);
    QTest::keyClick(ui().findPasswordEmailTextField, Qt::Key_Return);
    QVERIFY(ui().findPasswordindicator->isVisible());
    QTRY_COMPARE(ui().findPasswordResultTextField->text(), result);
    QVERIFY(ui().findPasswordImage->isVisible());
    QVERIFY(ui().findPasswordindicator->isHidden());
    // After a success there is nothing left to cancel; after a refusal the user can still correct
    // the address.
    QCOMPARE(ui().cancelButton->text(), known ? L("Back") : L("Cancel"));
    // Two submissions but one request: the ill-formed address did not reach the service.
    QTRY_COMPARE(requests("user/forgetPassword"), before + 1);
    QVERIFY(m_alerts->alerts().isEmpty());
}

// The class with Q_OBJECT is defined in this source file, so the generated .moc has to be included
// after it.
ZEPH_TEST_MAIN(TestLoginService)
#include "tst_loginservice.moc"
