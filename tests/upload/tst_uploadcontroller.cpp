// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeTransport.h"
#include "PackageFixtures.h"
#include "UploadHarness.h"
#include "UploadTestServer.h"
#include "account/SRLoginModel.h"
#include "packages/InspectionJob.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "service/Configuration.h"
#include "testsupport/GuiTestSupport.h"
#include "upload/DeviceInstallHost.h"
#include "upload/ProgressIndicator.h"
#include "upload/SLAppInfoViewController.h"
#include "upload/SLLodingViewController.h"
#include "upload/UploadProgress.h"
#include "upload/Uploader.h"
#include "widgets/NavigationStack.h"
#include "widgets/PageQRCodeView.h"
#include "widgets/WebAddressView.h"
#include "widgets/WebOpener.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
// Set as the login's user id and as its "userKey" in init(), and expected back as the "uKey" field
// of the upload form.
const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");

// Counts the posts of one notification from its construction on. Posts made earlier are missed, so
// a test creates it before the harness whose window posts the notification.
class PostCounter : public QObject
{
public:
    explicit PostCounter(const char* name)
    {
        // The counter hands itself over as the observer and the lambda writes to its own count, so
        // the object must stay where it was built; QObject rules out a copy or a move.
        NotificationCenter::defaultCenter()->addObserver(QString::fromLatin1(name), this, [this] { ++count; });
    }
    int count = 0;
};

// A record as an inspection would leave it, before the service has added anything. It has neither
// "shortcutUrl" nor "urlCanbeModified", so the link field is disabled and an upload starts without
// asking about a link. Tests that need a link insert these two keys.
QVariantMap identity()
{
    return { { "appName", "Demo" }, { "packageName", "org.zeph.demo" }, { "appVersion", "1.0" }, { "appBuild", "7" },
        { "fileSize", "0.01MB" }, { "createdDate", "2026-12-20" }, { "iconPath", "/nowhere/Icon.png" } };
}
} // namespace

// Drives the upload window from inspection through the prepare answer and the form to the upload's
// outcome. Two kinds of service stand behind it: m_server, a local server that receives real
// requests and keeps their parts, and FakeTransport, put into a flow to control when an answer
// comes and to record the order of calls. Environment variables, login, defaults and the server
// are shared by the tests, so init() sets them back before the next one. Alert answers are queued
// before the action that raises the alert.
class TestUploadController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs initTestCase() once and init() before each test function and each data row. A
    // slot ending in _data supplies the rows of the slot with the same name.
    void initTestCase();
    void init();

    void viewLoading_data();
    void viewLoading();
    void prepareAnswer_data();
    void prepareAnswer();
    void prepareFailureShowsTheInspection();
    void emptyRecordShowsNothing();
    void inspectionFillsTheForm_data();
    void inspectionFillsTheForm();
    void closingTheWindowLeavesNothing_data();
    void closingTheWindowLeavesNothing();
    void unreadablePackageIsSaid_data();
    void unreadablePackageIsSaid();
    void backToAnEmptyStart();

    void uploadSucceedsAndOffersThePage_data();
    void uploadSucceedsAndOffersThePage();
    void successOffersInstallOnADevice();
    void uploadFailures_data();
    void uploadFailures();
    void autoCloseOnEveryOutcome_data();
    void autoCloseOnEveryOutcome();
    void takenShortLinkStopsTheUpload();
    void shortLinkOfSeveralSegmentsIsRefusedBeforeSending();
    void freeOrUncheckedShortLinkUploads_data();
    void freeOrUncheckedShortLinkUploads();
    void progressAndClosingDuringAnUpload();
    void lostAnswerIsSentAgainByHand();
    void busyServiceIsAskedAgainAfterItsPause();
    void serviceDownIsSaidAtOnce();
    void closeKeysAskWhileUploading_data();
    void closeKeysAskWhileUploading();
    void expiredProfileWarnsAndStillUploads();
    void successSheetShowsThePageQRCode();
    void successSheetSaysWhenNoBrowserOpenedThePage_data();
    void successSheetSaysWhenNoBrowserOpenedThePage();

private:
    /** A harness whose form shows @p record with the package at @p path. */
    std::unique_ptr<UploadHarness> formFor(const QVariantMap& record, const QString& path);
    QString makePackage(const QString& name, qint64 size);
    void pointAt(int port);

    // Holds the certificate and the packages for the whole run. Some tests use the same file name,
    // such as Big.ipa, and write the file anew.
    QTemporaryDir m_dir;
    QString m_certificate;
    QString m_key;
    // Made in initTestCase() because it needs the certificate files; its request count and request
    // times run on from test to test.
    std::unique_ptr<UploadTestServer> m_server;
};

// Sets up what stays the same for the whole run. The certificate comes first, since both the
// server and the client's environment need it, and pointAt() comes last, since it reloads the
// configuration after the variables are set. A failure here keeps Qt Test from running the tests
// at all.
void TestUploadController::initTestCase()
{
    // With no animation, a test can compare the top view straight after a page is shown or the
    // Back button is clicked.
    NavigationStack::setAnimationDuration(0);
    // Keeps retries short. busyServiceIsAskedAgainAfterItsPause() depends on this value being far
    // below one second.
    qputenv("ZEPH_RETRY_PAUSE_MS", "20");
    QVERIFY(makeCertificate(m_dir.path(), &m_certificate, &m_key));
    m_server = std::make_unique<UploadTestServer>(m_certificate, m_key);
    // Nothing listens there: a prepare request fails at once, without leaving the machine.
    qputenv("ZEPH_SERVICE_HOST", "127.0.0.1:1");
    // The test server presents this certificate, which no system store knows, so the client is
    // given it as a certificate authority of its own.
    qputenv("ZEPH_CA_CERTIFICATES", m_certificate.toUtf8());
    pointAt(m_server->port());
}

// Sends uploads to a port of this machine. The variable has to be set before the reload, or the
// configuration would keep the former host.
void TestUploadController::pointAt(int port)
{
    qputenv("ZEPH_UPLOAD_HOST", QStringLiteral("127.0.0.1:%1").arg(port).toUtf8());
    Configuration::reload();
}

// Puts the shared state back, so that a setting such as autoCloseUploadWindow or a server answer
// from one test does not reach the next.
void TestUploadController::init()
{
    ZephTest::resetDefaults();
    // These values come back in the upload: uploadSucceedsAndOffersThePage() expects the key as
    // "_api_key" and the id as "uKey".
    SRLoginModel::setLoginWithUId(kUid, "user-api-key", { { "userKey", kUid }, { "userName", "Dev" } });
    // The standing answer is a success whose link is "demo-link". A test that sets no answer of
    // its own therefore ends with the page at that link, and answerNext() puts a single other
    // answer before it.
    m_server->answer(200, R"({"code":0,"message":"ok","data":{"appShortcutUrl":"demo-link"}})");
    pointAt(m_server->port());
}

// Makes a file of the given size without writing its content; opening for writing empties an
// earlier file of that name first. It is no readable package, which is enough where the record is
// filled in by hand and the file is just sent. The path is returned even when the file could not
// be opened.
QString TestUploadController::makePackage(const QString& name, qint64 size)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.resize(size);
    }
    return path;
}

// Goes straight to the form, past inspection and prepare request. The record must be in place
// before showApplicationInfo(), which shows nothing for an empty one. The caller owns the harness
// and with it the window and controller, so it has to outlive the pointers taken from it.
std::unique_ptr<UploadHarness> TestUploadController::formFor(const QVariantMap& record, const QString& path)
{
    auto harness = std::make_unique<UploadHarness>("1");
    harness->controller->setFilePath(path);
    harness->controller->appInfo() = record;
    harness->controller->showApplicationInfo();
    return harness;
}

void TestUploadController::viewLoading_data()
{
    // A string and not a bool: "1" starts with the loading view as the stack's root, "0" with an
    // empty stack.
    QTest::addColumn<QString>("beginView");
    QTest::newRow("opened for a package") << "1";
    QTest::newRow("opened without one") << "0";
}

void TestUploadController::viewLoading()
{
    QFETCH(QString, beginView);
    // Both counters come before the harness, because loading the view already posts the first
    // notification.
    PostCounter disabled(NotificationNames::DisableBuildItem);
    PostCounter enabled(NotificationNames::EnableBuildItem);
    UploadHarness harness(beginView);
    SLUploadViewController* controller = harness.controller;
    QCOMPARE(disabled.count, 1);
    QCOMPARE(controller->windowTitle(), L("AppTitle"));
    QVERIFY(controller->appInfo().isEmpty());
    QVERIFY(controller->loadingViewController());
    NavigationStack* stack = controller->navigationController();
    QCOMPARE(stack->parentWidget(), controller->containerView());
    // The loading view controller exists in both rows, as checked above; with "0" it is merely not
    // put on the stack.
    QCOMPARE(
        stack->rootView(), beginView == "1" ? static_cast<QWidget*>(controller->loadingViewController()) : nullptr);
    QCOMPARE(stack->geometry(), QRect(QPoint(0, 0), controller->containerView()->size()));
    QVERIFY(!controller->uploadButton()->isVisible());
    QVERIFY(!controller->backButton()->isVisible());
    QVERIFY(!controller->uploadProgressBar()->isVisible());
    controller->view(); // loads once
    QCOMPARE(disabled.count, 1);
    // Closing must post the counterpart of the notification posted on loading, or the build item
    // would stay disabled.
    harness.window->close();
    QCOMPARE(enabled.count, 1);
}

// "data" is what the service answers, "added" the keys that must then be in the record besides
// those of identity().
void TestUploadController::prepareAnswer_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QVariantMap>("added");
    // The values of an earlier build carry the prefix "a_" and lose it in the record:
    // "a_publish_range" becomes "publishRange". "a_other" is in no expected record, so an unknown
    // key must be dropped.
    const QVariantMap parent { { "a_password", "pw" }, { "a_publish_range", "1" }, { "a_install_type", "2" },
        { "a_description", "old notes" }, { "a_other", "ignored" } };
    QTest::newRow("new app") << QVariantMap { { "shortcutUrl", "abc12" } }
                             << QVariantMap { { "shortcutUrl", "abc12" }, { "urlCanbeModified", "1" } };
    // A filled parentApp means that the app is already known: its settings are taken over and its
    // link is fixed, "urlCanbeModified" being "0".
    QTest::newRow("known app") << QVariantMap { { "shortcutUrl", "known" }, { "parentApp", parent } }
                               << QVariantMap { { "shortcutUrl", "known" }, { "password", "pw" },
                                      { "publishRange", "1" }, { "installType", "2" }, { "description", "old notes" },
                                      { "urlCanbeModified", "0" } };
    // The key parentApp alone does not make an app known. An empty map under it counts as none,
    // and the link can still be chosen.
    QTest::newRow("empty parentApp is a new app") << QVariantMap { { "shortcutUrl", "x" },
        { "parentApp", QVariantMap() } } << QVariantMap { { "shortcutUrl", "x" }, { "urlCanbeModified", "1" } };
    // The answer has no "shortcutUrl" and one setting. The others must not appear as empty
    // entries, since the whole record is compared.
    QTest::newRow("missing values stay absent")
        << QVariantMap { { "parentApp", QVariantMap { { "a_install_type", "3" } } } }
        << QVariantMap { { "installType", "3" }, { "urlCanbeModified", "0" } };
}

// Hands the answer to the controller directly, without a request, and follows it into the record,
// the form and the buttons.
void TestUploadController::prepareAnswer()
{
    QFETCH(QVariantMap, data);
    QFETCH(QVariantMap, added);
    UploadHarness harness("1");
    SLUploadViewController* controller = harness.controller;
    controller->appInfo() = identity();
    controller->prepareUploadSuccess(data);

    // The expected record is the full identity plus the added keys, so the comparison also finds a
    // key that was lost or one too many.
    QVariantMap expected = identity();
    for (auto it = added.cbegin(); it != added.cend(); ++it) {
        expected.insert(it.key(), it.value());
    }
    QCOMPARE(controller->appInfo(), expected);
    SLAppInfoViewController* form = controller->appInfoViewController();
    QVERIFY(form);
    QCOMPARE(controller->navigationController()->topView(), form);
    QCOMPARE(form->appInfo(), expected);
    // The link can be edited only when the record says "1"; for a known app the field shows the
    // link but takes no input.
    QCOMPARE(form->shortcutUrlTextField()->isEnabled(), added.value("urlCanbeModified") == "1");
    QVERIFY(controller->uploadButton()->isVisible());
    QVERIFY(!controller->backButton()->isVisible());
}

// A failed prepare request must not keep the user from seeing the inspected package. The form
// opens with the record unchanged, and without a link from the service its link field is empty and
// disabled.
void TestUploadController::prepareFailureShowsTheInspection()
{
    UploadHarness harness("0");
    SLUploadViewController* controller = harness.controller;
    controller->appInfo() = identity();
    controller->prepareUploadError({ { "code", "100" }, { "message", "网络请求错误，请稍后重试" } });
    QCOMPARE(controller->appInfo(), identity());
    SLAppInfoViewController* form = controller->appInfoViewController();
    QVERIFY(form);
    QVERIFY(!form->shortcutUrlTextField()->isEnabled());
    QVERIFY(form->shortcutUrlTextField()->text().isEmpty());
    QVERIFY(controller->backButton()->isVisible()); // shown when the window opened without a package
}

// showApplicationInfo() does nothing while the record is empty: no form is made, the loading view
// stays on top and the upload button stays hidden.
void TestUploadController::emptyRecordShowsNothing()
{
    UploadHarness harness("1");
    harness.controller->showApplicationInfo();
    QVERIFY(!harness.controller->appInfoViewController());
    QCOMPARE(harness.controller->navigationController()->topView(),
        static_cast<QWidget*>(harness.controller->loadingViewController()));
    QVERIFY(!harness.controller->uploadButton()->isVisible());
}

void TestUploadController::inspectionFillsTheForm_data()
{
    QTest::addColumn<bool>("android");
    QTest::newRow("ipa") << false;
    QTest::newRow("apk") << true;
}

// Runs a real inspection on a small package of either kind, then the prepare request that follows
// it. Both kinds carry the same identifier and name, so the checks on the form are shared.
void TestUploadController::inspectionFillsTheForm()
{
    QFETCH(bool, android);
    QString path;
    if (android) {
        Fixtures::Apk apk;
        apk.package = "org.zeph.inspected";
        apk.label = "Inspected";
        path = m_dir.filePath("Inspected.apk");
        QCOMPARE(Fixtures::writeAPK(path, apk), QString());
    } else {
        Fixtures::App app;
        app.info = Fixtures::infoPlist(
            { { "CFBundleIdentifier", "org.zeph.inspected" }, { "CFBundleDisplayName", "Inspected" } });
        path = m_dir.filePath("Inspected.ipa");
        QVERIFY(Fixtures::writeIPA(path, { app }));
    }
    UploadHarness harness("1");
    SLUploadViewController* controller = harness.controller;
    // Stands for the rest of an earlier package in the same window. ParseAPK() and ParseIPA() must
    // start from a clean record, otherwise the old link would be sent with the new package.
    controller->appInfo().insert("shortcutUrl", "left over from an earlier package");
    if (android) {
        controller->ParseAPK(path);
    } else {
        controller->ParseIPA(path);
    }
    // The prepare request cannot reach the service here: the form shows what the package said.
    QTRY_VERIFY_WITH_TIMEOUT(controller->appInfoViewController(), 30000);
    QCOMPARE(controller->filePath(), path);
    // The type follows the parser that was called: 2 after ParseAPK(), 1 after ParseIPA().
    QCOMPARE(controller->appType(), android ? 2 : 1);
    QCOMPARE(controller->appInfo().value("packageName").toString(), QStringLiteral("org.zeph.inspected"));
    QVERIFY(!controller->appInfo().contains("shortcutUrl"));
    SLAppInfoViewController* form = controller->appInfoViewController();
    QCOMPARE(form->appNameTextField()->text(), QStringLiteral("Inspected"));
    QCOMPARE(form->identifierTextField()->text(), QStringLiteral("org.zeph.inspected"));
    // With the prepare request failed there is no link from the service, so there is nothing to
    // edit, as in prepareFailureShowsTheInspection().
    QVERIFY(!form->shortcutUrlTextField()->isEnabled());
    QVERIFY(!QFileInfo::exists(QDir(Configuration::instance().workFolder).filePath("Payload")));
}

void TestUploadController::closingTheWindowLeavesNothing_data()
{
    QTest::addColumn<bool>("whileInspecting");
    QTest::newRow("while the package is read") << true;
    QTest::newRow("with the form shown") << false;
}

// Closes the window at two moments, while the worker still reads and after the form has come up,
// and checks both times that no inspection folder is left and no alert appears.
void TestUploadController::closingTheWindowLeavesNothing()
{
    QFETCH(bool, whileInspecting);
    Fixtures::App app;
    app.info = Fixtures::infoPlist(Fixtures::iconFiles({ "AppIcon60x60" }));
    app.files = { "AppIcon60x60@2x.png" };
    const QString path = m_dir.filePath("Closing.ipa");
    QVERIFY(Fixtures::writeIPA(path, { app }));
    const QDir work(Configuration::instance().ensureWorkFolder());
    // Lists the folders at the moment of the call: one is expected while the form is shown, none
    // after the window is gone.
    const auto inspectFolders = [&work] { return work.entryList({ "inspect-*" }, QDir::Dirs | QDir::NoDotAndDotDot); };
    // Lives outside the block below, so that an alert raised while the harness is destroyed or by
    // a late worker is still recorded.
    ZephTest::AlertRecorder alerts;
    {
        // The harness ends with this block, and the window with it. In the first row that happens
        // while the inspection may still be running.
        UploadHarness harness("1");
        SLUploadViewController* controller = harness.controller;
        controller->ParseIPA(path);
        QVERIFY(controller->inspection()->isRunning());
        // Read on a worker: the loading view goes on turning meanwhile.
        QVERIFY(controller->loadingViewController()->loadingIndicator()->isAnimating());
        if (!whileInspecting) {
            QTRY_VERIFY_WITH_TIMEOUT(controller->appInfoViewController(), 30000);
            const QString icon = controller->appInfo().value("iconPath").toString();
            QVERIFY2(QFileInfo(icon).isFile(), qPrintable(icon)); // kept while the form shows it
            QCOMPARE(inspectFolders().size(), 1);
        }
    }
    // The worker may outlive the window, so the folders are looked at only after it has ended and
    // the events it left behind have been handled.
    QVERIFY(InspectionJob::waitForWorkers(30000));
    QCoreApplication::processEvents();
    QCOMPARE(inspectFolders(), QStringList());
    QCOMPARE(alerts.alerts().size(), 0);
}

void TestUploadController::unreadablePackageIsSaid_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("not a zip") << "Broken.ipa";
    QTest::newRow("not an apk") << "Broken.apk";
}

// Both parsers get a plain text file. The failure must be said once, and the window must close by
// itself since it has nothing to show.
void TestUploadController::unreadablePackageIsSaid()
{
    QFETCH(QString, name);
    const QString path = m_dir.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is no package");
    file.close();
    ZephTest::AlertRecorder alerts;
    UploadHarness harness("1");
    SLUploadViewController* controller = harness.controller;
    // Has to be set before the parser is started. Qt Test also fails the test if the expected
    // warning never comes, so this checks the log as well.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Package unreadable:"));
    if (name.endsWith("apk")) {
        controller->ParseAPK(path);
    } else {
        controller->ParseIPA(path);
    }
    QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts().size(), 1, 30000);
    QCOMPARE(alerts.alerts().first().messageText, L("PackageUnreadable"));
    QCOMPARE(controller->loadingViewController()->loadingText()->text(), L("PackageUnreadable"));
    QVERIFY(!controller->loadingViewController()->loadingIndicator()->isAnimating());
    QVERIFY(!controller->appInfoViewController());
    // No empty window stays behind the alert: it closes, and the alert stands alone.
    QCOMPARE(harness.closeRequests, 1);
    QVERIFY(!harness.window->isVisible());
    // The upload window is closed at this point, so the alert must not be tied to it; an alert on
    // a hidden window would not be seen.
    QVERIFY(!alerts.alerts().first().window);
    QVERIFY(!alerts.alerts().first().detailedText.isEmpty());
}

// A window opened without a package has no root view, so going back from the form leaves the stack
// empty and hides both buttons again.
void TestUploadController::backToAnEmptyStart()
{
    UploadHarness harness("0");
    SLUploadViewController* controller = harness.controller;
    controller->appInfo() = identity();
    controller->showApplicationInfo();
    QVERIFY(controller->backButton()->isVisible());
    QTest::mouseClick(controller->backButton(), Qt::LeftButton);
    QCOMPARE(controller->navigationController()->topView(), nullptr);
    QVERIFY(!controller->uploadButton()->isVisible());
    QVERIFY(!controller->backButton()->isVisible());
}

void TestUploadController::uploadSucceedsAndOffersThePage_data()
{
    // The button that the recorder presses on the success sheet: the first opens the page, the
    // second closes.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("browser");
    QTest::newRow("ipa, open the page") << Alert::FirstButtonReturn << "Demo.ipa"
                                        << "application/iphone-package-archive" << true;
    QTest::newRow("apk, cancel") << Alert::SecondButtonReturn << "Demo.apk"
                                 << "application/vnd.android.package-archive" << true;
    QTest::newRow("ipa, open the page without a browser") << Alert::FirstButtonReturn << "Demo.ipa"
                                                          << "application/iphone-package-archive" << false;
}

// Follows one upload from the click to the closed window and then looks at what the server
// received. The answer to the sheet is queued before the click, since the sheet is answered as
// soon as it comes up.
void TestUploadController::uploadSucceedsAndOffersThePage()
{
    QFETCH(int, answer);
    QFETCH(QString, package);
    QFETCH(QString, contentType);
    QFETCH(bool, browser);
    ZephTest::AlertRecorder alerts;
    alerts.answerNext(answer);
    // The catcher takes the addresses that would be opened. Without it openUrl() fails on the test
    // platform, which is the case of the third row; the pointer is then null and must not be used.
    auto urls = browser ? std::make_unique<UrlCatcher>() : nullptr;
    if (!browser) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not support.*openUrl"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No browser opened"));
    }
    PostCounter enabled(NotificationNames::EnableBuildItem);
    const QString path = makePackage(package, 20000);
    QVariantMap record = identity();
    record.insert(
        { { "urlCanbeModified", "0" }, { "shortcutUrl", "demo-link" }, { "installType", "2" }, { "password", "pw" } });
    auto harness = formFor(record, path);
    SLUploadViewController* controller = harness->controller;
    SLAppInfoViewController* form = controller->appInfoViewController();
    // Changed after the form was filled from the record. The server must get this name, which
    // shows that the values are read from the form when the upload starts.
    form->appNameTextField()->setText("Demo Renamed");

    QTest::mouseClick(controller->uploadButton(), Qt::LeftButton);
    // Checked without waiting: the buttons have to be off as soon as the click returns, or a
    // second click could come before the first answer.
    QVERIFY(!controller->uploadButton()->isEnabled());
    QVERIFY(!controller->backButton()->isEnabled());
    QVERIFY(controller->uploadProgressBar()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!alerts.alerts().isEmpty(), 20000);

    // A copy, not a reference: without a browser a second alert is added to the list later, and
    // the list may move its elements then.
    const AlertRequest alert = alerts.alerts().first();
    QCOMPARE(alert.messageText, L("OpenURL"));
    // The buttons say what they do.
    QCOMPARE(alert.buttons, (QStringList { L("UploadOpenPageButton"), L("Close") }));
    QVERIFY(alert.sheet);
    QCOMPARE(alert.window.data(), static_cast<QWidget*>(harness->window));
    QCOMPARE(controller->uploadProgress(), 1.0);
    QVERIFY(!controller->uploadProgressBar()->isVisible());
    QVERIFY(controller->uploadButton()->isEnabled());

    // The close comes after the sheet has been answered, so it is waited for.
    QTRY_COMPARE(harness->closeRequests, 1);
    QVERIFY(!harness->window->isVisible());
    QCOMPARE(enabled.count, 1);
    // Opening failed, so the second alert gives the address to copy. It must belong to the upload
    // window, which closes after it.
    if (!browser) {
        // The address is shown, on the upload window, before the window goes.
        QCOMPARE(alerts.alerts().size(), 2);
        QCOMPARE(alerts.alerts().last().messageText, L("OpenURLFailed"));
        QCOMPARE(alerts.alerts().last().window.data(), static_cast<QWidget*>(harness->window));
        auto* address = qobject_cast<WebAddressView*>(alerts.alerts().last().accessoryView.data());
        QVERIFY(address);
        QCOMPARE(address->address(), QStringLiteral("https://127.0.0.1:1/demo-link"));
    } else if (answer == Alert::FirstButtonReturn) {
        QCOMPARE(urls->urls, QList<QUrl> { QUrl("https://127.0.0.1:1/demo-link") });
    } else {
        QVERIFY(urls->urls.isEmpty());
    }

    // Ten form fields come first and the file comes last, at index 10. The fields are compared by
    // name, so their order among themselves does not matter here.
    const QList<ReceivedPart> parts = m_server->parts();
    QCOMPARE(parts.size(), 11);
    QMap<QString, QString> fields;
    for (int i = 0; i < 10; ++i) {
        fields.insert(parts[i].name, QString::fromUtf8(parts[i].value));
    }
    QCOMPARE(fields.value("name"), QStringLiteral("Demo Renamed"));
    QCOMPARE(fields.value("shortcut"), QStringLiteral("demo-link"));
    QCOMPARE(fields.value("installType"), QStringLiteral("2"));
    QCOMPARE(fields.value("password"), QStringLiteral("pw"));
    // The same value is expected for the ipa and the apk rows; the two differ in file name and
    // content type.
    QCOMPARE(fields.value("osType"), QStringLiteral("1"));
    QCOMPARE(fields.value("uKey"), kUid);
    QCOMPARE(fields.value("_api_key"), QStringLiteral("user-api-key"));
    QCOMPARE(parts[10].name, QStringLiteral("file"));
    QCOMPARE(parts[10].fileName, package);
    QCOMPARE(parts[10].contentType, contentType);
    QCOMPARE(parts[10].size, 20000);
    QCOMPARE(QFileInfo(path).size(), 20000); // the package is only read
}

// With an install host present the success sheet has a third button. Its answer is the first
// button's value plus 2, and the host must then receive the path of the package just uploaded.
void TestUploadController::successOffersInstallOnADevice()
{
    // Created before the upload, because the button is offered only while there is a host; the apk
    // row of uploadSucceedsAndOffersThePage() has none and expects two buttons.
    ZephTest::RecordingInstallHost host;
    ZephTest::AlertRecorder alerts;
    alerts.answerNext(Alert::FirstButtonReturn + 2);
    const QString path = makePackage(QStringLiteral("Demo.apk"), 20000);
    QVariantMap record = identity();
    record.insert({ { "urlCanbeModified", "0" }, { "shortcutUrl", "demo-link" }, { "installType", "1" } });
    auto harness = formFor(record, path);
    QTest::mouseClick(harness->controller->uploadButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!alerts.alerts().isEmpty(), 20000);
    QCOMPARE(alerts.alerts().first().buttons,
        (QStringList { L("UploadOpenPageButton"), L("Close"), L("UploadInstallOnDevice") }));
    // The build just published goes to the install window, and the upload window closes.
    QCOMPARE(host.packages, QStringList { path });
    QTRY_COMPARE(harness->closeRequests, 1);
}

// Qt Test calls this before init() runs for the first row, so pageUrl() relies on the
// configuration loaded in initTestCase(). Three kinds of text are expected: the service's own
// message as it is, a prefixed message for a definite failure, and a question where the package
// may have been published all the same.
void TestUploadController::uploadFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sent"); // nothing is sent again once the service had all of it
    // HTTP succeeded but the code is not 0, so the service has decided: its message is shown
    // without a prefix.
    QTest::newRow("refused by the service")
        << 200 << QByteArray(R"({"code":-1,"message":"包名不符"})") << "包名不符" << 1;
    QTest::newRow("HTTP error with a message")
        << 409 << QByteArray(R"({"code":4009,"message":"短链接已被其他应用占用"})")
        << QStringLiteral("发布失败：短链接已被其他应用占用") << 1;
    QTest::newRow("HTTP error without JSON")
        << 404 << QByteArray("Not Found") << QStringLiteral("发布失败：服务器返回状态 404") << 1;
    QTest::newRow("gateway error after the whole package")
        << 502 << QByteArray("Bad Gateway") << L("UploadMayBePublished").arg(Configuration::instance().pageUrl(""))
        << 1;
    QTest::newRow("answer that is not JSON after the whole package")
        << 200 << QByteArray("<html/>") << L("UploadMayBePublished").arg(Configuration::instance().pageUrl("")) << 1;
    // This is JSON and so an answer of the service, though a malformed one. It counts as a
    // failure, while the HTML body above leaves open whether the package was published.
    QTest::newRow("JSON without a code") << 200 << QByteArray(R"({"data":{}})")
                                         << QStringLiteral("发布失败：服务器返回数据格式错误") << 1;
}

// Whatever the failure, the user gets one alert on the upload window and returns to the form with
// its buttons enabled, ready for another try.
void TestUploadController::uploadFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(int, sent);
    // The content type follows the body: one that begins with a brace is sent as JSON, the other
    // bodies as HTML.
    m_server->answer(status, body, body.startsWith('{') ? "application/json" : "text/html");
    ZephTest::AlertRecorder alerts;
    UrlCatcher urls;
    auto harness = formFor(identity(), makePackage("Fail.ipa", 5000));
    SLUploadViewController* controller = harness->controller;
    // The server counts over the whole run, so the requests of this test are the difference.
    const int before = m_server->requests();
    // Warnings are expected for the rows with an HTTP error or a body that is not JSON. A refusal
    // in a proper 200 answer writes none, and waiting for one there would fail the test.
    if (status != 200 || !body.startsWith('{')) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\{"));
    }
    alerts.answerNext(Alert::SecondButtonReturn + 1); // "Cancel" where the alert has three buttons
    controller->uploadButtonClicked();
    QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts().size(), 1, 20000);
    QCOMPARE(alerts.alerts().first().messageText, text);
    QCOMPARE(m_server->requests() - before, sent);
    QVERIFY(!controller->retryLabel()->isVisible());
    // On the upload window, not over the main window.
    QVERIFY(alerts.alerts().first().sheet);
    QCOMPARE(alerts.alerts().first().window.data(), static_cast<QWidget*>(harness->window));
    QVERIFY(harness->window->isVisible());
    // After a failure the window stays, so that the settings typed into the form are not lost.
    QCOMPARE(harness->closeRequests, 0);
    QCOMPARE(controller->navigationController()->topView(), static_cast<QWidget*>(controller->appInfoViewController()));
    QVERIFY(controller->uploadButton()->isEnabled());
    QVERIFY(controller->backButton()->isEnabled());
    QVERIFY(!controller->uploadProgressBar()->isVisible());
    QVERIFY(urls.urls.isEmpty());
}

void TestUploadController::autoCloseOnEveryOutcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("success") << 200 << QByteArray(R"({"code":0,"data":{"appShortcutUrl":"x"}})");
    QTest::newRow("refusal") << 200 << QByteArray(R"({"code":3,"message":"no"})");
    QTest::newRow("transport failure") << 500 << QByteArray("down");
}

// With the setting on, success, refusal and server error end alike: the window closes once, no
// alert is shown and no page is opened.
void TestUploadController::autoCloseOnEveryOutcome()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_server->answer(status, body);
    // Has to be set before the upload ends. It goes into the shared defaults, which init() resets
    // for the next test.
    DefaultsStore::standard().setValue("autoCloseUploadWindow", "1");
    ZephTest::AlertRecorder alerts;
    UrlCatcher urls;
    auto harness = formFor(identity(), makePackage("Auto.apk", 3000));
    if (status != 200) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\{"));
    }
    harness->controller->uploadButtonClicked();
    QTRY_COMPARE_WITH_TIMEOUT(harness->closeRequests, 1, 20000);
    QVERIFY(!harness->window->isVisible());
    QVERIFY(alerts.alerts().isEmpty());
    QVERIFY(urls.urls.isEmpty());
}

// A record with "urlCanbeModified" at "1" makes the flow ask about the link before it sends
// anything. The test takes one link that is in use and then, in the same window, one that is free.
void TestUploadController::takenShortLinkStopsTheUpload()
{
    ZephTest::AlertRecorder alerts;
    QVariantMap record = identity();
    record.insert({ { "urlCanbeModified", "1" }, { "shortcutUrl", "taken" } });
    auto harness = formFor(record, makePackage("Taken.ipa", 1000));
    SLUploadViewController* controller = harness->controller;
    // The flow takes ownership in the next line. The plain pointer stays usable as long as the
    // flow keeps this transport, which here is until the harness ends.
    auto* fake = new FakeTransport;
    controller->flow()->setTransport(std::unique_ptr<UploadTransport>(fake));
    // A filled "appKey" means that an app already has this link. The empty one queued further down
    // means that the link is free.
    fake->shortcutAnswers << ServiceReply::answer(QVariantMap { { "appKey", "0f0f0f" } });
    controller->uploadButtonClicked();
    QVERIFY(!controller->uploadButton()->isEnabled());
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().messageText, L("ChangeURL"));
    QVERIFY(alerts.alerts().first().sheet);
    QTRY_VERIFY(controller->uploadButton()->isEnabled());
    QVERIFY(controller->backButton()->isEnabled());
    QVERIFY(!controller->isUploading());
    QVERIFY(!controller->uploadProgressBar()->isVisible());
    // The check was the one call made: the package itself was not sent for a link that is taken.
    QCOMPARE(fake->calls, QStringList { "check taken" });

    // Another link, and the upload goes.
    fake->shortcutAnswers << ServiceReply::answer(QVariantMap { { "appKey", "" } });
    fake->uploadAnswers << FakeTransport::published("free");
    alerts.answerNext(Alert::SecondButtonReturn);
    // The new link is typed into the form while the record still says "taken"; the call "check
    // free" shows that the field counts.
    controller->appInfoViewController()->shortcutUrlTextField()->setText("free");
    QTest::mouseClick(controller->uploadButton(), Qt::LeftButton);
    QTRY_COMPARE(alerts.alerts().size(), 2);
    QCOMPARE(alerts.alerts().last().messageText, L("OpenURL"));
    // The full list proves the order: the second attempt checks its own link again and uploads
    // only afterwards.
    QCOMPARE(fake->calls, (QStringList { "check taken", "check free", "upload" }));
}

// A link that cannot be valid is stopped in the form, before the service is asked. The text used
// is "my app", with a space in it.
void TestUploadController::shortLinkOfSeveralSegmentsIsRefusedBeforeSending()
{
    ZephTest::AlertRecorder alerts;
    QVariantMap record = identity();
    record.insert({ { "urlCanbeModified", "1" }, { "shortcutUrl", "free" } });
    auto harness = formFor(record, makePackage("Segments.ipa", 1000));
    SLUploadViewController* controller = harness->controller;
    auto* fake = new FakeTransport;
    controller->flow()->setTransport(std::unique_ptr<UploadTransport>(fake));
    SLAppInfoViewController* form = controller->appInfoViewController();
    form->shortcutUrlTextField()->setText("my app");
    QTest::mouseClick(controller->uploadButton(), Qt::LeftButton);
    // Said at the field; nothing went, not even the check; the form is as it was.
    QVERIFY(form->shortcutHintLabel()->isVisible());
    QVERIFY(fake->calls.isEmpty());
    QVERIFY(!controller->isUploading());
    QVERIFY(controller->uploadButton()->isEnabled());
    QVERIFY(!controller->uploadProgressBar()->isVisible());
    QVERIFY(alerts.alerts().isEmpty());
    // Nor through the flow directly.
    QVERIFY(!controller->flow()->upload(form->getApplicationSetting()));
    // The flow refuses the same settings by returning false, so a caller that goes past the button
    // cannot send them either.
    QVERIFY(fake->calls.isEmpty());
}

// The link check holds an upload back only when it finds the link in use. An empty key, no data, a
// refusal and no answer at all let it go on.
void TestUploadController::freeOrUncheckedShortLinkUploads_data()
{
    QTest::addColumn<ServiceReply>("check");
    QTest::newRow("no appKey") << ServiceReply::answer(QVariantMap { { "appKey", "" } });
    QTest::newRow("no data") << ServiceReply::answer(QVariant());
    QTest::newRow("the check was refused") << ServiceReply::refused({ { "code", "7" }, { "message", "no" } });
    QTest::newRow("the check got no answer")
        << ServiceReply::noAnswer({ { "code", "100" }, { "message", "网络请求错误，请稍后重试" } });
}

void TestUploadController::freeOrUncheckedShortLinkUploads()
{
    QFETCH(ServiceReply, check);
    ZephTest::AlertRecorder alerts;
    QVariantMap record = identity();
    record.insert({ { "urlCanbeModified", "1" }, { "shortcutUrl", "free-one" } });
    auto harness = formFor(record, makePackage("Free.ipa", 1000));
    auto* fake = new FakeTransport;
    harness->controller->flow()->setTransport(std::unique_ptr<UploadTransport>(fake));
    RetryPolicy policy;
    // Without this the check that got no answer would be repeated, although one answer is queued
    // and one check is expected in the list of calls.
    policy.maxRetries = 0;
    harness->controller->flow()->setRetryPolicy(policy);
    fake->shortcutAnswers << check;
    fake->uploadAnswers << FakeTransport::published("free-one");
    alerts.answerNext(Alert::SecondButtonReturn);
    harness->controller->uploadButtonClicked();
    // The upload counts as running from the press on, while the link is still being checked.
    QVERIFY(harness->controller->isUploading());
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().messageText, L("OpenURL"));
    QCOMPARE(fake->calls, (QStringList { "check free-one", "upload" }));
}

// The transport is given no answer, so the upload stays open as long as the test needs. The test
// sends progress by hand, tries to start a second upload and then closes the window in the middle.
void TestUploadController::progressAndClosingDuringAnUpload()
{
    ZephTest::AlertRecorder alerts;
    const QString path = makePackage("Big.ipa", 10000000);
    auto harness = formFor(identity(), path);
    SLUploadViewController* controller = harness->controller;
    auto* fake = new FakeTransport; // the upload never ends by itself
    controller->flow()->setTransport(std::unique_ptr<UploadTransport>(fake));
    controller->uploadButtonClicked();
    QVERIFY(controller->isUploading());
    QCOMPARE(controller->filesize(), quint64(10000000));

    QVERIFY(controller->cancelButton()->isVisible());
    // The total is 1500 bytes above the package size. 5000000 / 10001500 is 0.49993, which is cut
    // to 0.49 for the progress value and gives 490 on the bar, while the label and the title show
    // 50 percent. In units of 1048576 bytes, 5000000 is 4.77 and the total 9.54, hence "4.8 MB /
    // 9.5 MB".
    Q_EMIT fake->uploadProgress(5000000, 10001500);
    QCOMPARE(controller->uploadProgress(), 0.49);
    QCOMPARE(controller->uploadProgressBar()->value(), 490);
    // The bytes in words under the bar, the percent in the window's title.
    QVERIFY(controller->progressLabel()->isVisible());
    QVERIFY2(controller->progressLabel()->text().startsWith("50% · 4.8 MB / 9.5 MB"),
        qPrintable(controller->progressLabel()->text()));
    QCOMPARE(harness->window->windowTitle(), L("UploadingWindowTitle").arg(50));

    // A second press while the upload runs starts nothing.
    controller->uploadButton()->setEnabled(true);
    // The button was enabled by force above, so it is the controller itself that has to turn down
    // the second start, through the click handler and through upload() alike.
    controller->uploadButtonClicked();
    controller->upload();
    QCOMPARE(fake->calls, QStringList { "upload" });

    // Closing the window ends the transfer without asking anything.
    QSignalSpy finished(controller->flow(), &UploadFlow::finished);
    // The spy is set up before this, because the flow finishes during close(): the checks below do
    // not wait for events.
    harness->window->close();
    QVERIFY(!controller->isUploading());
    QCOMPARE(fake->calls, (QStringList { "upload", "cancel" }));
    QCOMPARE(finished.size(), 1);
    // Closing the window is reported as a cancellation, once, and not as a failure, which would
    // have raised an alert.
    QCOMPARE(finished.first().at(0).value<UploadOutcome>().result, UploadOutcome::Result::Cancelled);
    QVERIFY(alerts.alerts().isEmpty());
    QCOMPARE(QFileInfo(path).size(), 10000000);
    QCOMPARE(harness->window->windowTitle(), L("AppTitle"));
}

// A 502 that comes after the whole package leaves open what happened to it, so the upload is not
// repeated by itself. The user decides, and here chooses to send again.
void TestUploadController::lostAnswerIsSentAgainByHand()
{
    // A gateway's 502 after the whole package: the service may have published it.
    m_server->answerNext(502, "Bad Gateway");
    ZephTest::AlertRecorder alerts;
    // The answers are used in order: this one for the question, the next one for the success sheet
    // that follows the second attempt.
    alerts.answerNext(Alert::SecondButtonReturn); // send it again
    alerts.answerNext(Alert::SecondButtonReturn); // the success sheet: cancel
    UrlCatcher urls;
    QVariantMap record = identity();
    record.insert({ { "urlCanbeModified", "0" }, { "shortcutUrl", "known-link" } });
    auto harness = formFor(record, makePackage("Lost.ipa", 50000));
    const int before = m_server->requests();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error: "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\{"));
    harness->controller->uploadButtonClicked();
    QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts().size(), 2, 20000);
    // A reference is enough here, since both alerts have already been recorded and no further one
    // is added.
    const AlertRequest& question = alerts.alerts().first();
    const QString page = Configuration::instance().pageUrl("known-link");
    QCOMPARE(question.messageText, L("UploadMayBePublished").arg(page));
    QCOMPARE(question.buttons, (QStringList { L("UploadOpenPage"), L("UploadSendAgain"), L("Cancel") }));
    QCOMPARE(alerts.alerts().last().messageText, L("OpenURL"));
    // One request for the lost answer and one for the user's choice. A third would mean that the
    // flow had also repeated it without asking.
    QCOMPARE(m_server->requests() - before, 2); // the first one never by itself
    // The second attempt sends the package from the beginning, in its full size.
    QCOMPARE(m_server->parts().last().size, 50000);
    QVERIFY(urls.urls.isEmpty());
}

// A 503 that names a pause is retried without a question, after that pause. The standing success
// answer from init() serves the second request.
void TestUploadController::busyServiceIsAskedAgainAfterItsPause()
{
    m_server->answerNext(503, R"({"code":503,"message":"busy"})", "1");
    ZephTest::AlertRecorder alerts;
    alerts.answerNext(Alert::SecondButtonReturn);
    auto harness = formFor(identity(), makePackage("Busy.apk", 4000));
    // The times of earlier tests are still in the list, so this test reads from this position on.
    const qsizetype before = m_server->requestTimes().size();
    harness->controller->uploadButtonClicked();
    QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts().size(), 1, 20000);
    QCOMPARE(alerts.alerts().first().messageText, L("OpenURL"));
    const QList<qint64> times = m_server->requestTimes().mid(before);
    // Two requests, the refused one and its retry. They have to be at least 950 ms apart: a little
    // under the one second the service asked for, to allow for timer tolerance, and far above the
    // 20 ms that the settings alone would give.
    QCOMPARE(times.size(), 2);
    // The retry pause of the settings is 20 ms here: the wait is the service's.
    QVERIFY2(times[1] - times[0] >= 950, qPrintable(QString::number(times[1] - times[0])));
}

// When the prepare request gets no answer, the loading view must announce the retry at once
// instead of turning silently until the next attempt.
void TestUploadController::serviceDownIsSaidAtOnce()
{
    UploadHarness harness("1");
    SLUploadViewController* controller = harness.controller;
    auto* fake = new FakeTransport;
    controller->flow()->setTransport(std::unique_ptr<UploadTransport>(fake));
    RetryPolicy policy;
    // The pause of 60 seconds is much longer than the check below waits, so the text can only have
    // been set before the retry. It reads as attempt 1 of 3, the policy's other values being left
    // at their defaults.
    policy.firstPauseMs = 60000; // the notice is there during the pause, not after it
    controller->flow()->setRetryPolicy(policy);
    fake->prepareAnswers << ServiceReply::noAnswer({ { "code", "100" }, { "message", "网络请求错误，请稍后重试" } });
    controller->appInfo() = identity();
    controller->prepareUpload("ios");
    QTRY_COMPARE(controller->loadingViewController()->loadingText()->text(), UploadProgress::retryText(1, 3, 60000));
    QCOMPARE(fake->calls, QStringList { "prepare" });
}

// "answer" is the button pressed on the question: the first stops the upload, the second lets it
// go on. The rows without an upload expect no question, so their answer is never used.
void TestUploadController::closeKeysAskWhileUploading_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<bool>("uploading");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    const QKeySequence escape(Qt::Key_Escape);
    // The platform's first key binding for closing a window; where it has none, value(0) gives an
    // empty sequence instead of reading past the list.
    const QKeySequence close = QKeySequence::keyBindings(QKeySequence::Close).value(0);
    QTest::newRow("esc, no upload") << escape << false << 0 << true;
    QTest::newRow("close keys, no upload") << close << false << 0 << true;
    QTest::newRow("esc, upload goes on") << escape << true << Alert::SecondButtonReturn << false;
    QTest::newRow("close keys, upload stopped") << close << true << Alert::FirstButtonReturn << true;
}

// Escape and the platform's close keys close an idle window at once, but ask first while an upload
// runs. Closing the window itself, as in progressAndClosingDuringAnUpload(), asks nothing.
void TestUploadController::closeKeysAskWhileUploading()
{
    QFETCH(QKeySequence, keys);
    QFETCH(bool, uploading);
    QFETCH(int, answer);
    QFETCH(bool, closed);
    ZephTest::AlertRecorder alerts;
    // Queued twice, because the row that lets the upload go on presses the keys again and gets the
    // question a second time.
    alerts.answerNext(answer);
    alerts.answerNext(answer);
    auto harness = formFor(identity(), makePackage("Big.ipa", 10000000));
    SLUploadViewController* controller = harness->controller;
    auto* fake = new FakeTransport; // the upload never ends by itself
    controller->flow()->setTransport(std::unique_ptr<UploadTransport>(fake));
    if (uploading) {
        controller->uploadButtonClicked();
        QVERIFY(controller->isUploading());
    }
    // Shortcuts reach the active window only, so the keys are sent after it has become active.
    harness->window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(harness->window));
    QTest::keySequence(harness->window, keys);

    if (uploading) {
        QTRY_COMPARE(alerts.alerts().size(), 1);
        const AlertRequest& question = alerts.alerts().first();
        QCOMPARE(question.messageText, L("StopUploadQuestion"));
        QVERIFY(question.sheet);
        QCOMPARE(question.window.data(), static_cast<QWidget*>(harness->window));
    }
    if (uploading && !closed) {
        // Answered and still open: once the answer is in, the keys ask again (while the
        // question is open they ask nothing more).
        QTRY_VERIFY((QTest::keySequence(harness->window, keys), alerts.alerts().size() == 2));
    }
    // The window must be gone exactly when the row says so, and the transport is cancelled only
    // where an upload was running and the user stopped it.
    QTRY_COMPARE(!harness->window->isVisible(), closed);
    QCOMPARE(controller->isUploading(), uploading && !closed);
    QCOMPARE(fake->calls.contains("cancel"), uploading && closed);
    if (!uploading) {
        QVERIFY(alerts.alerts().isEmpty());
    }
}

// An expired profile is worth a warning but does not forbid the upload: the label shows in the
// form, the button stays usable, and the one alert is the success sheet.
void TestUploadController::expiredProfileWarnsAndStillUploads()
{
    ZephTest::AlertRecorder alerts;
    alerts.answerNext(Alert::SecondButtonReturn);
    const QString path = makePackage("Demo.ipa", 20000);
    QVariantMap record = identity();
    // The record carries both the date and an "expired" flag, in the form the inspection would
    // hand over.
    record.insert("provisioning",
        QVariantMap { { "name", "Demo Ad Hoc" }, { "teamName", "Example Team" }, { "type", "ad-hoc" },
            { "expirationDate", "2020-01-01T00:00:00Z" }, { "deviceCount", 2 }, { "expired", true } });
    auto harness = formFor(record, path);
    SLUploadViewController* controller = harness->controller;
    SLAppInfoViewController* form = controller->appInfoViewController();
    QVERIFY(form);
    QVERIFY(form->provisioningWarningLabel()->isVisible());
    QVERIFY(controller->uploadButton()->isVisible());
    QVERIFY(controller->uploadButton()->isEnabled());

    QTest::mouseClick(controller->uploadButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts().size(), 1, 20000);
    QCOMPARE(alerts.alerts().first().messageText, L("OpenURL"));
}

// The sheet offers the page's address as a QR code and as text. Both must hold the encoded
// address, not the link as the service wrote it.
void TestUploadController::successSheetShowsThePageQRCode()
{
    ZephTest::AlertRecorder alerts;
    alerts.answerNext(Alert::SecondButtonReturn);
    // The link has two Chinese characters and a space. Each character is three bytes in UTF-8, so
    // it becomes three percent groups: %E6%BC%94, then %E7%A4%BA, then %20 for the space.
    m_server->answer(200, R"({"code":0,"message":"ok","data":{"appShortcutUrl":"演示 link"}})");
    const QString path = makePackage("Demo.ipa", 20000);
    auto harness = formFor(identity(), path);
    SLUploadViewController* controller = harness->controller;
    QTest::mouseClick(controller->uploadButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts().size(), 1, 20000);

    const AlertRequest& alert = alerts.alerts().first();
    auto* qr = qobject_cast<PageQRCodeView*>(alert.accessoryView.data());
    QVERIFY(qr);
    const QString address = Configuration::instance().pageUrl("%E6%BC%94%E7%A4%BA%20link");
    QCOMPARE(qr->pageAddress(), address);
    QVERIFY(!qr->image().isNull());
    // The pixmap may use another pixel format, and images of different formats do not compare as
    // equal, so it is converted to the format of the code first.
    QCOMPARE(qr->imageView()->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8), qr->image());

    QTemporaryDir dir;
    QVERIFY(qr->image().save(dir.filePath("code.png")));
    QProcess zbar;
    // The code is read back by the external program zbarimg, independently of the code that drew
    // it. The program must be installed: if it cannot be started, waitForFinished() returns false
    // and the test fails.
    zbar.start("zbarimg", { "--quiet", "--raw", dir.filePath("code.png") });
    QVERIFY(zbar.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), address);

    // Emptied first, so that an image left from before cannot make the check pass.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(qr->copyImageButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_Grayscale8), qr->image());

    // The address itself, as text to select or copy.
    QCOMPARE(qr->addressView()->addressField()->text(), address);
    QVERIFY(qr->addressView()->addressField()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTest::mouseClick(qr->addressView()->copyLinkButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
}

// In the scripts "$1" is the address handed over and "$0" the script's own path, so the address
// lands in a file beside the script for the test to read.
void TestUploadController::successSheetSaysWhenNoBrowserOpenedThePage_data()
{
    QTest::addColumn<QString>("opener"); // a shell script's body; empty for a program that is not there
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("detail");
    QTest::newRow("the browser takes it") << "printf %s \"$1\" > \"$0.url\"" << true << "";
    // This opener starts and takes the address but fails afterwards, so its exit status has to be
    // waited for; a successful start alone says nothing.
    QTest::newRow("no browser: the opener fails later")
        << "printf %s \"$1\" > \"$0.url\"; echo 'xdg-open: no method available for opening' >&2; exit 3" << false
        << "status 3";
    QTest::newRow("no opener at all") << "" << false << "cannot be started";
}

// Puts a small script in the place of the program that opens pages, and checks that a failed
// opening is told to the user before the upload window closes.
void TestUploadController::successSheetSaysWhenNoBrowserOpenedThePage()
{
    QFETCH(QString, opener);
    QFETCH(bool, opened);
    QFETCH(QString, detail);
    QTemporaryDir dir;
    const QString program = dir.filePath("opener");
    if (!opener.isEmpty()) {
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(("#!/bin/sh\n" + opener + "\n").toUtf8());
        // Closed before it is run: the content has to be on disk, and Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    WebOpener::setOpenerProgram(program);
    // The opener is set for the whole program. The guard puts the default back even when a failed
    // check leaves the function early, so later tests are not affected.
    const auto restore = qScopeGuard([] { WebOpener::setOpenerProgram({}); });
    if (!opened) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No browser opened"));
    }
    ZephTest::AlertRecorder alerts;
    alerts.answerNext(Alert::FirstButtonReturn); // 打开页面
    auto harness = formFor(identity(), makePackage("Opened.ipa", 2000));
    QTest::mouseClick(harness->controller->uploadButton(), Qt::LeftButton);
    // The close request is the last step in the rows with and without a browser, so waiting for it
    // covers the opener's run and the second alert too.
    QTRY_COMPARE_WITH_TIMEOUT(harness->closeRequests, 1, 20000);
    const QString page = Configuration::instance().pageUrl("demo-link");
    if (!opener.isEmpty()) {
        QFile url(program + ".url");
        QVERIFY(url.open(QIODevice::ReadOnly));
        // An exact comparison works because printf with %s adds no newline to the address.
        QCOMPARE(QString::fromUtf8(url.readAll()), page);
    }
    // The success sheet is there in both cases; a failed opening adds the second alert.
    QCOMPARE(alerts.alerts().size(), opened ? 1 : 2);
    if (opened) {
        return;
    }
    // Before the window went, the user learnt that no browser opened the page, with its address.
    const AlertRequest& failed = alerts.alerts().last();
    QCOMPARE(failed.messageText, L("OpenURLFailed"));
    QCOMPARE(failed.window.data(), static_cast<QWidget*>(harness->window));
    // The details must tell the two failures apart: a program that ended with an exit status and
    // one that could not be started.
    QVERIFY2(failed.detailedText.contains(detail), qPrintable(failed.detailedText));
    auto* address = qobject_cast<WebAddressView*>(failed.accessoryView.data());
    QVERIFY(address);
    QCOMPARE(address->address(), page);
}

// Supplies main() for this test class. The moc file is included after it because the class with
// Q_OBJECT is declared in this source file and not in a header.
ZEPH_TEST_MAIN(TestUploadController)
#include "tst_uploadcontroller.moc"
