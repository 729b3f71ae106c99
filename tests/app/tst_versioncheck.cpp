// SPDX-License-Identifier: GPL-3.0-or-later
#include "BuildInfo.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SLPreferenceAdvanceController.h"
#include "app/VersionCheck.h"
#include "platform/DefaultsStore.h"
#include "recent/SLWelcomeViewController.h"
#include "service/CloudClient.h"
#include "service/Configuration.h"
#include "service/ServiceReply.h"
#include "testsupport/DevService.h"
#include "testsupport/GuiTestSupport.h"

#include <QAbstractButton>

namespace {
/** Catches the schemes that must not open as well as the web ones. */
struct UrlCatcher : ZephTest::UrlCatcher
{
    // "file" and "ftp" are caught too: without them an attempt to open such an address would leave
    // the list empty, and the check that nothing was opened would prove nothing.
    UrlCatcher()
        : ZephTest::UrlCatcher({ "https", "http", "file", "ftp" })
    {
    }
};

/** Keeps the diagnostic lines written while it lives, and passes them on. */
class LogCatcher
{
public:
    // Empties the list first, so has() answers only for lines written since this object was made.
    // The state is static because Qt takes a plain function as handler, hence only one catcher may
    // live at a time.
    LogCatcher()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogCatcher::handle);
    }
    // Puts the former handler back, also when a failed check leaves the test early.
    ~LogCatcher() { qInstallMessageHandler(s_previous); }
    // Compares the beginning of a line, so "Set first launch" finds the success line as well as
    // the error line.
    static bool has(const QString& start)
    {
        return std::any_of(s_lines.begin(), s_lines.end(), [&](const QString& l) { return l.startsWith(start); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // The line is kept first and then goes to the handler that was installed before, so QTest
        // still logs it and its expected messages still work.
        s_lines << message;
        s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};

// Written out and not fetched through L(), so that the tests also hold the wording the user sees.
const QString kOffer = QStringLiteral("发现新版本，是否前往下载？");
const QString kLatest = QStringLiteral("当前已是最新版本。");
} // namespace

// Three owners run a version check: the application delegate for the menu, the preferences pane
// for its button and the welcome view for the automatic one. Some tests hand an answer straight to
// the owner, others let a local service give it.
class TestVersionCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void automaticRule_data();
    void automaticRule();

    void answers_data();
    void answers();
    void offerOpensOnlyWebAddresses_data();
    void offerOpensOnlyWebAddresses();

    void menuCheckAgainstService_data();
    void menuCheckAgainstService();
    void failureIsApplicationModal();
    void firstLaunchReportedOnce();
    void checkReplacingReportSilencesIt();
    void welcomeLoadReportsAndChecks_data();
    void welcomeLoadReportsAndChecks();

private:
    /** Runs @p check on a fresh owner ("delegate" or "preferences") and returns the owner's answer steps. */
    void answer(const QString& owner, const QVariant& data);

    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<SLPreferenceAdvanceController> m_pane;
    // Empty until a test needs it, because showing the view sends a launch report and may start a
    // check by itself.
    std::unique_ptr<SLWelcomeViewController> m_welcome;
};

void TestVersionCheck::init()
{
    ZephTest::resetDefaults();
    // Marks the program as launched before, so that no first-launch report goes out. The tests
    // about that report remove the key again.
    DefaultsStore::standard().setValue("isLaunched", "1");
    m_delegate = std::make_unique<AppDelegate>();
    m_pane = std::make_unique<SLPreferenceAdvanceController>();
}

// Runs after failed tests too and undoes what they changed: the views, the version set for the
// automatic check, and the service address, which would otherwise still point to a service that
// ended with its test.
void TestVersionCheck::cleanup()
{
    m_welcome.reset();
    QCoreApplication::setApplicationVersion(ZEPH_VERSION);
    m_pane.reset();
    m_delegate.reset();
    ZephTest::useUnreachableService();
}

// The number ends where a second dot or a letter begins, so "1.0.9" counts as 1.0 and does not
// ask, while " 2.0b3" counts as 2.0 and does. Text without a number gives 0.
void TestVersionCheck::automaticRule_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<float>("number");
    QTest::addColumn<bool>("asks");
    QTest::newRow("1.0") << "1.0" << 1.0f << false;
    QTest::newRow("1.0.9") << "1.0.9" << 1.0f << false;
    QTest::newRow("1.0.3") << "1.0.3" << 1.0f << false;
    QTest::newRow("1.5") << "1.5" << 1.5f << true;
    QTest::newRow("2.0") << "2.0" << 2.0f << true;
    QTest::newRow("2.0 beta") << " 2.0b3" << 2.0f << true;
    QTest::newRow("not a number") << "beta" << 0.0f << false;
    QTest::newRow("empty") << "" << 0.0f << false;
}

void TestVersionCheck::automaticRule()
{
    QFETCH(QString, version);
    QFETCH(float, number);
    QFETCH(bool, asks);
    QCOMPARE(VersionCheck::leadingNumber(version), number);
    QCOMPARE(VersionCheck::asksAutomatically(version), asks);
}

// Hands @p data to the owner as if the service had just answered, without any network. A name
// other than the first two stands for the welcome view.
void TestVersionCheck::answer(const QString& owner, const QVariant& data)
{
    if (owner == "delegate") {
        m_delegate->versionCheck()->checkUpdateSuccess(data);
    } else if (owner == "preferences") {
        m_pane->versionCheck()->checkUpdateSuccess(data);
    } else {
        // Made but not shown, so the view's own launch report stays out of the way.
        m_welcome = std::make_unique<SLWelcomeViewController>();
        // The cast reaches the session type, which has checkUpdateSuccess().
        dynamic_cast<VersionCheckSession*>(m_welcome->versionCheck())->checkUpdateSuccess(data);
    }
}

// A null message stands for "no alert at all". An answer without a record means that nothing is
// newer, while a record without a usable address leads to silence, even if it names a version.
void TestVersionCheck::answers_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("buttons");

    const QVariant offer = QVariantMap { { "d_down_url", "https://zeph.example/download/9.0" } };
    const QVariant emptyUrl = QVariantMap { { "d_down_url", "" }, { "d_version", "9.0" } };
    const QVariant noUrl = QVariantMap { { "d_version", "9.0" } };
    const QStringList okCancel { QStringLiteral("确定"), QStringLiteral("取消") };
    for (const QString owner : { "delegate", "preferences" }) {
        const QByteArray o = owner.toLatin1();
        QTest::newRow(o + " offer") << owner << offer << kOffer << okCancel;
        // An empty map and, in the next row, an invalid QVariant are two forms of "nothing newer"
        // and must lead to the same alert. It sets no button titles, hence the empty list.
        QTest::newRow(o + " empty record") << owner << QVariant(QVariantMap()) << kLatest << QStringList();
        QTest::newRow(o + " no record") << owner << QVariant() << kLatest << QStringList();
        QTest::newRow(o + " empty address") << owner << emptyUrl << QString() << QStringList();
        QTest::newRow(o + " no address") << owner << noUrl << QString() << QStringList();
    }
    // The automatic check of the welcome view: fixed button titles, and silence when nothing is newer.
    QTest::newRow("welcome offer") << "welcome" << offer << kOffer << okCancel;
    QTest::newRow("welcome empty record") << "welcome" << QVariant(QVariantMap()) << QString() << QStringList();
    QTest::newRow("welcome no record") << "welcome" << QVariant() << QString() << QStringList();
    QTest::newRow("welcome empty address") << "welcome" << emptyUrl << QString() << QStringList();
}

void TestVersionCheck::answers()
{
    QFETCH(QString, owner);
    QFETCH(QVariant, data);
    QFETCH(QString, message);
    QFETCH(QStringList, buttons);
    ZephTest::AlertRecorder alerts;
    // Queued before the answer arrives, because the recorder replies when the alert is raised. The
    // second button is the cancel button of the offer.
    alerts.answerNext(Alert::SecondButtonReturn);
    UrlCatcher catcher;

    answer(owner, data);
    // Lets queued work run, so that an alert or an opened address that comes late is still seen by
    // the checks below.
    QCoreApplication::processEvents();
    // Tests for null: the rows that expect silence pass QString().
    if (message.isNull()) {
        QVERIFY(alerts.alerts().isEmpty());
        return;
    }
    QCOMPARE(alerts.alerts().size(), 1);
    const AlertRequest& alert = alerts.alerts().first();
    QCOMPARE(alert.messageText, message);
    QCOMPARE(alert.buttons, buttons);
    QVERIFY(alert.sheet);
    // The sheet has to hang on the window of the owner that asked, so the expected window differs
    // with the row.
    QWidget* expectedWindow = owner == "delegate" ? static_cast<QWidget*>(m_delegate->window())
        : owner == "welcome"                      ? m_welcome->window()
                                                  : m_pane->window();
    QCOMPARE(alert.window.data(), expectedWindow);
    // The second button of an offer does nothing.
    QVERIFY(catcher.urls.isEmpty());
}

// The last row has no scheme at all. QUrl reads it as a relative address, which must not be opened
// either.
void TestVersionCheck::offerOpensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://zeph.example/download/9.0" << true;
    QTest::newRow("http") << "http://zeph.example/dl" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("ftp") << "ftp://zeph.example/dl" << false;
    QTest::newRow("no scheme") << "zeph.example/dl" << false;
}

void TestVersionCheck::offerOpensOnlyWebAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);
    // No answer is queued, so the recorder takes the first button, which accepts the offer.
    ZephTest::AlertRecorder alerts;
    UrlCatcher catcher;
    m_delegate->versionCheck()->checkUpdateSuccess(QVariantMap { { "d_down_url", url } });
    // The address is kept as received, even where it is then refused.
    QCOMPARE(m_delegate->versionCheck()->newVersionURL(), url);
    if (opened) {
        QTRY_COMPARE(catcher.urls, QList<QUrl> { QUrl(url) });
    } else {
        // Expects the warning as well as hiding it: QTest fails the test when an announced message
        // does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Download address not opened"));
        QTRY_COMPARE(alerts.alerts().size(), 1);
        // Gives an opening that is still queued the chance to happen before the list is found
        // empty.
        QCoreApplication::processEvents();
        QVERIFY(catcher.urls.isEmpty());
    }
}

// Both ways a user can ask, each with a newer version on offer and without one.
void TestVersionCheck::menuCheckAgainstService_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<bool>("newer");
    QTest::newRow("menu, newer version") << "delegate" << true;
    QTest::newRow("menu, newest already") << "delegate" << false;
    QTest::newRow("check button, newer version") << "preferences" << true;
    QTest::newRow("check button, newest already") << "preferences" << false;
}

// Goes the whole way: the menu item or the button, the request, the service's answer, the alert
// and the opened address.
void TestVersionCheck::menuCheckAgainstService()
{
    QFETCH(QString, owner);
    QFETCH(bool, newer);
    // Only handed to the catcher and compared; nothing is loaded from it.
    const QString download = QStringLiteral("https://127.0.0.1:9/zeph-9.0.dmg");
    // Started without arguments, the service offers no newer version, and the alert with kLatest
    // is expected.
    ZephTest::DevService service(
        newer ? QStringList { "--newest-version", "9.0", "--download-url", download } : QStringList {});
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    ZephTest::AlertRecorder alerts;
    UrlCatcher catcher;

    if (owner == "delegate") {
        m_delegate->checkUpdateItem()->trigger();
    } else {
        m_pane->checkUpdateButton()->click();
    }
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().messageText, newer ? kOffer : kLatest);
    if (newer) {
        // The first button opens the download address.
        QTRY_COMPARE(catcher.urls, QList<QUrl> { QUrl(download) });
    }
    // Shows that the alert came from a real request to this path. It is retried in case the log
    // arrives after the answer.
    QTRY_VERIFY(service.log().contains("desktop/checkNewestVersion"));
}

// A check that cannot reach the service reports the cause in an alert bound to no window, unlike
// the sheets of the successful answers.
void TestVersionCheck::failureIsApplicationModal()
{
    // Nothing listens on this port, so the connection is refused at once and the test needs no
    // time-out. reload() makes the new address count.
    qputenv("ZEPH_SERVICE_HOST", "127.0.0.1:1");
    Configuration::reload();
    ZephTest::AlertRecorder alerts;
    m_delegate->checkUpdate();
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().messageText, NetworkFailure::text(NetworkCause::ConnectionRefused, "127.0.0.1:1"));
    QVERIFY(!alerts.alerts().first().sheet);
}

// Plays three launches in turn: one whose report fails, one with the flag already set, and one
// that reaches the service.
void TestVersionCheck::firstLaunchReportedOnce()
{
    ZephTest::DevService service;
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    // Takes back what init() set, so that the next call counts as a first launch.
    DefaultsStore::standard().remove("isLaunched");
    LogCatcher log;

    // The report fails (nothing listens there), and still the flag stays set.
    qputenv("ZEPH_SERVICE_HOST", "127.0.0.1:1");
    Configuration::reload();
    m_delegate->setFirstLaunch();
    // Checked before the event loop runs, so the flag is set when the report is sent and not when
    // it is answered.
    QCOMPARE(DefaultsStore::standard().value("isLaunched").toString(), QString("1"));
    QTRY_VERIFY(LogCatcher::has("Set first launch error: "));

    // The next launch sends nothing, not even to a service that answers.
    service.use();
    // A new delegate stands for a new start of the program. The old one may still hold the client
    // of the failed report, which would spoil the check below.
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->setFirstLaunch();
    // No client means that no request was even prepared, which is stronger than finding nothing in
    // the service's log.
    QVERIFY(!m_delegate->cloudClient);

    // A first launch that reaches the service is reported.
    DefaultsStore::standard().remove("isLaunched");
    m_delegate->setFirstLaunch();
    // Only this third launch can have written the line, as the first one failed and the second
    // sent nothing.
    QTRY_VERIFY(LogCatcher::has("Set first launch success."));
    QVERIFY(service.log().contains("desktop/firstLaunch"));
}

// The report and the check share the delegate's client, so a check started right after the report
// takes its place. The report's answer is then dropped without a line in the log, and the launch
// still counts as reported.
void TestVersionCheck::checkReplacingReportSilencesIt()
{
    ZephTest::DevService service;
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    DefaultsStore::standard().remove("isLaunched");
    ZephTest::AlertRecorder alerts;
    LogCatcher log;

    m_delegate->setFirstLaunch();
    // Follows without running the event loop in between, so the report cannot have been answered
    // yet.
    m_delegate->checkUpdate();
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().messageText, kLatest);
    // The shared beginning of the success and the error line: neither may have been written.
    QVERIFY(!LogCatcher::has("Set first launch"));
    QCOMPARE(DefaultsStore::standard().value("isLaunched").toString(), QString("1"));
}

// The automatic check needs both the setting "1" and a version that asks, here 2.0 but not 1.0.3.
// A missing setting counts as off.
void TestVersionCheck::welcomeLoadReportsAndChecks_data()
{
    QTest::addColumn<QVariant>("isAutoUpdate");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("checks");
    QTest::newRow("missing, 2.0") << QVariant() << "2.0" << false;
    QTest::newRow("0, 2.0") << QVariant("0") << "2.0" << false;
    QTest::newRow("1, 2.0") << QVariant("1") << "2.0" << true;
    QTest::newRow("1, 1.0.3") << QVariant("1") << "1.0.3" << false;
}

void TestVersionCheck::welcomeLoadReportsAndChecks()
{
    QFETCH(QVariant, isAutoUpdate);
    QFETCH(QString, version);
    QFETCH(bool, checks);
    // The service offers 9.0 in all rows, so whether an alert appears depends on the setting and
    // the version alone.
    ZephTest::DevService service({ "--newest-version", "9.0", "--download-url", "https://127.0.0.1:9/zeph.dmg" });
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    service.use();
    // An invalid value stands for a setting that was never stored, so the key is left out instead
    // of being written empty.
    if (isAutoUpdate.isValid()) {
        DefaultsStore::standard().setValue("isAutoUpdate", isAutoUpdate);
    }
    // Set before the view exists, since the view decides by it on loading. cleanup() puts the real
    // version back.
    QCoreApplication::setApplicationVersion(version);
    ZephTest::AlertRecorder alerts;
    UrlCatcher browser; // the offer is taken, and the address opens
    LogCatcher log;

    // Every load of the welcome view sends a launch report, the second one too. Each load's
    // answers are awaited before the next load, which would drop the earlier view's requests.
    for (int load = 1; load <= 2; ++load) {
        m_welcome = std::make_unique<SLWelcomeViewController>();
        m_welcome->show(); // the report waits until the view is on the screen
        // The exact count shows that a load sends one report and not several.
        QTRY_COMPARE(service.log().count("desktop/launchLog"), load);
        if (checks) {
            QTRY_COMPARE(alerts.alerts().size(), load);
            QCOMPARE(alerts.alerts().last().messageText, kOffer);
        }
    }
    QTRY_VERIFY(LogCatcher::has("Set launch log success."));
    // Gives an alert that should not come a last chance to appear before its absence is checked.
    QCoreApplication::processEvents();
    if (!checks) {
        QVERIFY(alerts.alerts().isEmpty());
    }
    // One check for each of the two loads, or none at all. This also rules out a check that ran
    // without showing anything.
    QCOMPARE(service.log().count("desktop/checkNewestVersion"), checks ? 2 : 0);
}

ZEPH_TEST_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
