// SPDX-License-Identifier: GPL-3.0-or-later
#include "BuildInfo.h"
#include "account/SLLoginViewController.h"
#include "account/SRLoginModel.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SLLuncherController.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "recent/SLWelcomeViewController.h"
#include "service/Configuration.h"
#include "testsupport/GuiTestSupport.h"
#include "ui_SLWelcomeViewController.h"
#include "upload/SLUploadViewController.h"
#include "widgets/PreferencesWindow.h"
#include "widgets/SLView.h"
#include "widgets/StatusItem.h"
#include "widgets/WebAddressView.h"

#include <QAction>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <optional>

namespace {
// Stands for the signed-in account in these tests. After a logout the current uid reads "0", so
// this value must stay different from "0" for the logout checks to show a change.
const QString kUid = QStringLiteral("fedcba9876543210fedcba9876543210");

// Gives the window's content view when there is exactly one and it is a T. No view, two views or a
// view of another type all give null, so a QVERIFY on the result proves both that the new view is
// in place and that the old one has been taken out.
template <typename T>
T* shownController(AppDelegate& delegate)
{
    const QList<QWidget*> views = delegate.window()->subviews();
    return views.size() == 1 ? qobject_cast<T*>(views.first()) : nullptr;
}

using UrlCatcher = ZephTest::UrlCatcher;
} // namespace

// Drives a real AppDelegate through launch, sign-in, logout and the menus, and reads the result
// back from its window and controllers. A test first stores the account it needs, then builds
// m_delegate, then calls applicationDidFinishLaunching(), because the launch picks the login or
// the welcome view from the stored account. The panel and button tests at the end use no delegate.
class TestAppDelegate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void launchSignedOut();
    void launchSignedIn();
    void unusableSettingsAreSaidAtLaunch();
    void logoutFromMenuWithoutPreferencesWindow();
    void logoutNotificationShowsLoginView();
    void loginSwitchesToWelcomeView();
    void closingMainWindowKeepsProgram();
    void helpOpensServicePage();
    void helpWithoutBrowserShowsTheAddress();
    void fileOpensTheUploadWindow_data();
    void fileOpensTheUploadWindow();
    void fileMenuOpensAPackage();
    void aboutSaysTheVersion();

    void panelDrawsFixedColours();
    void titleColourKeepsTitle_data();
    void titleColourKeepsTitle();

private:
    std::unique_ptr<AppDelegate> m_delegate;
};

// Runs before each test and each data row. launchSignedOut counts on it: an account left by an
// earlier test would bring up the welcome view instead.
void TestAppDelegate::init()
{
    ZephTest::resetDefaults();
}

// The delegate goes first, since its destruction may itself queue deleteLater() calls. Sending the
// DeferredDelete events, with nullptr for every receiver, then destroys those objects now, so none
// is left over for the next test.
void TestAppDelegate::cleanup()
{
    m_delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestAppDelegate::launchSignedOut()
{
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();

    // Stored once the window is on the screen.
    QTRY_COMPARE(DefaultsStore::standard().value("AppleLanguages").toStringList(), QStringList { "zh-hans" });
    auto* login = shownController<SLLoginViewController>(*m_delegate);
    QVERIFY(login);
    // The view in the window and the controller the delegate hands out must be one object; a
    // second, hidden login controller would fail here.
    QCOMPARE(login, m_delegate->loginController());
    QCOMPARE(login->mainWindow(), m_delegate->window());
    QVERIFY(!m_delegate->welcomeController());
    QVERIFY(!m_delegate->logoutItem()->isVisible());
    QVERIFY(!m_delegate->statusItem()->isEnabled());
    QVERIFY(!m_delegate->findMenu()->isEnabled());
    QVERIFY(m_delegate->window()->isVisible());
    QCOMPARE(m_delegate->window()->windowTitle(), QStringLiteral("Zeph 上传助手"));
    // Dialogs take the program's name from here, not the executable's.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Zeph 上传助手"));
    QCOMPARE(m_delegate->statusItem()->menu(), m_delegate->statusMenu());
    QVERIFY(!m_delegate->statusItem()->image().isNull());
    QVERIFY(!m_delegate->statusItem()->alternateImage().isNull());
    QVERIFY(!m_delegate->window()->windowIcon().isNull());
    // The status menu begins with the build slots.
    const QList<QAction*> items = m_delegate->statusMenu()->actions();
    // The slots must be the first entries and in rising order: action 0 is "buildSlot0", action 1
    // is "buildSlot1", up to kBuildSlotCount - 1. An item put in front of them shifts the names
    // and fails the loop.
    for (int i = 0; i < AppDelegate::kBuildSlotCount; ++i) {
        QCOMPARE(items.at(i)->objectName(), QStringLiteral("buildSlot%1").arg(i));
    }
}

void TestAppDelegate::launchSignedIn()
{
    // Must come before the launch, which decides on the view from the account it finds. The name
    // and address given here are the ones the labels are compared with below.
    SRLoginModel::setLoginWithUId(
        kUid, "key", { { "userName", QStringLiteral("李四") }, { "userEmail", "li@example.org" } });
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();

    auto* welcome = shownController<SLWelcomeViewController>(*m_delegate);
    QVERIFY(welcome);
    QCOMPARE(welcome, m_delegate->welcomeController());
    QVERIFY(!m_delegate->loginController());
    QVERIFY(m_delegate->logoutItem()->isVisible());
    QCOMPARE(welcome->ui()->userNameLabel->text(), QStringLiteral("李四"));
    QCOMPARE(welcome->ui()->userEmailLabel->text(), QString("li@example.org"));
    // The welcome view fills the content area.
    m_delegate->window()->resize(800, 600);
    // Retried because the layout may pass the window's new size on to the view only after events
    // have been handled.
    QTRY_COMPARE(welcome->size(), m_delegate->window()->contentView()->size());
}

// Launches twice under one recorder: first with working settings as a control, then with two
// broken ones, which have to end up in a single alert.
void TestAppDelegate::unusableSettingsAreSaidAtLaunch()
{
    ZephTest::AlertRecorder alerts;
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    QVERIFY(alerts.alerts().isEmpty()); // the settings of the tests work
    m_delegate.reset();

    // An optional keeps "not set" apart from "set but empty", for which qgetenv() gives an empty
    // array both times. Without it the restore below could leave an empty variable where there was
    // none.
    const std::optional<QByteArray> host
        = qEnvironmentVariableIsSet("ZEPH_SERVICE_HOST") ? std::optional(qgetenv("ZEPH_SERVICE_HOST")) : std::nullopt;
    // Two values that cannot be used: a scheme that is no web page's, and port 99999, above the
    // highest port 65535.
    qputenv("ZEPH_PAGE_SCHEME", "javascript");
    qputenv("ZEPH_SERVICE_HOST", "127.0.0.1:99999");
    // The environment has changed since the first launch, so the configuration has to be read
    // again before the second delegate is built.
    Configuration::reload();
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    // The environment is put back before the checks, since a failing check returns from the
    // function at once and the tests after it would run with the broken settings.
    qunsetenv("ZEPH_PAGE_SCHEME");
    if (host) {
        qputenv("ZEPH_SERVICE_HOST", *host);
    } else {
        qunsetenv("ZEPH_SERVICE_HOST");
    }
    Configuration::reload();
    // The alert may come after the launch call has returned, so its arrival is waited for. A count
    // of 1 also shows that the two bad values share one alert.
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const AlertRequest alert = alerts.alerts().first();
    QCOMPARE(alert.messageText, L("SettingsUnusableTitle"));
    // The text has to name both spellings of both settings, the one of the file and the one of the
    // environment, and the refused scheme. On failure QVERIFY2 prints the missing word.
    for (const char* named : { "service_host", "ZEPH_SERVICE_HOST", "page_scheme", "ZEPH_PAGE_SCHEME", "javascript" }) {
        QVERIFY2(alert.informativeText.contains(QLatin1String(named)), named);
    }
    QCOMPARE(alert.window.data(), static_cast<QWidget*>(m_delegate->window()));
}

void TestAppDelegate::logoutFromMenuWithoutPreferencesWindow()
{
    SRLoginModel::setLoginWithUId(kUid, "key", {});
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    // The launch alone creates no preferences window. This must hold before the logout, or the
    // test would not cover the case it is about.
    QVERIFY(!m_delegate->hasPreferencesWindow());

    // trigger() runs the connected slots before it returns, so the new state can be checked
    // without waiting.
    m_delegate->logoutItem()->trigger();

    QVERIFY(!SRLoginModel::isLogged());
    QCOMPARE(SRLoginModel::currentUid().toString(), QString("0"));
    QVERIFY(shownController<SLLoginViewController>(*m_delegate));
    QVERIFY(!m_delegate->logoutItem()->isVisible());
    QVERIFY(!m_delegate->statusItem()->isEnabled());
    // Logging out creates the preferences window if there is none yet, but must not bring it onto
    // the screen.
    QVERIFY(m_delegate->hasPreferencesWindow());
    QVERIFY(!m_delegate->preferencesWindowController()->isVisible());
}

// The same logout reached by a notification instead of the menu, with the preferences window open
// and the status item in use, so that both have something to lose.
void TestAppDelegate::logoutNotificationShowsLoginView()
{
    SRLoginModel::setLoginWithUId(kUid, "key", {});
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    m_delegate->openPreferenceViewController();
    QVERIFY(m_delegate->preferencesWindowController()->isVisible());
    // A QPointer turns null when its object is destroyed, which lets the last line see the view's
    // end without touching freed memory.
    QPointer<SLWelcomeViewController> welcome = m_delegate->welcomeController();
    // Switched on by hand; otherwise the check that the logout disables it would pass without any
    // change.
    m_delegate->statusItem()->setEnabled(true);

    // Posted by a view that may itself be replaced: the old view goes once control returns.
    SRLoginModel::setLogout();
    NotificationCenter::defaultCenter()->post(NotificationNames::DisplayLoginWindow);

    QVERIFY(shownController<SLLoginViewController>(*m_delegate));
    QVERIFY(!m_delegate->preferencesWindowController()->isVisible());
    QVERIFY(!m_delegate->statusItem()->isEnabled());
    QVERIFY(!m_delegate->welcomeController());
    // The delegate has already let go of the view, but the object itself is destroyed later, so
    // this waits on the event loop.
    QTRY_VERIFY(welcome.isNull());
}

// A sign-in comes in two steps here: the LoginSuccess notification makes the logout item visible,
// and openWelcomeController() then swaps the view. The logout item is checked between them to show
// that it does not wait for the second step.
void TestAppDelegate::loginSwitchesToWelcomeView()
{
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    QPointer<SLLoginViewController> login = m_delegate->loginController();

    SRLoginModel::setLoginWithUId(kUid, "key", { { "userName", "wang" } });
    NotificationCenter::defaultCenter()->post(NotificationNames::LoginSuccess);
    QVERIFY(m_delegate->logoutItem()->isVisible());
    SLWelcomeViewController* welcome = SLLuncherController::openWelcomeController();

    QVERIFY(welcome);
    QCOMPARE(shownController<SLWelcomeViewController>(*m_delegate), welcome);
    QCOMPARE(m_delegate->welcomeController(), welcome);
    QCOMPARE(welcome->ui()->userNameLabel->text(), QString("wang"));
    // The replaced login view is destroyed from the event loop and not inside
    // openWelcomeController(), hence the retry.
    QTRY_VERIFY(login.isNull());
}

void TestAppDelegate::closingMainWindowKeepsProgram()
{
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    // Set up before the close, so that a quit caused by it is counted.
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);

    QVERIFY(m_delegate->window()->close());
    // Gives a quit that the close may have queued the chance to run; without this the count of 0
    // below would prove little.
    QCoreApplication::processEvents();
    QVERIFY(!m_delegate->window()->isVisible());
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QCOMPARE(quitting.count(), 0);
    QVERIFY(m_delegate->statusItem());

    // Activating the running program again (a second start) brings the window back.
    QVERIFY(m_delegate->applicationShouldHandleReopen(false));
    QVERIFY(m_delegate->window()->isVisible());
}

// The delegate is built but not launched: the help item works from construction on. Comparing
// whole lists also fails when the page is opened twice.
void TestAppDelegate::helpOpensServicePage()
{
    // Has to exist before the trigger, so that the address ends up here and not in a browser.
    UrlCatcher catcher;
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->helpItem()->trigger();
    QCOMPARE(catcher.urls, QList<QUrl> { QUrl("https://127.0.0.1:1/help") });
}

void TestAppDelegate::helpWithoutBrowserShowsTheAddress()
{
    ZephTest::AlertRecorder alerts;
    m_delegate = std::make_unique<AppDelegate>();
    // Both warnings are announced before the trigger that causes them. QtTest fails the test if an
    // announced message never comes, so these lines are checks too: the platform refuses the
    // address, and the program logs that no browser opened.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not support.*openUrl"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No browser opened"));
    m_delegate->helpItem()->trigger();
    QCOMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().window.data(), m_delegate->window());
    // The alert carries the address in a view of its own. The cast gives null for any other
    // accessory, and the address must be the one that helpOpensServicePage expects in the browser.
    auto* view = qobject_cast<WebAddressView*>(alerts.alerts().first().accessoryView.data());
    QVERIFY(view);
    QCOMPARE(view->address(), QStringLiteral("https://127.0.0.1:1/help"));
}

// Two roads to the same end state: the account is there at launch, or it comes after the file has
// been handed over.
void TestAppDelegate::fileOpensTheUploadWindow_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("signed in") << true;
    QTest::newRow("after the sign-in") << false;
}

void TestAppDelegate::fileOpensTheUploadWindow()
{
    QFETCH(bool, signedIn);
    if (signedIn) {
        SRLoginModel::setLoginWithUId(kUid, "key", {});
    }
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    // No such file is created. The test follows the path alone, from openFile() to the upload
    // controller.
    const QString path = QStringLiteral("/builds/Walk.ipa");
    m_delegate->openFile(path);
    QVERIFY(m_delegate->window()->isVisible());
    if (!signedIn) {
        // The login view shows; the package waits for the sign-in.
        QVERIFY(shownController<SLLoginViewController>(*m_delegate));
        QCOMPARE(m_delegate->pendingFile(), path);
        SRLoginModel::setLoginWithUId(kUid, "key", {});
        // Opening the welcome view is what takes up the waiting package; from here on both rows
        // share the same checks.
        SLLuncherController::openWelcomeController();
    }
    QVERIFY(m_delegate->welcomeController());
    QTRY_VERIFY(m_delegate->welcomeController()->uploadWindow());
    QVERIFY(m_delegate->welcomeController()->uploadController());
    QCOMPARE(m_delegate->welcomeController()->uploadController()->filePath(), path);
    // The path must be cleared once used, or the next welcome view could open the same package
    // again.
    QVERIFY(m_delegate->pendingFile().isEmpty());
}

void TestAppDelegate::fileMenuOpensAPackage()
{
    SRLoginModel::setLoginWithUId(kUid, "key", {});
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    QCOMPARE(m_delegate->openItem()->shortcut(), QKeySequence(QKeySequence::Open));
    // 文件 › 打开…
    QMenu* fileMenu = nullptr;
    // The menu is found by the action it holds and not by its title or place, so the title can be
    // checked on its own. menu() is null for an entry without a submenu, hence the test before the
    // call.
    for (QAction* menu : m_delegate->window()->menuBar()->actions()) {
        if (menu->menu() && menu->menu()->actions().contains(m_delegate->openItem())) {
            fileMenu = menu->menu();
        }
    }
    QVERIFY(fileMenu);
    QCOMPARE(fileMenu->title(), QStringLiteral("文件(&F)"));
    QCOMPARE(m_delegate->openItem()->text(), QStringLiteral("打开(&O)…"));
    ZephTest::FilePanelRecorder panels;
    // The answer is queued before the trigger, which opens the panel; the file chosen is then
    // "/builds/Run.apk".
    panels.answerNext({ QStringLiteral("/builds/Run.apk") });
    m_delegate->openItem()->trigger();
    QCOMPARE(panels.requests().size(), 1);
    QTRY_VERIFY(m_delegate->welcomeController()->uploadController());
    QCOMPARE(m_delegate->welcomeController()->uploadController()->filePath(), QStringLiteral("/builds/Run.apk"));
}

void TestAppDelegate::aboutSaysTheVersion()
{
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    // Created after the launch, so that the single alert counted below is the one from the about
    // item.
    ZephTest::AlertRecorder alerts;
    m_delegate->aboutItem()->trigger();
    QCOMPARE(alerts.alerts().size(), 1);
    QVERIFY2(alerts.alerts().first().messageText.contains(QStringLiteral(ZEPH_VERSION)),
        qPrintable(alerts.alerts().first().messageText));
    QCOMPARE(m_delegate->aboutItem()->text(), QStringLiteral("关于 Zeph 上传助手(&A)"));
}

// The background colour set from outside is stored and can be read back, but painting ignores it:
// red goes in, fillColor() comes out.
void TestAppDelegate::panelDrawsFixedColours()
{
    SLView panel;
    panel.setBackgroundColor(Qt::red);
    panel.resize(120, 80);
    const QImage image = panel.grab().toImage();
    QCOMPARE(panel.backgroundColor(), QColor(Qt::red));
    // On a panel of 120 by 80, (60, 40) is the middle and must have the fill colour. Rows run from
    // 0 to 79, so y = 79 is the bottom edge.
    QCOMPARE(image.pixel(60, 40), SLView::fillColor().rgba());
    QCOMPARE(image.pixel(60, 0), SLView::borderColor().rgba());
    QCOMPARE(image.pixel(60, 79), SLView::borderColor().rgba());
    QCOMPARE(image.pixel(0, 40), SLView::borderColor().rgba());
    // Rounded corners: the very corner is outside the panel.
    QVERIFY(image.pixel(0, 0) != SLView::fillColor().rgba());
    QVERIFY(image.pixel(0, 0) != SLView::borderColor().rgba());
    // QColor keeps a channel in 16 bits, so 0.87 comes back as 57015/65535, about 0.869993.
    // QCOMPARE on floats allows for that small difference, while an 8-bit 222/255, about 0.8706,
    // would fail.
    QCOMPARE(SLView::fillColor().redF(), 0.87f);
    QCOMPARE(SLView::borderColor().greenF(), 0.82f);
}

void TestAppDelegate::titleColourKeepsTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("agreement") << QStringLiteral("《用户协议》");
    QTest::newRow("empty") << QString();
}

// Colouring a button must leave its text and font alone, also when the text is empty.
void TestAppDelegate::titleColourKeepsTitle()
{
    QFETCH(QString, title);
    QPushButton button(title);
    QFont font = button.font();
    // A size set on purpose, so that a font put back to the default shows up in the check below.
    font.setPointSize(17);
    button.setFont(font);
    setTitleColor(&button, Qt::blue);
    QCOMPARE(button.text(), title);
    QCOMPARE(button.font().pointSize(), 17);
    // Both colour groups are checked, since Qt paints from Inactive when the window loses the
    // focus and the title would otherwise change colour.
    QCOMPARE(button.palette().color(QPalette::Active, QPalette::ButtonText), QColor(Qt::blue));
    QCOMPARE(button.palette().color(QPalette::Inactive, QPalette::ButtonText), QColor(Qt::blue));
}

ZEPH_TEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
