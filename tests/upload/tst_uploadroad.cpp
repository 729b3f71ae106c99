// SPDX-License-Identifier: GPL-3.0-or-later
// The whole road of a package through the real view controllers, against the stand-in service.
#include "CuttingProxy.h"
#include "PackageFixtures.h"
#include "UploadHarness.h"
#include "account/SRLoginModel.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "service/Configuration.h"
#include "testsupport/DevService.h"
#include "testsupport/GuiTestSupport.h"
#include "upload/SLAppInfoViewController.h"
#include "upload/UploadFlow.h"
#include "widgets/NavigationStack.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
/** Sizes of the stored builds (packages only) of the stand-in. */
QList<qint64> storedBuilds(const ZephTest::DevService& service)
{
    // The folder is read anew at each call, so a test can compare the count before and after an
    // upload. A missing folder gives an empty list.
    QList<qint64> sizes;
    const QDir builds(QDir(service.dataDir()).filePath("builds"));
    for (const QFileInfo& info : builds.entryInfoList({ "*.ipa", "*.apk" }, QDir::Files)) {
        sizes << info.size();
    }
    return sizes;
}

/** Files the stand-in is still receiving. */
QStringList partialUploads(const ZephTest::DevService& service)
{
    // An empty list means that no transfer is open. Tests poll this after a cut or a stop to see
    // that the half-received file is gone.
    return QDir(QDir(service.dataDir()).filePath("uploads")).entryList(QDir::Files);
}
} // namespace

// Runs whole uploads from a package file to the stored build. One service is started for the class
// and keeps its builds and log from test to test, so tests compare counts with an earlier value or
// read the log from a mark. What init() renews is the stored defaults and the signed-in user.
class TestUploadRoad : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void packageToPage_data();
    void packageToPage();
    void knownAppSkipsTheShortLinkCheck();
    void takenShortLinkThenAnother();
    void autoCloseWithoutAlerts();
    void refusedPackage();
    void connectionCutThenRetry();
    void cutUploadsAreRetried();
    void stoppingAnUploadLeavesNothing_data();
    void stoppingAnUploadLeavesNothing();

private:
    /** A user of the stand-in, signed in as the program stores a login. */
    void signIn(const QString& email);
    // Both makers write into m_dir and return an empty path when the package could not be written.
    // Tests share that folder, so a repeated name replaces the earlier file.
    QString makeIpa(const QString& name, const QString& bundleId, const QString& displayName);
    QString makeApk(const QString& name, const QString& package, const QString& label);
    /** Opens the upload window for @p path and waits until the form shows. */
    std::unique_ptr<UploadHarness> openForm(const QString& path);
    /** Presses the upload button and waits for the alert that ends it. */
    AlertRequest uploadAndWait(UploadHarness& harness, ZephTest::AlertRecorder& alerts);

    // Created in initTestCase(), so it exists before the first init() uses it.
    std::unique_ptr<ZephTest::DevService> m_service;
    QTemporaryDir m_dir;
    // Raised by init(), which Qt Test runs before each data row as well as before each plain test.
    int m_users = 0;
};

void TestUploadRoad::initTestCase()
{
    // Without animation a pushed or popped view is in place when the call returns, so the tests
    // can check the top view at once.
    NavigationStack::setAnimationDuration(0);
    // Keeps the wait between automatic retries short in cutUploadsAreRetried().
    qputenv("ZEPH_RETRY_PAUSE_MS", "50");
    m_service = std::make_unique<ZephTest::DevService>();
    QString error;
    QVERIFY2(m_service->start(&error), qPrintable(error));
    m_service->use();
    QVERIFY(!Configuration::instance().ensureWorkFolder().isEmpty());
}

void TestUploadRoad::init()
{
    ZephTest::resetDefaults();
    // Tests with a CuttingProxy set ZEPH_UPLOAD_HOST to a port that lasts only as long as they do,
    // so the service is selected again before each test.
    m_service->use();
    // A new user makes each package a new app. Both rows of packageToPage() use org.zeph.road and
    // both expect an editable short link, which a shared user would break on the second row.
    signIn(QStringLiteral("dev%1@example.org").arg(++m_users));
}

void TestUploadRoad::cleanup()
{
    // Done here and not at the end of autoCloseWithoutAlerts(), because a failed check returns
    // from the test early while cleanup() still runs.
    DefaultsStore::standard().remove("autoCloseUploadWindow");
}

void TestUploadRoad::signIn(const QString& email)
{
    // A failed check returns from this helper only. When init() is the caller, Qt Test then leaves
    // out the test function itself; a test that calls signIn() directly goes on.
    QVERIFY2(!m_service->signInAs(email, "Passw0rd-1", "Dev").isEmpty(), qPrintable(email));
    QVERIFY(SRLoginModel::isLogged());
}

QString TestUploadRoad::makeIpa(const QString& name, const QString& bundleId, const QString& displayName)
{
    Fixtures::App app;
    app.info = Fixtures::infoPlist({ { "CFBundleIdentifier", bundleId }, { "CFBundleDisplayName", displayName },
        { "CFBundleShortVersionString", "2.1" }, { "CFBundleVersion", "210" } });
    const QString path = m_dir.filePath(name);
    // The two writers report in opposite ways: writeIPA() gives true on success, while writeAPK()
    // gives a text that is empty on success.
    return Fixtures::writeIPA(path, { app }) ? path : QString();
}

QString TestUploadRoad::makeApk(const QString& name, const QString& package, const QString& label)
{
    Fixtures::Apk apk;
    apk.package = package;
    apk.label = label;
    const QString path = m_dir.filePath(name);
    const QString failure = Fixtures::writeAPK(path, apk);
    return failure.isEmpty() ? path : QString();
}

std::unique_ptr<UploadHarness> TestUploadRoad::openForm(const QString& path)
{
    auto harness = std::make_unique<UploadHarness>("1");
    // The comparison is case-sensitive, and whatever does not end in "apk" is parsed as an IPA, an
    // empty path included.
    if (path.endsWith("apk")) {
        harness->controller->ParseAPK(path);
    } else {
        harness->controller->ParseIPA(path);
    }
    // The form appears some time after the parse call, so the event loop has to run here. After 30
    // seconds without a form the caller gets null and must check it before use.
    if (!QTest::qWaitFor([&] { return harness->controller->appInfoViewController() != nullptr; }, 30000)) {
        return {};
    }
    return harness;
}

AlertRequest TestUploadRoad::uploadAndWait(UploadHarness& harness, ZephTest::AlertRecorder& alerts)
{
    // Counted before the click, because the recorder keeps the alerts of earlier uploads in the
    // same test and a new one may come during the click itself.
    const qsizetype before = alerts.alerts().size();
    QTest::mouseClick(harness.controller->uploadButton(), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return alerts.alerts().size() > before; }, 60000)) {
        // On a timeout the caller gets an empty request, so its comparison with the expected
        // message fails.
        return {};
    }
    return alerts.alerts().last();
}

void TestUploadRoad::packageToPage_data()
{
    QTest::addColumn<bool>("android");
    QTest::newRow("ipa") << false;
    QTest::newRow("apk") << true;
}

void TestUploadRoad::packageToPage()
{
    QFETCH(bool, android);
    ZephTest::AlertRecorder alerts;
    UrlCatcher urls;
    const QString path = android ? makeApk("Road.apk", "org.zeph.road", "Road App")
                                 : makeIpa("Road.ipa", "org.zeph.road", QStringLiteral("路演"));
    // An empty path is caught here, before openForm() would spend its wait on it.
    QVERIFY(!path.isEmpty());
    auto harness = openForm(path);
    QVERIFY(harness);
    SLUploadViewController* controller = harness->controller;
    SLAppInfoViewController* form = controller->appInfoViewController();
    // The type is 1 for an IPA and 2 for an APK.
    QCOMPARE(controller->appType(), android ? 2 : 1);
    QCOMPARE(form->identifierTextField()->text(), QStringLiteral("org.zeph.road"));
    QCOMPARE(form->appNameTextField()->text(), android ? QStringLiteral("Road App") : QStringLiteral("路演"));
    // The flag is a string: "1" for an app the service does not know yet, "0" for a known one, as
    // knownAppSkipsTheShortLinkCheck() expects.
    QCOMPARE(controller->appInfo().value("urlCanbeModified").toString(), QStringLiteral("1"));
    QVERIFY(form->shortcutUrlTextField()->isEnabled());
    // Kept for the check of the opened page: the link is left as proposed, so the address must end
    // with it.
    const QString proposed = form->shortcutUrlTextField()->text();
    QVERIFY(!proposed.isEmpty());
    // The folder unpacked from an IPA must be gone from the work folder by the time the form
    // shows, or it could mix with the next package.
    QVERIFY(!QFileInfo::exists(QDir(Configuration::instance().workFolder).filePath("Payload")));

    const AlertRequest alert = uploadAndWait(*harness, alerts);
    QCOMPARE(alert.messageText, L("OpenURL"));
    // The window asks to close after the alert has been recorded, so this has to be waited for.
    QTRY_COMPARE(harness->closeRequests, 1);
    QCOMPARE(urls.urls, QList<QUrl> { QUrl(QStringLiteral("https://%1/%2").arg(m_service->host(), proposed)) });
    // The size identifies the build: the file has to arrive whole, without a byte added or lost.
    QVERIFY(storedBuilds(*m_service).contains(QFileInfo(path).size()));
    // A new app has its short link checked with the service before the upload.
    QVERIFY(m_service->log().contains("getAppKeyByShortcut"));
}

void TestUploadRoad::knownAppSkipsTheShortLinkCheck()
{
    ZephTest::AlertRecorder alerts;
    const QString path = makeIpa("Known.ipa", "org.zeph.known", "Known");
    {
        // The inner block destroys the first window before the same package is opened again.
        auto first = openForm(path);
        QVERIFY(first);
        first->controller->appInfoViewController()->installTypePopup()->setCurrentIndex(1);
        // Setting the index from code does not emit activated(), so the action is called by hand.
        // It also clears the password, which is why the password is entered after it.
        first->controller->appInfoViewController()->installTypeChanged();
        first->controller->appInfoViewController()->installPasswordTextField()->setText("letmein");
        first->controller->appInfoViewController()->shortcutUrlTextField()->setText("known-app");
        QCOMPARE(uploadAndWait(*first, alerts).messageText, L("OpenURL"));
    }
    const qsizetype mark = m_service->log().size(); // what came before
    auto again = openForm(path);
    QVERIFY(again);
    SLAppInfoViewController* form = again->controller->appInfoViewController();
    // The same user sends the same identifier again, so the service answers with the stored app,
    // and its link, install type and password fill the form.
    QCOMPARE(again->controller->appInfo().value("urlCanbeModified").toString(), QStringLiteral("0"));
    QVERIFY(!form->shortcutUrlTextField()->isEnabled());
    QCOMPARE(form->shortcutUrlTextField()->text(), QStringLiteral("known-app"));
    QCOMPARE(form->installTypePopup()->currentIndex(), 1);
    QVERIFY(form->installPasswordTextField()->isEnabled());
    QCOMPARE(form->installPasswordTextField()->text(), QStringLiteral("letmein"));

    QCOMPARE(uploadAndWait(*again, alerts).messageText, L("OpenURL"));
    const QByteArray log = m_service->log().mid(mark);
    // The link of a known app cannot be changed, so there is nothing to ask about it and the
    // upload starts directly.
    QVERIFY(!log.contains("getAppKeyByShortcut"));
    QVERIFY(log.contains("app/upload"));
}

void TestUploadRoad::takenShortLinkThenAnother()
{
    ZephTest::AlertRecorder alerts;
    {
        auto owner = openForm(makeIpa("Owner.ipa", "org.zeph.owner", "Owner"));
        QVERIFY(owner);
        owner->controller->appInfoViewController()->shortcutUrlTextField()->setText("taken-link");
        QCOMPARE(uploadAndWait(*owner, alerts).messageText, L("OpenURL"));
    }
    // The link has to belong to an app of somebody else, so the user changes between the two
    // packages.
    signIn("second-user@example.org");
    auto harness = openForm(makeApk("Other.apk", "org.zeph.other", "Other"));
    QVERIFY(harness);
    SLUploadViewController* controller = harness->controller;
    controller->appInfoViewController()->shortcutUrlTextField()->setText("taken-link");
    // Taken after the owner's upload, so the difference counts only what the second user stores.
    const qsizetype builds = storedBuilds(*m_service).size();
    QCOMPARE(uploadAndWait(*harness, alerts).messageText, L("ChangeURL"));
    // The alert is recorded before the controls are free again, hence the wait on the first of
    // them. The checks that follow rely on it.
    QTRY_VERIFY(controller->uploadButton()->isEnabled());
    QVERIFY(controller->backButton()->isEnabled());
    QVERIFY(!controller->isUploading());
    // The refusal comes at the link check, before a build is stored.
    QCOMPARE(storedBuilds(*m_service).size(), builds);

    // The same window and form go on with a new link; the package is not opened again.
    controller->appInfoViewController()->shortcutUrlTextField()->setText("another-link");
    QCOMPARE(uploadAndWait(*harness, alerts).messageText, L("OpenURL"));
    QCOMPARE(storedBuilds(*m_service).size(), builds + 1);
}

void TestUploadRoad::autoCloseWithoutAlerts()
{
    DefaultsStore::standard().setValue("autoCloseUploadWindow", "1");
    ZephTest::AlertRecorder alerts;
    UrlCatcher urls;
    auto success = openForm(makeIpa("Auto.ipa", "org.zeph.auto", "Auto"));
    QVERIFY(success);
    // Clicked directly and not through uploadAndWait(), which would wait for an alert that does
    // not come in this mode.
    QTest::mouseClick(success->controller->uploadButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(success->closeRequests, 1, 30000);

    // A password install without a password is said at the field: nothing is sent, nothing closes.
    auto failure = openForm(makeIpa("Auto2.ipa", "org.zeph.auto2", "Auto 2"));
    QVERIFY(failure);
    SLAppInfoViewController* form = failure->controller->appInfoViewController();
    form->installTypePopup()->setCurrentIndex(1);
    form->installTypeChanged();
    // The service's log still holds the requests of the first upload, so both counts are taken
    // just before the click.
    const qsizetype checks = m_service->log().count("app/getAppKeyByShortcut");
    const qsizetype uploads = m_service->log().count("app/upload");
    QTest::mouseClick(failure->controller->uploadButton(), Qt::LeftButton);
    // Checked without waiting: the hint has to be there when the click returns.
    QVERIFY(form->installPasswordHintLabel()->isVisible());
    QVERIFY(failure->controller->uploadButton()->isEnabled());
    QVERIFY(!failure->controller->isUploading());
    QCOMPARE(m_service->log().count("app/getAppKeyByShortcut"), checks);
    QCOMPARE(m_service->log().count("app/upload"), uploads);
    QCOMPARE(failure->closeRequests, 0);
    // This covers both windows: the successful upload closed without an alert or an opened page,
    // and the second one did nothing at all.
    QVERIFY(alerts.alerts().isEmpty());
    QVERIFY(urls.urls.isEmpty());
}

void TestUploadRoad::refusedPackage()
{
    ZephTest::AlertRecorder alerts;
    auto harness = openForm(makeIpa("Refused.ipa", "org.zeph.refused", "Refused"));
    QVERIFY(harness);
    SLAppInfoViewController* form = harness->controller->appInfoViewController();
    // Blanks only: the program sends this name, and the refusal comes from the service.
    form->appNameTextField()->setText("   ");
    // Both warnings are expected, and Qt Test fails the test if one of them does not appear. The
    // second is the service's answer, an object with a "code".
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error: "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\{.*\"code\""));
    const AlertRequest alert = uploadAndWait(*harness, alerts);
    // The alert is the general failure text, a full-width colon and then the reason, which here
    // has to name the application name field.
    QVERIFY2(alert.messageText.startsWith(L("PublishFail") + QStringLiteral("：")), qPrintable(alert.messageText));
    QVERIFY2(alert.messageText.contains(QStringLiteral("应用名称")), qPrintable(alert.messageText));
    QVERIFY(harness->window->isVisible());
    QCOMPARE(harness->closeRequests, 0);

    // After a refusal the window stays open, and the same form can be corrected and sent again.
    form->appNameTextField()->setText("Accepted now");
    QCOMPARE(uploadAndWait(*harness, alerts).messageText, L("OpenURL"));
}

void TestUploadRoad::connectionCutThenRetry()
{
    DefaultsStore::standard().setValue("uploadRetries", "0"); // the user's own retry, below
    CuttingProxy proxy(m_service->port());
    // Half of the package, read slowly: the socket buffers cannot hold the other half, so the
    // program knows the service cannot have all of it.
    proxy.cutNext(1, 8 << 20);
    proxy.throttle(256 * 1024);
    // The variable has to be set before reload() and the form opened after it, so that the upload
    // goes through the proxy.
    qputenv("ZEPH_UPLOAD_HOST", QStringLiteral("127.0.0.1:%1").arg(proxy.port()).toUtf8());
    Configuration::reload();
    ZephTest::AlertRecorder alerts;
    Fixtures::App app;
    app.info = Fixtures::infoPlist({ { "CFBundleIdentifier", "org.zeph.cut" }, { "CFBundleDisplayName", "Cut" } });
    app.files = { "filler.bin" };
    const QString path = m_dir.filePath("Cut.ipa");
    // 16 MiB of filler make the package about twice as large as the 8 MiB after which the proxy
    // cuts.
    QList<Fixtures::ZipEntry> extra { Fixtures::file("Payload/Demo.app/big.bin", QByteArray(16 << 20, 'z'), false) };
    QVERIFY(Fixtures::writeIPA(path, { app }, extra));
    auto harness = openForm(path);
    QVERIFY(harness);
    const qsizetype builds = storedBuilds(*m_service).size();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error: "));
    // No answer arrived before the cut, so the logged object is empty, unlike the one in
    // refusedPackage().
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\{\\}$"));
    const AlertRequest failure = uploadAndWait(*harness, alerts);
    QCOMPARE(proxy.cuts(), 1);
    QVERIFY2(failure.messageText.startsWith(L("PublishFail") + QStringLiteral("：")), qPrintable(failure.messageText));
    // The 1 stands for the colon, so there must be at least one character of reason after it.
    QVERIFY(failure.messageText.size() > L("PublishFail").size() + 1);
    QVERIFY(harness->window->isVisible());
    QCOMPARE(harness->controller->navigationController()->topView(),
        static_cast<QWidget*>(harness->controller->appInfoViewController()));
    // The service learns of the broken connection in its own time, so its partial file may outlive
    // the alert for a moment.
    QTRY_VERIFY(partialUploads(*m_service).isEmpty());
    QCOMPARE(storedBuilds(*m_service).size(), builds);

    // The single cut is used up, so this second click goes through the same proxy to the end.
    QCOMPARE(uploadAndWait(*harness, alerts).messageText, L("OpenURL"));
    QCOMPARE(storedBuilds(*m_service).size(), builds + 1);
    QVERIFY(storedBuilds(*m_service).contains(QFileInfo(path).size()));
}

void TestUploadRoad::cutUploadsAreRetried()
{
    CuttingProxy proxy(m_service->port());
    // The first attempt and the first retry are cut, and the second retry gets through, within the
    // three that the label announces.
    proxy.cutNext(2, 8 << 20); // half of the package, twice
    proxy.throttle(256 * 1024);
    qputenv("ZEPH_UPLOAD_HOST", QStringLiteral("127.0.0.1:%1").arg(proxy.port()).toUtf8());
    Configuration::reload();
    ZephTest::AlertRecorder alerts;
    UrlCatcher urls;
    Fixtures::App app;
    app.info
        = Fixtures::infoPlist({ { "CFBundleIdentifier", "org.zeph.retried" }, { "CFBundleDisplayName", "Retried" } });
    const QString path = m_dir.filePath("Retried.ipa");
    QVERIFY(Fixtures::writeIPA(
        path, { app }, { Fixtures::file("Payload/Demo.app/big.bin", QByteArray(16 << 20, 'r'), false) }));
    auto harness = openForm(path);
    QVERIFY(harness);
    SLUploadViewController* controller = harness->controller;
    QTest::mouseClick(controller->uploadButton(), Qt::LeftButton);
    // Visibility and text are polled together, to catch the moment when the second retry is
    // running.
    QTRY_VERIFY_WITH_TIMEOUT(controller->retryLabel()->isVisible()
            && controller->retryLabel()->text() == QStringLiteral("重试中（第 2 次，共 3 次）…"),
        30000);
    // Between the attempts the upload still counts as one, so the button must stay disabled.
    QVERIFY(controller->isUploading());
    QVERIFY(!controller->uploadButton()->isEnabled());
    // Exactly one alert in all: the two cuts were shown in the label only.
    QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts().size(), qsizetype(1), 60000);
    QCOMPARE(alerts.alerts().first().messageText, L("OpenURL"));
    QCOMPARE(proxy.cuts(), 2);
    QVERIFY(!controller->retryLabel()->isVisible());
    QVERIFY(storedBuilds(*m_service).contains(QFileInfo(path).size()));
}

void TestUploadRoad::stoppingAnUploadLeavesNothing_data()
{
    QTest::addColumn<bool>("cancelButton");
    QTest::newRow("window closed") << false;
    QTest::newRow("cancel button") << true;
}

void TestUploadRoad::stoppingAnUploadLeavesNothing()
{
    QFETCH(bool, cancelButton);
    CuttingProxy proxy(m_service->port());
    // Slow enough for the 24 MiB package to be still on its way when the test stops it.
    proxy.throttle(64 * 1024);
    qputenv("ZEPH_UPLOAD_HOST", QStringLiteral("127.0.0.1:%1").arg(proxy.port()).toUtf8());
    Configuration::reload();
    ZephTest::AlertRecorder alerts;
    Fixtures::App app;
    app.info
        = Fixtures::infoPlist({ { "CFBundleIdentifier", "org.zeph.closing" }, { "CFBundleDisplayName", "Closing" } });
    const QString path = m_dir.filePath("Closing.ipa");
    QVERIFY(Fixtures::writeIPA(
        path, { app }, { Fixtures::file("Payload/Demo.app/big.bin", QByteArray(24 << 20, 'q'), false) }));
    // Compared at the end, because stopping must leave the user's own package file untouched.
    const qint64 size = QFileInfo(path).size();
    auto harness = openForm(path);
    QVERIFY(harness);
    const qsizetype builds = storedBuilds(*m_service).size();
    QSignalSpy progress(harness->controller->flow(), &UploadFlow::progress);
    QTest::mouseClick(harness->controller->uploadButton(), Qt::LeftButton);
    // Waits until the service holds a partial file and more than 1 MiB has passed. Stopping
    // earlier would leave nothing to clean up and prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!partialUploads(*m_service).isEmpty() && proxy.forwarded() > 1 << 20, 30000);
    SLUploadViewController* controller = harness->controller;
    QVERIFY(controller->isUploading());

    if (cancelButton) {
        QVERIFY(controller->cancelButton()->isVisible());
        QTest::mouseClick(controller->cancelButton(), Qt::LeftButton);
    } else {
        harness->window->close();
    }
    // The program stops at once, without waiting, while the service removes its partial file
    // later.
    QVERIFY(!controller->isUploading());
    QTRY_VERIFY_WITH_TIMEOUT(partialUploads(*m_service).isEmpty(), 30000);
    QCOMPARE(storedBuilds(*m_service).size(), builds);
    // The user asked for the stop, so it is not reported as a failure.
    QVERIFY(alerts.alerts().isEmpty());
    QCOMPARE(QFileInfo(path).size(), size);
    if (cancelButton) {
        // The form stays as it was, ready to send again.
        QVERIFY(harness->window->isVisible());
        QCOMPARE(
            controller->navigationController()->topView(), static_cast<QWidget*>(controller->appInfoViewController()));
        QVERIFY(controller->uploadButton()->isEnabled());
        QVERIFY(!controller->cancelButton()->isVisible());
        QVERIFY(!controller->uploadProgressBar()->isVisible());
        // The label of the retry notices also carries the word that the upload was cancelled.
        QCOMPARE(controller->retryLabel()->text(), L("UploadCancelled"));
    }
}

ZEPH_TEST_MAIN(TestUploadRoad)
#include "tst_uploadroad.moc"
