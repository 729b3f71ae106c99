// SPDX-License-Identifier: GPL-3.0-or-later
// Uploads from the window and from the command end up in the history, against the stand-in
// service; the outcomes the flow can reach, on a scripted transport.
#include "FakeTransport.h"
#include "PackageFixtures.h"
#include "UploadHarness.h"
#include "account/SRLoginModel.h"
#include "history//SLHistoryViewController.h"
#include "history/HistoryRecorder.h"
#include "history/UploadHistory.h"
#include "history/UploadHistoryModel.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "recent/SLWelcomeViewController.h"
#include "service/Configuration.h"
#include "testsupport/DevService.h"
#include "testsupport/GuiTestSupport.h"
#include "ui_SLWelcomeViewController.h"
#include "upload/SLAppInfoViewController.h"
#include "upload/UploadFlow.h"
#include "widgets/NavigationStack.h"

#include <QBuffer>
#include <QComboBox>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
// Uploads packages through the window, through the command-line program and through a bare
// UploadFlow with scripted answers, then reads the records back from the shared history.
// initTestCase() installs the recorder and starts the service before the first upload, and lets
// child processes share the settings, so that a command's upload is visible here. init() signs in
// a new user for each row, so the number of records is the number that row added. The two
// passwords are distinctive texts that can be searched for in the database's bytes.
const QString kLoginPassword = QStringLiteral("Login-Secret-77");
const QString kInstallPassword = QStringLiteral("Install-Secret-42");

// One solid colour survives scaling, so a test can still check a pixel after the icon has been
// shrunk.
QByteArray realPng()
{
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(qRgb(30, 144, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Gives lower-case hex, the form in which the record keeps its checksum.
QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Asks for the account signed in at the time of the call, so records of earlier rows, kept in the
// same history under other users, do not appear.
QList<UploadRecord> newestUploads(int limit = 10)
{
    UploadHistory::Query query;
    query.account = SRLoginModel::currentUid().toString();
    query.limit = limit;
    return UploadHistory::shared()->list(query);
}
} // namespace

class TestHistoryRecording : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void uploadsRecordedWithEveryField_data();
    void uploadsRecordedWithEveryField();
    void uploadAgainSendsTheRecordedSettings();
    void outcomes_data();
    void outcomes();

private:
    QString makeIpa(const QString& name, const QString& bundleId);
    void uploadInWindow(const QString& path, const QVariantMap& settings);
    void uploadByCommand(const QString& path, const QVariantMap& settings);

    std::unique_ptr<ZephTest::DevService> m_service;
    QTemporaryDir m_dir;
    // Counted up for each row to give each user a different address; the first is history1.
    int m_users = 0;
};

void TestHistoryRecording::initTestCase()
{
    NavigationStack::setAnimationDuration(0);
    // As the program does at start: every upload of a flow goes into the history.
    HistoryRecorder::recordEveryUpload();
    // Set in the environment, so the command started as a child process inherits it as well.
    qputenv("ZEPH_RETRY_PAUSE_MS", "50");
    ZephTest::shareDefaultsWithChildren();
    m_service = std::make_unique<ZephTest::DevService>();
    QString error;
    QVERIFY2(m_service->start(&error), qPrintable(error));
    m_service->use();
    QVERIFY(!Configuration::instance().ensureWorkFolder().isEmpty());
    // Fails here, once, if the history cannot be opened, instead of in each later test.
    QVERIFY(UploadHistory::shared()->isOpen());
}

void TestHistoryRecording::init()
{
    // Each case under an account of its own, whose history starts empty.
    QVERIFY(
        !m_service->signInAs(QStringLiteral("history%1@example.org").arg(++m_users), kLoginPassword, "Dev").isEmpty());
    // The later checks for exactly one or two records rest on this empty start.
    QVERIFY(newestUploads().isEmpty());
}

// Returns the path, or an empty string when the package could not be written. The display name
// differs from the names the tests enter, so a recorded name shows whether it came from the
// settings or from the package.
QString TestHistoryRecording::makeIpa(const QString& name, const QString& bundleId)
{
    Fixtures::App app;
    QVariantMap info
        = Fixtures::infoPlist({ { "CFBundleIdentifier", bundleId }, { "CFBundleDisplayName", QStringLiteral("记录") },
            { "CFBundleShortVersionString", "3.2" }, { "CFBundleVersion", "321" } });
    // The property list names the icon without its scale, while the file in the package has the
    // @2x suffix; 60 points at that scale are the 120 pixels of realPng().
    info.insert(Fixtures::iconFiles({ "AppIcon60x60" }));
    app.info = info;
    const QString path = m_dir.filePath(name);
    return Fixtures::writeIPA(
               path, { app }, { Fixtures::file("Payload/Demo.app/AppIcon60x60@2x.png", realPng(), false) })
        ? path
        : QString();
}

// A failed check in here returns from this helper only, not from the test that called it.
void TestHistoryRecording::uploadInWindow(const QString& path, const QVariantMap& settings)
{
    ZephTest::AlertRecorder alerts;
    ZephTest::UrlCatcher urls;
    UploadHarness harness("1");
    harness.controller->ParseIPA(path);
    // The form exists only once the package has been parsed, so the fields cannot be filled before
    // this wait ends.
    QTRY_VERIFY_WITH_TIMEOUT(harness.controller->appInfoViewController() != nullptr, 30000);
    SLAppInfoViewController* form = harness.controller->appInfoViewController();
    form->appNameTextField()->setText(settings.value("name").toString());
    form->shortcutUrlTextField()->setText(settings.value("shortcut").toString());
    // The list index counts from 0 and the install type from 1: type 2 is index 1.
    form->installTypePopup()->setCurrentIndex(settings.value("installType").toInt() - 1);
    form->installTypeChanged();
    form->installPasswordTextField()->setText(settings.value("password").toString());
    form->applicationDescriptionTextField()->setPlainText(settings.value("description").toString());
    QTest::mouseClick(harness.controller->uploadButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!alerts.alerts().isEmpty(), 60000);
    // The first alert ends the wait, whatever it says. Its text tells success from failure, so a
    // refused upload stops here.
    QCOMPARE(alerts.alerts().last().messageText, L("OpenURL"));
}

void TestHistoryRecording::uploadByCommand(const QString& path, const QVariantMap& settings)
{
    const QString passwordFile = m_dir.filePath("install-password");
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings.value("password").toString().toUtf8() + '\n');
    // Closed before the command starts, so that the buffered password is in the file when the
    // child reads it.
    file.close();
    QProcess process;
    process.start(ZephTest::binaryPath("zeph-uploader"),
        { "upload", path, "--name", settings.value("name").toString(), "--shortcut",
            settings.value("shortcut").toString(), "--install-type", settings.value("installType").toString(),
            "--password-file", passwordFile, "--description", settings.value("description").toString() });
    // False when the command has not ended after 90 seconds, so a hanging command fails the test
    // instead of blocking it.
    QVERIFY(process.waitForFinished(90000));
    // On failure the command's own error output becomes the test's message.
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
}

void TestHistoryRecording::uploadsRecordedWithEveryField_data()
{
    QTest::addColumn<bool>("command");
    QTest::newRow("window") << false;
    QTest::newRow("command") << true;
}

void TestHistoryRecording::uploadsRecordedWithEveryField()
{
    QFETCH(bool, command);
    // Each row has its own link, and mid(4) cuts off "rec-" to name the package: "rec-cli" gives
    // org.zeph.history.cli.
    const QString link = command ? QStringLiteral("rec-cli") : QStringLiteral("rec-window");
    const QString path = makeIpa(link + ".ipa", "org.zeph.history." + link.mid(4));
    QVERIFY(!path.isEmpty());
    const QVariantMap settings { { "name", QStringLiteral("记录 App") }, { "shortcut", link }, { "installType", "2" },
        { "password", kInstallPassword }, { "description", QStringLiteral("第一版\nfirst build") } };
    if (command) {
        uploadByCommand(path, settings);
    } else {
        uploadInWindow(path, settings);
    }
    // The helpers' checks return only to this point; without this the test would go on and report
    // missing records instead of the real cause.
    if (QTest::currentTestFailed()) {
        return;
    }

    const QList<UploadRecord> records = newestUploads();
    QCOMPARE(records.size(), 1);
    const UploadRecord& r = records.first();
    QCOMPARE(r.account, SRLoginModel::currentUid().toString());
    // The distance is taken without its sign and may be up to two minutes, since the upload itself
    // takes time.
    QVERIFY(qAbs(r.uploadedAt.secsTo(QDateTime::currentDateTimeUtc())) < 120);
    QCOMPARE(r.appName, QStringLiteral("记录 App"));
    QCOMPARE(r.identifier, "org.zeph.history." + link.mid(4));
    QCOMPARE(r.version, QStringLiteral("3.2"));
    QCOMPARE(r.build, QStringLiteral("321"));
    QCOMPARE(r.platform, QStringLiteral("ios"));
    const QImage icon = QImage::fromData(r.icon, "PNG");
    // The 120 pixel icon of the package is kept as a 64 by 64 PNG. The centre pixel below shows
    // that it is the package's icon and not a blank picture.
    QCOMPARE(icon.size(), QSize(64, 64));
    QCOMPARE(icon.pixel(32, 32), qRgb(30, 144, 255));
    QCOMPARE(r.filePath, path);
    QCOMPARE(r.fileName, link + ".ipa");
    QCOMPARE(r.fileSize, QFileInfo(path).size());
    QCOMPARE(r.sha256, sha256Of(path));
    QCOMPARE(r.pageUrl, Configuration::instance().pageUrl(link));
    QCOMPARE(r.shortLink, link);
    QCOMPARE(r.installType, 2);
    QCOMPARE(r.description, settings.value("description").toString());
    QVERIFY(r.durationMs >= 0 && r.durationMs < 60000);
    // The first attempt does not count as a retry.
    QCOMPARE(r.retries, 0);
    QCOMPARE(r.outcome, UploadRecord::Published);
    QVERIFY(r.message.isEmpty());

    // The install password is nowhere in the database's bytes, its journal included.
    for (const QString& suffix : { QString(), QStringLiteral("-wal") }) {
        QFile db(UploadHistory::shared()->path() + suffix);
        if (!suffix.isEmpty() && !db.exists()) {
            continue; // the last connection to close folded the journal into the file
        }
        QVERIFY(db.open(QIODevice::ReadOnly));
        const QByteArray bytes = db.readAll();
        // The journal may exist and be empty, but the main file must have content, or finding no
        // password in it would prove nothing.
        QVERIFY(bytes.size() > 0 || !suffix.isEmpty());
        QVERIFY(!bytes.contains(kInstallPassword.toUtf8()));
        // Searches for the UTF-16 form too, in case text is stored that way. Each QChar is two
        // bytes, so the 17 characters make 34. The length has to be given because plain letters in
        // UTF-16 contain zero bytes, at which a C string would end.
        QVERIFY(!bytes.contains(
            QByteArray(reinterpret_cast<const char*>(kInstallPassword.utf16()), kInstallPassword.size() * 2)));
        QVERIFY(!bytes.contains(kLoginPassword.toUtf8()));
    }
}

void TestHistoryRecording::uploadAgainSendsTheRecordedSettings()
{
    const QString path = makeIpa("again.ipa", "org.zeph.history.again");
    const QVariantMap settings { { "name", QStringLiteral("Again") }, { "shortcut", QStringLiteral("rec-again") },
        { "installType", "2" }, { "password", kInstallPassword }, { "description", QStringLiteral("as before") } };
    uploadInWindow(path, settings);
    QList<UploadRecord> records = newestUploads();
    QCOMPARE(records.size(), 1);

    // A new recorder starts empty, so the alert awaited further down belongs to the second upload
    // and not to the first.
    ZephTest::AlertRecorder alerts;
    ZephTest::UrlCatcher urls;
    SLWelcomeViewController welcome;
    QVERIFY(welcome.historyView());
    welcome.ui()->buildTabs->setCurrentWidget(welcome.ui()->historyPage);
    welcome.show();
    // Waits until the list has loaded the first upload, so that the change to two rows at the end
    // is a change in a list already on show.
    QTRY_COMPARE(welcome.historyView()->model()->rowCount(), 1);
    welcome.uploadAgain(records.first());
    QVERIFY(welcome.uploadController());
    QTRY_VERIFY_WITH_TIMEOUT(welcome.uploadController()->appInfoViewController() != nullptr, 30000);
    // Read before the upload button is clicked, so these are the values the form was filled with,
    // not the ones a finished upload left behind.
    const QVariantMap again = welcome.uploadController()->appInfoViewController()->getApplicationSetting();
    QCOMPARE(again.value("name").toString(), QStringLiteral("Again"));
    QCOMPARE(again.value("shortcut").toString(), QStringLiteral("rec-again"));
    QCOMPARE(again.value("installType").toString(), QStringLiteral("2"));
    QCOMPARE(again.value("description").toString(), QStringLiteral("as before"));
    // The password is the service's, never one the history kept.
    QCOMPARE(again.value("password").toString(), kInstallPassword);

    QTest::mouseClick(welcome.uploadController()->uploadButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!alerts.alerts().isEmpty(), 60000);
    QCOMPARE(alerts.alerts().last().messageText, L("OpenURL"));
    records = newestUploads();
    // Uploading again adds a record and leaves the earlier one in place. Equal checksums show that
    // the same package was sent.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).sha256, records.at(1).sha256);
    QCOMPARE(records.at(0).description, QStringLiteral("as before"));
    QTRY_COMPARE(welcome.historyView()->model()->rowCount(), 2); // the list follows
}

void TestHistoryRecording::outcomes_data()
{
    QTest::addColumn<UploadResult>("answer");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");

    // The HTTP status is 200 and the refusal is only in the body's code, so a successful status
    // alone must not be recorded as published.
    QTest::newRow("refused") << FakeTransport::answered(200, { { "code", -1 }, { "message", "包名不符" } }) << false
                             << true << int(UploadRecord::Failed) << QStringLiteral("包名不符");
    QTest::newRow("refused with 4xx") << FakeTransport::answered(
        413, { { "code", 413 }, { "message", "file too large" } })
                                      << false << true << int(UploadRecord::Failed) << QStringLiteral("file too large");
    // The two cut rows differ only in the argument. With true the upload may have arrived and is
    // recorded as such; with false the service was not reached and nothing is recorded.
    QTest::newRow("may be published") << FakeTransport::cut(true) << false << true << int(UploadRecord::MayBePublished)
                                      << QString();
    // Where nothing is recorded, the outcome 0 and the empty message are fillers that the test
    // does not compare.
    QTest::newRow("no service reached") << FakeTransport::cut(false) << false << false << 0 << QString();
    QTest::newRow("cancelled") << UploadResult {} << true << false << 0 << QString();
}

void TestHistoryRecording::outcomes()
{
    QFETCH(UploadResult, answer);
    QFETCH(bool, cancel);
    QFETCH(bool, recorded);
    QFETCH(int, outcome);
    QFETCH(QString, message);

    UploadFlow flow;
    RetryPolicy policy = flow.retryPolicy();
    // One answer is queued per row, so the flow has to finish on the first attempt; a retry would
    // ask for a second.
    policy.maxRetries = 0;
    flow.setRetryPolicy(policy);
    auto transport = std::make_unique<FakeTransport>();
    // The plain pointer is for queuing the answer; the flow owns the transport after the move
    // below.
    FakeTransport* fake = transport.get();
    if (!cancel) {
        fake->uploadAnswers << answer;
    }
    flow.setTransport(std::move(transport));
    const QString path = makeIpa("outcome.ipa", "org.zeph.history.outcome");
    // The package details are set by hand, so the flow has them without a window or a parsing
    // step.
    flow.setRecord({ { "packageName", "org.zeph.history.outcome" }, { "appName", "Outcome" }, { "appVersion", "1.0" },
                       { "appBuild", "7" }, { "urlCanbeModified", "0" } },
        path);
    // Created before upload() so that a finish signalled during that call is counted too.
    QSignalSpy finished(&flow, &UploadFlow::finished);
    QVERIFY(flow.upload({ { "name", "Outcome" }, { "shortcut", "outcome" }, { "installType", "2" },
        { "password", kInstallPassword }, { "description", "d" } }));
    // Cancels straight after the start, before this test has returned to the event loop.
    if (cancel) {
        flow.cancel();
    }
    // The signal may already have come, as after a cancel. wait() looks only for a further one and
    // would then run into its timeout, so the count is checked first.
    QVERIFY(finished.count() == 1 || finished.wait());

    const QList<UploadRecord> records = newestUploads();
    // This comes after the finished signal, so an empty list means that the flow ended without a
    // record, not that it is still running.
    QCOMPARE(records.size(), recorded ? 1 : 0);
    if (recorded) {
        QCOMPARE(int(records.first().outcome), outcome);
        QCOMPARE(records.first().appName, QStringLiteral("Outcome"));
        QCOMPARE(records.first().shortLink, QStringLiteral("outcome"));
        // An empty message column means that the row expects a notice whose wording is not fixed
        // here. Only its presence and the page address in it are checked.
        if (message.isEmpty()) {
            QVERIFY(!records.first().message.isEmpty()); // the may-be-published notice with its page
            QVERIFY(records.first().message.contains(records.first().pageUrl));
        } else {
            // Compared with contains(), so the service's reason may stand inside a longer text.
            QVERIFY2(records.first().message.contains(message), qPrintable(records.first().message));
        }
    }
}

ZEPH_TEST_MAIN(TestHistoryRecording)
#include "tst_historyrecording.moc"
