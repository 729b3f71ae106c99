// SPDX-License-Identifier: GPL-3.0-or-later
// `zeph-uploader upload` as a script runs it, against the stand-in service.
#include "CuttingProxy.h"
#include "PackageFixtures.h"
#include "UploadTestServer.h"
#include "account/SRLoginModel.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "service/Configuration.h"
#include "service/ServiceReply.h"
#include "testsupport/DevService.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {
// What one finished command left behind. A run that timed out keeps the defaults: status -1 and
// two empty streams.
struct Run
{
    // Stands for "no normal exit", a timeout or a crash. No test expects -1, so neither can pass
    // for a refusal.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The login and the install password differ, so each can be searched for separately in the output
// and in the service's log.
const QString kLoginPassword = QStringLiteral("Login-Secret-77");
const QString kInstallPassword = QStringLiteral("Install-Secret-42");
} // namespace

// Each test starts the real binary as a child process and judges it by exit status, output streams
// and the service's log. One service instance serves the whole class, so accounts, short links and
// log lines pile up from test to test. Tests therefore use their own bundle ids or links where
// that matters, and compare log counts before and after a run instead of expecting fixed totals.
class TestUploadCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void uploadsWithJson_data();
    void uploadsWithJson();
    void signsInWithEmail();
    void exitStatuses_data();
    void exitStatuses();
    void quietUnlessAsked_data();
    void quietUnlessAsked();
    void helpNamesTheInstallTypes();
    void terminalBarEndsFullAboveTheAddress();
    void stopSignalsCleanUp_data();
    void stopSignalsCleanUp();
    void cutUploadsAreRetried();
    void refusalIsNotRetried();
    void lostAnswerIsNotSentAgain();
    void throughAProxy();
    void unusableSettingRefusesToRun_data();
    void networkFailuresNamedByCause_data();
    void networkFailuresNamedByCause();
    void unusableSettingRefusesToRun();

private:
    /** Runs the command while this test's event loop keeps serving (the relay lives here). */
    Run upload(const QStringList& arguments, const QProcessEnvironment& extra = {});
    void signIn();
    // Returns the path of the written package, or an empty string if writing failed. A filler
    // above 0 adds that many bytes to make the upload last.
    QString makeIpa(const QString& name, const QString& bundleId, qsizetype filler = 0);
    QString makeApk(const QString& name, const QString& package);
    qsizetype uploadsLogged();

    std::unique_ptr<ZephTest::DevService> m_service;
    QTemporaryDir m_dir;
    // Number of the account now signed in. signsInWithEmail() rebuilds the address from it.
    int m_users = 0;
};

void TestUploadCommand::initTestCase()
{
    // The command reads the same per-user store as the window.
    ZephTest::shareDefaultsWithChildren();
    m_service = std::make_unique<ZephTest::DevService>();
    QString error;
    QVERIFY2(m_service->start(&error), qPrintable(error));
    // Set in this process's own environment, which the children inherit, so that the tests that
    // run through all retries stay short.
    qputenv("ZEPH_RETRY_PAUSE_MS", "50");
}

// QtTest calls this before each test function and each data row. The new sign-in also repairs the
// state after a test that logged out.
void TestUploadCommand::init()
{
    m_service->use();
    signIn();
}

void TestUploadCommand::signIn()
{
    // The counter rises before use, so the first account is cli1 and m_users then reads 1. An
    // empty result means the sign-in failed.
    QVERIFY(!m_service->signInAs(QStringLiteral("cli%1@example.org").arg(++m_users), kLoginPassword, "CLI").isEmpty());
}

// The child's environment is built in layers: this process's own, then debug logging, then the
// caller's entries. Both streams are collected once the process has ended.
Run TestUploadCommand::upload(const QStringList& arguments, const QProcessEnvironment& extra)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LOGGING_RULES", "zeph.*.debug=true");
    // Comes last so that a caller's entry replaces one of the same name. quietUnlessAsked() relies
    // on this to put its own logging rules in place of the line above.
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.start(ZephTest::binaryPath("zeph-uploader"), QStringList { "upload" } + arguments);
    Run run;
    // qWaitFor() keeps processing events. A blocking waitForFinished() would stop the relay or
    // gateway that runs in this process, and the child would wait for an answer until the time ran
    // out.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 90000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // The exit code has a meaning only after a normal exit, so a crash is reported as -1 instead.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Writes an IPA with a single app into the shared temporary folder. The tests that cut or slow an
// upload choose the filler to set the package's size, for example 16 << 20 bytes (16 MiB) against
// a cut at 8 MiB.
QString TestUploadCommand::makeIpa(const QString& name, const QString& bundleId, qsizetype filler)
{
    Fixtures::App app;
    app.info = Fixtures::infoPlist({ { "CFBundleIdentifier", bundleId }, { "CFBundleDisplayName", "CLI App" } });
    QList<Fixtures::ZipEntry> extra;
    if (filler > 0) {
        extra << Fixtures::file("Payload/Demo.app/big.bin", QByteArray(filler, 'z'), false);
    }
    const QString path = m_dir.filePath(name);
    return Fixtures::writeIPA(path, { app }, extra) ? path : QString();
}

QString TestUploadCommand::makeApk(const QString& name, const QString& package)
{
    Fixtures::Apk apk;
    apk.package = package;
    apk.label = QStringLiteral("CLI Android");
    const QString path = m_dir.filePath(name);
    // writeAPK() is read the other way round from writeIPA(): an empty string is its success. Both
    // helpers turn failure into an empty path.
    return Fixtures::writeAPK(path, apk).isEmpty() ? path : QString();
}

qsizetype TestUploadCommand::uploadsLogged()
{
    // The character after the path matters. A plain "app/upload" would also match
    // "app/uploadPrepare", so a log with one prepare and one upload would count 2 instead of 1.
    return m_service->log().count("app/upload ") + m_service->log().count("app/upload\n");
}

void TestUploadCommand::uploadsWithJson_data()
{
    QTest::addColumn<bool>("android");
    QTest::newRow("ipa") << false;
    QTest::newRow("apk") << true;
}

// Uploads the same package twice: first with all settings given, then with none, to see that the
// service's stored settings come back and that no password shows up anywhere.
void TestUploadCommand::uploadsWithJson()
{
    QFETCH(bool, android);
    const QString path = android ? makeApk("Cli.apk", "org.zeph.cli.apk") : makeIpa("Cli.ipa", "org.zeph.cli.ipa");
    QVERIFY(!path.isEmpty());
    const QString passwordFile = m_dir.filePath("install-password");
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kInstallPassword.toUtf8() + '\n');
    file.close();
    const QString link = android ? QStringLiteral("cli-apk") : QStringLiteral("cli-ipa");

    // Type 2 is the password install, as the help text lists it, so it needs the password file.
    const Run run = upload({ path, "--json", "--shortcut", link, "--install-type", "2", "--password-file", passwordFile,
        "--description", "from CI" });
    QVERIFY2(run.status == 0, run.err.constData());
    // The whole of standard output is parsed. Any stray line there would make the document invalid
    // and the checks below would fail on empty values.
    const QJsonObject result = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(result.value("shortcut").toString(), link);
    QCOMPARE(result.value("pageUrl").toString(), Configuration::instance().pageUrl(link));
    QCOMPARE(result.value("retries").toInt(), 0);
    const QJsonObject appInfo = result.value("appInfo").toObject();
    QCOMPARE(appInfo.value("packageName").toString(),
        android ? QStringLiteral("org.zeph.cli.apk") : QStringLiteral("org.zeph.cli.ipa"));
    // The flag arrives as a string, not a number. It is "1" for a new app and "0" on the second
    // upload, when the app already has its link.
    QCOMPARE(appInfo.value("urlCanbeModified").toString(), QStringLiteral("1"));
    const QJsonObject settings = result.value("settings").toObject();
    QCOMPARE(settings.value("installType").toString(), QStringLiteral("2"));
    QCOMPARE(settings.value("description").toString(), QStringLiteral("from CI"));
    QVERIFY(!settings.contains("password"));
    // Progress goes to standard error, which leaves standard output to the JSON.
    QVERIFY(run.err.contains("upload: 100%"));

    // The second upload of the same app gets the service's settings back, the password among them.
    const Run again = upload({ path, "--json" });
    QVERIFY2(again.status == 0, again.err.constData());
    const QJsonObject second = QJsonDocument::fromJson(again.out).object();
    // The second run passed neither a link nor an install type, so both values can only come from
    // what the service kept.
    QCOMPARE(second.value("shortcut").toString(), link);
    QCOMPARE(second.value("appInfo").toObject().value("urlCanbeModified").toString(), QStringLiteral("0"));
    QCOMPARE(second.value("settings").toObject().value("installType").toString(), QStringLiteral("2"));
    // The log is read here, after both runs, so it covers the requests of each.
    for (const QByteArray& text : { run.out, run.err, again.out, again.err, m_service->log() }) {
        QVERIFY(!text.contains(kInstallPassword.toUtf8()));
        QVERIFY(!text.contains(kLoginPassword.toUtf8()));
    }
}

void TestUploadCommand::signsInWithEmail()
{
    // init() has just created this account, so it exists with kLoginPassword although the store is
    // logged out next.
    const QString email = QStringLiteral("cli%1@example.org").arg(m_users);
    SRLoginModel::setLogout();
    // The child is a separate process reading the same store, so the logout has to be written out
    // before it starts.
    DefaultsStore::standard().sync();
    const QString path = makeIpa("Login.ipa", "org.zeph.cli.login");
    QProcessEnvironment environment;
    environment.insert("ZEPH_PASSWORD", kLoginPassword);
    const Run run = upload({ path, "--email", email, "--qr" }, environment);
    QVERIFY2(run.status == 0, run.err.constData());
    // With --qr the page address follows its code, drawn in text blocks.
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QVERIFY(lines.size() > 10);
    QVERIFY(lines.first().contains("\xE2\x96\x88")); // U+2588 FULL BLOCK: the quiet zone
    // pageUrl() with an empty link gives the part that all page addresses share, which serves as a
    // prefix when the link is not known beforehand.
    QVERIFY(lines.last().startsWith(Configuration::instance().pageUrl({}).toUtf8()));
    QVERIFY(!run.out.contains(kLoginPassword.toUtf8()));
    QVERIFY(!run.err.contains(kLoginPassword.toUtf8()));

    environment.insert("ZEPH_PASSWORD", "wrong-password");
    // Logged out a second time, so that the run with the wrong password cannot go by a session
    // left over from the first one.
    SRLoginModel::setLogout();
    DefaultsStore::standard().sync();
    const Run refused = upload({ path, "--email", email }, environment);
    QCOMPARE(refused.status, 5);
    QVERIFY(refused.err.contains("not signed in"));
}

// Each row names a situation that exitStatuses() sets up, the expected exit status and a text that
// standard error must contain. Status 2 covers bad arguments and unreadable packages, 3 a refusal,
// 4 an unreachable service and 5 a missing sign-in.
void TestUploadCommand::exitStatuses_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::newRow("no path") << "no path" << 2 << "needs a PATH";
    QTest::newRow("unknown option") << "unknown option" << 2 << "unknown option";
    QTest::newRow("two passwords") << "two passwords" << 2 << "exclude each other";
    QTest::newRow("install type outside the form") << "install type outside the form" << 2 << "install types";
    QTest::newRow("password install without a password")
        << "password install without a password" << 2 << "needs a password";
    QTest::newRow("email without password") << "email without password" << 2 << "ZEPH_PASSWORD";
    QTest::newRow("unreadable package") << "unreadable package" << 2 << "upload:";
    QTest::newRow("refused") << "refused" << 3 << "应用名称";
    QTest::newRow("short link taken") << "short link taken" << 3 << "taken-by-other";
    QTest::newRow("short link of two segments") << "short link of two segments" << 2 << "--shortcut my/app";
    QTest::newRow("no service") << "no service" << 4 << "prepare";
    QTest::newRow("not signed in") << "not signed in" << 5 << "not signed in";
}

void TestUploadCommand::exitStatuses()
{
    QFETCH(QString, situation);
    QFETCH(int, status);
    QFETCH(QString, says);
    // Each row gets an app of its own: "no path" becomes the bundle id ending in "no-path". No row
    // can then pick up the settings or the link of another.
    const QString path = makeIpa("Status.ipa", "org.zeph.cli.status." + QString(situation).replace(' ', '-'));
    QStringList arguments { path };
    QProcessEnvironment environment;
    // Replaces whatever password the surrounding environment carries, since upload() starts from
    // that environment.
    environment.insert("ZEPH_PASSWORD", "");
    if (situation == "no path") {
        arguments = { "--json" };
    } else if (situation == "unknown option") {
        arguments << "--colour";
    } else if (situation == "two passwords") {
        // The package doubles as the password file: it exists, so the complaint is about giving
        // both options and not about a missing file.
        arguments << "--password"
                  << "a"
                  << "--password-file" << path;
    } else if (situation == "install type outside the form") {
        arguments << "--install-type"
                  << "7";
    } else if (situation == "password install without a password") {
        arguments << "--install-type"
                  << "2"
                  << "--password"
                  << "";
    } else if (situation == "email without password") {
        arguments << "--email"
                  << "someone@example.org";
    } else if (situation == "unreadable package") {
        // The file object goes out of scope at the end of this branch, which flushes and closes it
        // before the command reads it.
        QFile garbage(m_dir.filePath("garbage.ipa"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a zip archive");
        arguments = { garbage.fileName() };
    } else if (situation == "refused") {
        // A name of blanks gets past the command's own checks and is turned down by the service,
        // hence status 3 and not 2.
        arguments << "--name"
                  << "   ";
    } else if (situation == "short link taken") {
        // A different app takes the link first. This extra upload is why the counts below are
        // taken only after the situation is set up.
        QCOMPARE(upload({ makeIpa("Owner.ipa", "org.zeph.cli.owner"), "--shortcut", "taken-by-other" }).status, 0);
        arguments << "--shortcut"
                  << "taken-by-other";
    } else if (situation == "short link of two segments") {
        arguments << "--shortcut"
                  << "my/app";
    } else if (situation == "no service") {
        // Listening on port 0 lets the system pick a free port. Once the listener is closed
        // nothing answers there, so connections are refused. The port has to be read before
        // close().
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(closed.serverPort());
        closed.close();
        environment.insert("ZEPH_SERVICE_HOST", host);
        environment.insert("ZEPH_UPLOAD_HOST", host);
        arguments << "--retries"
                  << "1";
    } else if (situation == "not signed in") {
        SRLoginModel::setLogout();
        DefaultsStore::standard().sync();
    }
    // Counted after the setup and before the run, so that the differences belong to this run
    // alone.
    const qsizetype before = uploadsLogged();
    const qsizetype prepares = m_service->log().count("app/uploadPrepare");
    const Run run = upload(arguments, environment);
    QVERIFY2(run.status == status, run.err.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(says), run.err.constData());
    // A failed run leaves standard output empty, so a script that captures it cannot mistake a
    // message for an address.
    QVERIFY(run.out.isEmpty());
    // The command's own lines are English; what the service said is quoted as it came.
    for (const QString& line : QString::fromUtf8(run.err).split(u'\n')) {
        if (line.startsWith(QLatin1String("zeph-uploader: "))) {
            // Quoted stretches are cut out first, because they may hold the service's Chinese.
            // What remains must have no character from U+3000 to U+9FFF (CJK punctuation, kana,
            // ideographs) and none of the full-width forms from U+FF00 to U+FFEF.
            const QString unquoted = QString(line).remove(QRegularExpression(QStringLiteral("\"[^\"]*\"")));
            QVERIFY2(!unquoted.contains(QRegularExpression(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"))),
                qPrintable(line));
        }
    }
    // Of the status 3 rows, "refused" is turned down by the upload itself and may add to the
    // count. A taken link is found before any package is sent, so there the count must stand
    // still, as for all other statuses.
    if (status != 3 || situation == "short link taken") {
        QCOMPARE(uploadsLogged(), before);
    }
    // These mistakes show in the arguments alone, so they must be reported before any request for
    // the upload is made.
    if (situation.startsWith("install type") || situation.startsWith("password install")
        || situation == "short link of two segments") {
        QCOMPARE(m_service->log().count("app/uploadPrepare"), prepares); // not even the prepare request
    }
}

// Diagnostics appear either through --verbose or through Qt's own logging rules. Each row says
// whether they are expected on standard error.
void TestUploadCommand::quietUnlessAsked_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<bool>("diagnostics");
    QTest::newRow("default") << "" << false << false;
    QTest::newRow("--verbose") << "" << true << true;
    QTest::newRow("QT_LOGGING_RULES") << "zeph.upload.client.debug=true" << false << true;
}

void TestUploadCommand::quietUnlessAsked()
{
    QFETCH(QString, rules);
    QFETCH(bool, verbose);
    QFETCH(bool, diagnostics);
    QProcessEnvironment environment;
    // Overrides the debug rule that upload() sets. With that rule left in place, the default row
    // would show diagnostics too.
    environment.insert("QT_LOGGING_RULES", rules);
    QStringList arguments { makeIpa("Quiet.ipa", "org.zeph.cli.quiet") };
    if (verbose) {
        arguments << "--verbose";
    }
    const Run run = upload(arguments, environment);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(run.err.contains("zeph.upload.client:"), diagnostics);
    // The address alone on its own line.
    QVERIFY2(run.out.startsWith(Configuration::instance().pageUrl(QString()).toUtf8()), run.out.constData());
    QVERIFY(run.out.endsWith('\n'));
    // Together with the two checks above, this pins the output to exactly one line that begins
    // with the page address, so a script can use it directly.
    QCOMPARE(run.out.count('\n'), 1);
}

// Runs the command on a pseudo-terminal, where standard output and standard error arrive as one
// stream. That makes the order of bar and address visible.
void TestUploadCommand::terminalBarEndsFullAboveTheAddress()
{
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty()) {
        QSKIP("no script(1) to give the command a terminal");
    }
    const QString path = makeIpa("Bar.ipa", "org.zeph.cli.bar", 4 << 20);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Logging rules from the outside are cleared, since log lines would land in the same stream as
    // the bar.
    environment.insert("QT_LOGGING_RULES", "");
    process.setProcessEnvironment(environment);
    // script(1) runs the command on a terminal of its own and passes on what it shows.
    process.start(script,
        { "-qefc", QStringLiteral("'%1' upload '%2'").arg(ZephTest::binaryPath("zeph-uploader"), path), "/dev/null" });
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 90000));
    const QByteArray shown = process.readAllStandardOutput();
    QVERIFY2(process.exitCode() == 0, shown.constData());
    const qsizetype address = shown.indexOf(Configuration::instance().pageUrl(QString()).toUtf8());
    QVERIFY2(address > 0, shown.constData());
    const QByteArray before = shown.left(address);
    // The last state of the bar is full, and the address starts a line of its own.
    QVERIFY2(before.endsWith("\r\n"), before.right(200).constData());
    // Each redraw of the bar starts with "\r[", so the last occurrence begins its final state.
    QVERIFY2(before.mid(before.lastIndexOf("\r[")).contains("] 100%"), before.right(200).constData());
}

// The statuses follow the shell's convention of 128 plus the signal number: SIGINT is 2 and gives
// 130, SIGTERM is 15 and gives 143.
void TestUploadCommand::stopSignalsCleanUp_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<int>("status");
    QTest::newRow("Ctrl-C on a terminal") << true << 130;
    QTest::newRow("SIGTERM in a pipe") << false << 143;
}

// Starts a slow upload, waits until progress shows, sends the signal, then checks the exit status,
// the message and the removal of the inspection's folder.
void TestUploadCommand::stopSignalsCleanUp()
{
    QFETCH(bool, terminal);
    QFETCH(int, status);
    const QString script = QStandardPaths::findExecutable("script");
    if (terminal && script.isEmpty()) {
        QSKIP("no script(1) to give the command a terminal");
    }
    // The upload crawls through the relay, so that it still runs when the signal comes.
    CuttingProxy relay(m_service->port());
    relay.throttle(8 * 1024);
    // The bool is formatted as a number, so the rows write Stop1.ipa and Stop0.ipa. 8 << 20 is 8
    // MiB, large against the relay's throttle of 8 KiB.
    const QString path = makeIpa(QStringLiteral("Stop%1.ipa").arg(terminal), "org.zeph.cli.stop", 8 << 20);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LOGGING_RULES", "");
    // Only the upload goes through the slow relay. The preparing requests keep their direct way to
    // the service.
    environment.insert("ZEPH_UPLOAD_HOST", QStringLiteral("127.0.0.1:%1").arg(relay.port()));
    process.setProcessEnvironment(environment);
    if (terminal) {
        // script(1) gives the command a terminal; a ^C typed into it is the terminal's SIGINT.
        process.start(script,
            { "-qefc", QStringLiteral("exec '%1' upload '%2'").arg(ZephTest::binaryPath("zeph-uploader"), path),
                "/dev/null" });
    } else {
        process.start(ZephTest::binaryPath("zeph-uploader"), { "upload", path });
    }
    QByteArray shown;
    // Adds new output to what was read before, so that the checks at the end see the whole run. On
    // a terminal everything comes through script's standard output; in a pipe the progress is on
    // standard error.
    const auto read = [&] {
        shown += terminal ? process.readAllStandardOutput() : process.readAllStandardError();
        return shown;
    };
    // The bar (or the plain progress line) is out: the package is on its way.
    QVERIFY2(QTest::qWaitFor([&] { return read().contains(terminal ? "] " : "upload: "); }, 60000), shown.constData());
    const QDir work(Configuration::instance().workFolder);
    const QStringList during = work.entryList({ "inspect-*" }, QDir::Dirs);
    // Makes the last check of this test meaningful: a folder that was not there during the upload
    // could not show that the command removes it.
    QVERIFY2(!during.isEmpty(), "the inspection's folder should hold the icon while the upload runs");
    if (terminal) {
        // Byte 3 is Ctrl-C. script(1) hands it to the terminal, which turns it into SIGINT.
        process.write("\x03");
    } else {
        process.terminate();
    }
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000));
    // Fetches what was written between the last poll and the exit, the stop message in particular.
    read();
    // The command must handle the signal and exit by itself. Dying from SIGTERM would count as a
    // crash here and leave no chance to clean up.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == status, shown.constData());
    const QByteArray said = terminal ? "stopped by SIGINT" : "stopped by SIGTERM";
    const qsizetype at = shown.lastIndexOf("zeph-uploader: upload: " + said);
    QVERIFY2(at > 0, shown.constData());
    if (terminal) {
        // The bar's line ends before the message starts a line of its own.
        const QByteArray afterBar = shown.mid(shown.lastIndexOf("\r["), at - shown.lastIndexOf("\r["));
        QVERIFY2(afterBar.endsWith("\r\n"), shown.right(300).constData());
    }
    QVERIFY2(shown.endsWith(said + (terminal ? "\r\n" : "\n")), shown.right(300).constData());
    // Nothing of the inspection is left for the next start to clear away.
    QVERIFY2(work.entryList({ "inspect-*" }, QDir::Dirs).isEmpty(), qPrintable(work.entryList().join(' ')));
}

void TestUploadCommand::helpNamesTheInstallTypes()
{
    const Run run = upload({ "--help" });
    QCOMPARE(run.status, 0);
    const QString help = QString::fromUtf8(run.out);
    for (const QString& line :
        { QStringLiteral("1  public"), QStringLiteral("2  password"), QStringLiteral("3  private") }) {
        QVERIFY2(help.contains(line), qPrintable(help));
    }
    // The command speaks English: no line of its help mixes in the window's Chinese.
    QVERIFY2(!help.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))), qPrintable(help));
}

void TestUploadCommand::cutUploadsAreRetried()
{
    CuttingProxy relay(m_service->port());
    // The first two uploads are cut after 8 MiB and the third gets through, which makes three
    // attempts and two retries.
    relay.cutNext(2, 8 << 20); // half of the package, read slowly enough that the rest cannot leave
    relay.throttle(256 * 1024);
    QProcessEnvironment environment;
    environment.insert("ZEPH_UPLOAD_HOST", QStringLiteral("127.0.0.1:%1").arg(relay.port()));
    const QString path = makeIpa("Cut.ipa", "org.zeph.cli.cut", 16 << 20);
    // Read before the run, so that the later comparison shows whether the command changed the
    // package.
    const QByteArray bytes = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const Run run = upload({ path, "--json" }, environment);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(relay.cuts(), 2);
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value("retries").toInt(), 2);
    // The "3" is the limit when --retries is not given. Success on the second retry means a third
    // must not be announced.
    QVERIFY(run.err.contains("retrying (1 of 3)"));
    QVERIFY(run.err.contains("retrying (2 of 3)"));
    QVERIFY(!run.err.contains("retrying (3 of 3)"));
    // The package is only read, and the stand-in keeps the whole of it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    const QDir builds(QDir(m_service->dataDir()).filePath("builds"));
    bool stored = false;
    // The folder may also hold packages from earlier tests, so any file of the right size is
    // accepted. A shorter one would be a cut upload that was kept.
    for (const QFileInfo& info : builds.entryInfoList({ "*.ipa" }, QDir::Files)) {
        stored = stored || info.size() == bytes.size();
    }
    QVERIFY(stored);
}

// A refusal is a final answer from the service, unlike a broken connection, so sending the package
// again would not help.
void TestUploadCommand::refusalIsNotRetried()
{
    CuttingProxy relay(m_service->port());
    QProcessEnvironment environment;
    environment.insert("ZEPH_UPLOAD_HOST", QStringLiteral("127.0.0.1:%1").arg(relay.port()));
    const Run run = upload({ makeIpa("Refused.ipa", "org.zeph.cli.refused"), "--name", "  " }, environment);
    QCOMPARE(run.status, 3);
    QVERIFY(!run.err.contains("retrying"));
    // Shows that the upload really went through the relay, so the missing retry is not just the
    // result of a run that stopped earlier.
    QVERIFY(relay.forwarded() > 0);
}

// When the package has fully arrived but the answer is an error from a gateway, the app may
// already be published. The command must then report that doubt with its own status, 6, and leave
// the decision to the user instead of sending again.
void TestUploadCommand::lostAnswerIsNotSentAgain()
{
    // An upload endpoint behind a gateway that answers 502 once the whole package is in.
    QTemporaryDir dir;
    QString certificate;
    QString key;
    QVERIFY(makeCertificate(dir.path(), &certificate, &key));
    UploadTestServer gateway(certificate, key);
    gateway.answer(502, "<html>Bad Gateway</html>", "text/html");
    QFile authorities(dir.filePath("authorities.pem"));
    QVERIFY(authorities.open(QIODevice::WriteOnly));
    // The command takes a single authorities file but meets two servers here: the test service for
    // the preparing requests and the gateway for the upload. Both certificates are therefore
    // joined into one file.
    for (const QString& path : { qEnvironmentVariable("ZEPH_CA_CERTIFICATES"), certificate }) {
        QFile pem(path);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        authorities.write(pem.readAll() + '\n');
    }
    authorities.close();
    QProcessEnvironment environment;
    environment.insert("ZEPH_UPLOAD_HOST", QStringLiteral("127.0.0.1:%1").arg(gateway.port()));
    environment.insert("ZEPH_CA_CERTIFICATES", authorities.fileName());
    const QString path = makeIpa("Lost.ipa", "org.zeph.cli.lost");
    const Run run = upload({ path, "--shortcut", "lost-link" }, environment);
    QCOMPARE(run.status, 6);
    QCOMPARE(gateway.requests(), 1);
    // The part received is as large as the package, so the 502 came after a complete upload and
    // not after a broken one.
    QCOMPARE(gateway.parts().last().size, QFileInfo(path).size());
    const QString page = Configuration::instance().pageUrl("lost-link");
    // No address came back, so the command has to build the page address from the short link it
    // was given.
    QVERIFY2(run.err.contains("may have published it: look at " + page.toUtf8()), run.err.constData());
    QVERIFY(!run.err.contains("retrying"));
    QVERIFY(run.out.isEmpty());

    // Sent again by hand, the upload goes through.
    gateway.answer(200, R"({"code":0,"message":"ok","data":{"appShortcutUrl":"lost-link"}})");
    const Run again = upload({ path, "--shortcut", "lost-link" }, environment);
    QVERIFY2(again.status == 0, again.err.constData());
    // The count goes on from the first run: one request then, one now.
    QCOMPARE(gateway.requests(), 2);
    QCOMPARE(QString::fromUtf8(again.out).trimmed(), page);
}

/** tinyproxy on a free port of 127.0.0.1 that asks for a user and a password. */
class Tinyproxy
{
public:
    // Picks a free port by binding and releasing it, writes the configuration, starts the proxy
    // and returns once it accepts connections. Returns false if any of these steps fails.
    bool start()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        port = probe.serverPort();
        probe.close();
        logPath = m_dir.filePath("tinyproxy.log");
        QFile config(m_dir.filePath("tinyproxy.conf"));
        if (!config.open(QIODevice::WriteOnly)) {
            return false;
        }
        // BasicAuth makes the proxy answer 407 until the client sends credentials. The log file is
        // what throughAProxy() reads to see which tunnels were opened.
        config.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nLogFile \"%2\"\nLogLevel Info\n"
                                    "MaxClients 20\nAllow 127.0.0.1\nBasicAuth ciuser cipass7\n")
                         .arg(port)
                         .arg(logPath)
                         .toUtf8());
        config.close();
        // The option -d keeps tinyproxy in the foreground, so that m_process stays attached to it
        // and stop() can end it.
        m_process.start("tinyproxy", { "-d", "-c", config.fileName() });
        if (!m_process.waitForStarted()) {
            return false;
        }
        // A started process may not listen yet. This tries to connect, up to 200 ms each time, for
        // about 10 seconds in all.
        return QTest::qWaitFor(
            [this] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port);
                return socket.waitForConnected(200);
            },
            10000);
    }
    // May run twice, from the test and again from the destructor. On a process that has already
    // ended both calls do nothing.
    void stop()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }
    ~Tinyproxy() { stop(); }
    // Reads the file anew on each call, so later calls include later connections. An unreadable
    // file gives an empty array.
    QByteArray log() const
    {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    quint16 port = 0;
    QString logPath;

private:
    // Declared before m_process and so destroyed after it: the folder with configuration and log
    // outlives the process.
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Uses one proxy in three stages: tunnels with credentials, a host exempted by no_proxy, and a
// proxy that is gone. The last stage runs once for the service requests and once for the upload.
void TestUploadCommand::throughAProxy()
{
    Tinyproxy proxy;
    QVERIFY2(proxy.start(), "tinyproxy does not start");
    const QString address = QStringLiteral("127.0.0.1:%1").arg(proxy.port);
    QProcessEnvironment environment;
    environment.insert("https_proxy", QStringLiteral("http://ciuser:cipass7@%1").arg(address));
    environment.insert("no_proxy", "");
    const QString path = makeIpa("Proxied.ipa", "org.zeph.cli.proxied");
    const Run run = upload({ path, "--json" }, environment);
    QVERIFY2(run.status == 0, run.err.constData());
    const QByteArray log = proxy.log();
    const QByteArray connect = "CONNECT " + m_service->host().toUtf8();
    // The service client's tunnel (prepare and short-link check) and the upload's, each after the proxy's 407.
    QVERIFY2(log.count(connect) >= 2 && log.count("Established connection") >= 2, log.right(2000).constData());
    QVERIFY(!run.err.contains("cipass7"));

    // Hosts in no_proxy go direct.
    const qsizetype before = proxy.log().count(connect);
    environment.insert("no_proxy", "127.0.0.1");
    QCOMPARE(upload({ path }, environment).status, 0);
    QCOMPARE(proxy.log().count(connect), before);

    // With the proxy gone the failure names the proxy, for the service requests and the upload alike.
    proxy.stop();
    environment.insert("no_proxy", "");
    // With no retries the first failure is the result. The exemption is lifted again, so the very
    // first service request meets the dead proxy.
    const Run prepare = upload({ path, "--retries", "0" }, environment);
    QCOMPARE(prepare.status, 4);
    QVERIFY2(prepare.err.contains("proxy failure") && prepare.err.contains(address.toUtf8()), prepare.err.constData());
    environment.insert("no_proxy", m_service->host().section(':', 0, 0));
    environment.insert("ZEPH_UPLOAD_HOST", QStringLiteral("localhost:%1").arg(m_service->port()));
    const Run uploadRun = upload({ path, "--retries", "0" }, environment);
    QCOMPARE(uploadRun.status, 4);
    QVERIFY2(
        uploadRun.err.contains("proxy failure") && uploadRun.err.contains(address.toUtf8()), uploadRun.err.constData());
}

// Each row gives an environment variable, a value that cannot be used and the setting's name as
// the error message must show it.
void TestUploadCommand::unusableSettingRefusesToRun_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("setting");
    QTest::newRow("port 99999") << "ZEPH_SERVICE_HOST"
                                << "127.0.0.1:99999"
                                << "service_host";
    QTest::newRow("empty service host") << "ZEPH_SERVICE_HOST"
                                        << ""
                                        << "service_host";
    QTest::newRow("host with a space") << "ZEPH_UPLOAD_HOST"
                                       << "upload zeph.example"
                                       << "upload_host";
    QTest::newRow("host with a path") << "ZEPH_UPLOAD_HOST"
                                      << "127.0.0.1:8443/upload"
                                      << "upload_host";
    QTest::newRow("page scheme javascript") << "ZEPH_PAGE_SCHEME"
                                            << "javascript"
                                            << "page_scheme";
}

void TestUploadCommand::unusableSettingRefusesToRun()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, setting);
    const QString path = makeIpa("Setting.ipa", "org.zeph.cli.setting");
    QProcessEnvironment environment;
    environment.insert(variable, value);
    // Prepare requests and uploads together, so that one unchanged number shows that neither was
    // tried.
    const auto asked = [this] { return m_service->log().count("app/uploadPrepare") + uploadsLogged(); };
    const qsizetype before = asked();
    const Run run = upload({ path }, environment);
    QCOMPARE(run.status, 2);
    const QString err = QString::fromUtf8(run.err);
    // The setting by name, where its value came from, and nothing tried (no retry lines).
    QVERIFY2(err.contains(setting) && err.contains(variable), qPrintable(err));
    QVERIFY2(!err.contains("retrying"), qPrintable(err));
    QCOMPARE(asked(), before);
}

// A refused connection or an unknown host may pass, so those are retried. A certificate that is
// not trusted will not change between attempts and fails at once.
void TestUploadCommand::networkFailuresNamedByCause_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("retried");
    QTest::newRow("connection refused") << "refused" << true;
    QTest::newRow("untrusted certificate") << "certificate" << false;
    QTest::newRow("unknown host") << "unknown host" << true;
}

void TestUploadCommand::networkFailuresNamedByCause()
{
    QFETCH(QString, cause);
    QFETCH(bool, retried);
    QProcessEnvironment environment;
    QString host = m_service->host();
    NetworkCause expected = NetworkCause::UntrustedCertificate;
    if (cause == "refused") {
        // The listener reserves a free port and closes at the end of this branch, so nothing
        // answers there when the command runs.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        host = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
        expected = NetworkCause::ConnectionRefused;
    } else if (cause == "unknown host") {
        // The top-level domain "invalid" is reserved and does not resolve, whatever the network.
        host = QStringLiteral("no-such-host.invalid");
        expected = NetworkCause::UnknownHost;
    } else {
        // The host stays the running service. What changes is the extra authorities setting, so
        // the connection is made but the certificate is not accepted.
        environment.insert("ZEPH_CA_CERTIFICATES", "");
    }
    environment.insert("ZEPH_SERVICE_HOST", host);
    const Run run = upload({ makeIpa("Cause.ipa", "org.zeph.cli.cause") }, environment);
    QCOMPARE(run.status, 4);
    const QString err = QString::fromUtf8(run.err);
    // The command speaks English, the cause and the host named.
    QVERIFY2(err.contains(NetworkFailure::englishText(expected, host)), qPrintable(err));
    // Retries are left at their default of 3, and each announces itself with one line.
    QCOMPARE(err.count("retrying"), retried ? 3 : 0);
}

ZEPH_TEST_CORE_MAIN(TestUploadCommand)
#include "tst_uploadcommand.moc"
