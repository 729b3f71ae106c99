// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "platform/Command.h"
#include "service/Configuration.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {
using Run = ZephTest::ProgramRun;

// Runs the inspect subcommand with the options ahead of the path and returns its exit status and
// both output streams. The child gets the environment of the test process.
Run inspect(const QString& path, const QStringList& options = {})
{
    return ZephTest::runProgram(
        QStringList { "inspect" } + options + QStringList { path }, QProcessEnvironment::systemEnvironment());
}
} // namespace

// Tests the inspect command from the outside: a test writes a package, runs the program as a child
// process, and checks the exit status, the JSON on stdout and the message on stderr. Working files
// are checked by cleanup(), so every row also tests that the command leaves nothing behind.
class TestInspectCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void printsTheRecord_data();
    void printsTheRecord();
    void iconEntryAndIconOut_data();
    void iconEntryAndIconOut();
    void printsProvisioning_data();
    void printsProvisioning();
    void unreadablePackagesFail_data();
    void unreadablePackagesFail();
    void argumentsAndExitStatuses_data();
    void argumentsAndExitStatuses();

private:
    std::unique_ptr<QTemporaryDir> m_sandbox;
};

void TestInspectCommand::init()
{
    m_sandbox = std::make_unique<QTemporaryDir>();
}

// Qt Test calls this after each row, also when the row has failed.
void TestInspectCommand::cleanup()
{
    // The command cleans its extraction up after itself.
    const QString work = Configuration::instance().workFolder;
    // The list is empty too when the folder does not exist, so this holds for runs that end before
    // creating it.
    QVERIFY2(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(), qPrintable(work));
}

void TestInspectCommand::printsTheRecord_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("ipa") << "ipa"
                         << "packageName"
                         << "com.example.demo";
    QTest::newRow("ipa name") << "ipa"
                              << "appName" << QStringLiteral("演示");
    QTest::newRow("apk") << "apk"
                         << "appBuild"
                         << "12";
    QTest::newRow("archive") << "archive"
                             << "archiveMethod"
                             << "enterprise";
    QTest::newRow("archive identifier") << "archive"
                                        << "identifier"
                                        << "com.example.demo";
}

// Writes a package of the row's kind, runs the command once and looks up one key of the record.
// All three paths contain a blank, so the path must arrive as a single argument.
void TestInspectCommand::printsTheRecord()
{
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QString path;
    if (kind == "ipa") {
        path = m_sandbox->filePath("Demo App.ipa");
        QVERIFY(Fixtures::writeIPA(path, { Fixtures::App() }));
    } else if (kind == "apk") {
        path = m_sandbox->filePath("Example App.apk");
        // The APK writer returns an error text, empty on success, unlike the other two writers,
        // which return a bool.
        const QString failure = Fixtures::writeAPK(path);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    } else {
        path = m_sandbox->filePath("Demo 2024-03-05.xcarchive");
        Fixtures::Archive archive;
        // A profile for all devices without a device list is what makes the method "enterprise".
        archive.profile = Fixtures::profileBytes({ { "Name", "Demo" }, { "ProvisionsAllDevices", true } });
        QVERIFY(Fixtures::writeArchive(path, archive));
    }
    const Run run = inspect(path);
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    // Without this, the check in cleanup() could pass just because the folder was never created.
    QVERIFY(QFileInfo(Configuration::instance().workFolder).isDir()); // it ran in the work folder
    // One newline means that the whole record is printed on a single line.
    QCOMPARE(run.out.count('\n'), 1);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    QVERIFY2(document.isObject(), qPrintable(error.errorString()));
    // A value that is not a string turns into an empty one here, so the build "12" must be printed
    // as a string and not as a number.
    QCOMPARE(document.object().value(key).toString(), value);
    if (kind != "archive") {
        // Packages carry these keys as strings, the file size included. Archives are left out
        // because their record is built differently, with "identifier" in the place of
        // "packageName".
        for (const char* identityKey :
            { "packageName", "appName", "appVersion", "appBuild", "fileSize", "createdDate" }) {
            QVERIFY2(document.object().value(identityKey).isString(), identityKey);
        }
        // The icon was written in a folder that is gone by now.
        QVERIFY(!document.object().contains("iconPath"));
    }
}

// Pairs each kind of package with the path of its icon inside the zip. An archive is a folder and
// has no such path, so its entry is empty although it does hold an icon.
void TestInspectCommand::iconEntryAndIconOut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("iconEntry"); // "" when the package holds no icon
    QTest::newRow("ipa") << "ipa"
                         << "Payload/Demo.app/AppIcon60x60@2x.png";
    QTest::newRow("ipa without its icon") << "ipa none"
                                          << "";
    QTest::newRow("apk") << "apk"
                         << "res/drawable/icon.png";
    QTest::newRow("archive") << "archive"
                             << "";
}

// Runs the command twice on the same package: first without --icon-out to see the entry it
// reports, then with it to see the image it writes.
void TestInspectCommand::iconEntryAndIconOut()
{
    QFETCH(QString, kind);
    QFETCH(QString, iconEntry);
    Fixtures::App app;
    app.info = Fixtures::infoPlist(Fixtures::iconFiles({ "AppIcon60x60" }));
    // Only the @2x image is present, while the plist names the icon without a scale, so the entry
    // reported must be the file really found.
    app.files = { "AppIcon60x60@2x.png" };
    QString path;
    if (kind == "ipa") {
        path = m_sandbox->filePath("Demo.ipa");
        QVERIFY(Fixtures::writeIPA(path, { app }));
    } else if (kind == "ipa none") {
        path = m_sandbox->filePath("Demo.ipa");
        // Uses a default app instead of the one prepared above, so the package has no icon image.
        QVERIFY(Fixtures::writeIPA(path, { Fixtures::App() }));
    } else if (kind == "apk") {
        path = m_sandbox->filePath("Example.apk");
        const QString failure = Fixtures::writeAPK(path);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    } else {
        path = m_sandbox->filePath("Demo.xcarchive");
        // The second member is the optional profile, left out here.
        QVERIFY(Fixtures::writeArchive(path, { app, std::nullopt }));
    }
    const Run plain = inspect(path);
    QVERIFY2(plain.status == 0, plain.err.constData());
    const QJsonObject record = QJsonDocument::fromJson(plain.out).object();
    // An absent key reads as an empty string, so the rows expecting "" accept a record without the
    // key.
    QCOMPARE(record.value("iconEntry").toString(), iconEntry);

    const QString out = m_sandbox->filePath("icon out.png");
    const Run written = inspect(path, { "--icon-out", out });
    if (kind == "ipa none") {
        // Inspecting this package succeeded a moment ago. The missing icon becomes an error only
        // once a file for it is asked for.
        QCOMPARE(written.status, 1);
        QVERIFY2(written.err.contains("holds no icon"), written.err.constData());
        // A failed request must not leave an empty or partial file.
        QVERIFY(!QFileInfo::exists(out));
        return;
    }
    QVERIFY2(written.status == 0, written.err.constData());
    // Here the icon outlives the run, so the record does give its path, exactly as it was passed
    // in.
    QCOMPARE(QJsonDocument::fromJson(written.out).object().value("iconPath").toString(), out);
    QFile icon(out);
    QVERIFY(icon.open(QIODevice::ReadOnly));
    const QByteArray bytes = icon.readAll();
    // These four bytes open every PNG file, which is as much as can be checked for the APK.
    QVERIFY(bytes.startsWith("\x89PNG"));
    if (kind != "apk") { // aapt recompresses the icons it packages
        QCOMPARE(bytes, Fixtures::pngBytes());
    }
}

void TestInspectCommand::printsProvisioning_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("withProfile");
    QTest::newRow("ipa") << "ipa" << true;
    QTest::newRow("archive") << "archive" << true;
    QTest::newRow("ipa without profile") << "ipa" << false;
    QTest::newRow("archive without profile") << "archive" << false;
}

// Puts the same profile into either kind of package and expects the same summary from both.
void TestInspectCommand::printsProvisioning()
{
    QFETCH(QString, kind);
    QFETCH(bool, withProfile);
    // Given in UTC so that the printed time does not depend on the zone of the machine, and long
    // past so that the profile counts as expired.
    const QDateTime expiration(QDate(2020, 2, 29), QTime(8, 30), Qt::UTC);
    // A device list without a get-task-allow entitlement makes the type "ad-hoc"; its two entries
    // give the device count 2.
    const QByteArray profile = Fixtures::profileBytes({ { "Name", "Demo Ad Hoc" }, { "TeamName", "Example Team" },
        { "ExpirationDate", expiration }, { "ProvisionedDevices", QVariantList { "a", "b" } } });
    QString path;
    if (kind == "ipa") {
        path = m_sandbox->filePath("Demo.ipa");
        QList<Fixtures::ZipEntry> extra;
        if (withProfile) {
            // In an IPA the profile is one more zip entry inside the app folder, whereas the
            // archive fixture has a field for it.
            extra << Fixtures::file("Payload/Demo.app/embedded.mobileprovision", profile);
        }
        QVERIFY(Fixtures::writeIPA(path, { Fixtures::App() }, extra));
    } else {
        path = m_sandbox->filePath("Demo.xcarchive");
        Fixtures::Archive archive;
        if (withProfile) {
            archive.profile = profile;
        }
        QVERIFY(Fixtures::writeArchive(path, archive));
    }
    const Run run = inspect(path);
    QVERIFY2(run.status == 0, run.err.constData());
    const QJsonObject record = QJsonDocument::fromJson(run.out).object();
    if (!withProfile) {
        // Without a profile the key is left out altogether, not printed with an empty object.
        QVERIFY(!record.contains("provisioning"));
        return;
    }
    const QJsonObject expected { { "name", "Demo Ad Hoc" }, { "teamName", "Example Team" }, { "type", "ad-hoc" },
        { "expirationDate", "2020-02-29T08:30:00Z" }, { "deviceCount", 2 }, { "expired", true } };
    // Compares whole objects, so a key added to the summary fails here just as a missing one does.
    QCOMPARE(record.value("provisioning").toObject(), expected);
}

// The kind serves as the file name too, so the two text rows differ in their suffix while their
// content is the same.
void TestInspectCommand::unreadablePackagesFail_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("text as ipa") << "text.ipa";
    QTest::newRow("text as apk") << "text.apk";
    QTest::newRow("empty folder") << "folder";
}

// Each of these inputs must end in the status Failed, with nothing on stdout and one line on
// stderr that names the subcommand.
void TestInspectCommand::unreadablePackagesFail()
{
    QFETCH(QString, kind);
    // For "missing" nothing is created at this path.
    QString path = m_sandbox->filePath(kind);
    if (kind.startsWith("text")) {
        // The file is local to this block and closes at its end, so the text is on disk before the
        // command runs.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a package\n");
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    }
    const Run run = inspect(path);
    QCOMPARE(run.status, exitCode(ExitStatus::Failed));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.startsWith("zeph-uploader: inspect: "), run.err.constData());
}

void TestInspectCommand::argumentsAndExitStatuses_data()
{
    QTest::addColumn<QStringList>("arguments"); // "IPA" stands for a package (without an icon), "OUT" for a new file
    QTest::addColumn<ExitStatus>("status");
    QTest::addColumn<QString>("says"); // on stdout for success, else on stderr
    QTest::newRow("help") << QStringList { "--help" } << ExitStatus::Success
                          << "Usage: zeph-uploader inspect [--icon-out FILE] PATH\n";
    // Help is also given when a path is present and the option comes after it.
    QTest::newRow("help beside a path") << QStringList { "IPA", "-h" } << ExitStatus::Success << "--icon-out FILE";
    QTest::newRow("a package") << QStringList { "IPA" } << ExitStatus::Success << "\"packageName\"";
    QTest::newRow("no path") << QStringList {} << ExitStatus::BadArguments << "inspect needs a PATH";
    QTest::newRow("two paths") << QStringList { "IPA", "IPA" } << ExitStatus::BadArguments << "unexpected argument";
    QTest::newRow("unknown option") << QStringList { "--colour", "IPA" } << ExitStatus::BadArguments
                                    << "unknown option --colour; see zeph-uploader inspect --help";
    // The two spellings, with a blank and with an equals sign, count as the same option.
    QTest::newRow("icon out twice") << QStringList { "--icon-out", "a.png", "--icon-out=b.png", "IPA" }
                                    << ExitStatus::BadArguments << "--icon-out is given twice";
    // An empty value is refused as a bad argument, before it could be used as a file name.
    QTest::newRow("icon out empty") << QStringList { "--icon-out", "", "IPA" } << ExitStatus::BadArguments
                                    << "--icon-out takes a FILE";
    // The arguments are correct here and the package is at fault, so the status is Failed and not
    // BadArguments.
    QTest::newRow("icon out of a package without one")
        << QStringList { "--icon-out", "OUT", "IPA" } << ExitStatus::Failed << "holds no icon";
}

void TestInspectCommand::argumentsAndExitStatuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(ExitStatus, status);
    QFETCH(QString, says);
    const QString ipa = m_sandbox->filePath("Demo.ipa");
    QVERIFY(Fixtures::writeIPA(ipa, { Fixtures::App() }));
    // Replaces the placeholders in the local copy of the row. The real paths lie in a folder made
    // anew for each row, so the table cannot contain them.
    for (QString& argument : arguments) {
        if (argument == "IPA") {
            argument = ipa;
        } else if (argument == "OUT") {
            argument = m_sandbox->filePath("icon.png");
        }
    }
    QProcess process;
    // Starts the program directly and not through inspect(), which appends a path at the end and
    // so could not express a missing path or an option after it.
    process.start(ZephTest::binaryPath("zeph-uploader"), QStringList { "inspect" } + arguments);
    QVERIFY(process.waitForFinished(60000));
    // A crashed process has no meaningful exit code, so this has to be settled before the code is
    // compared.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), exitCode(status));
    // Text goes to one stream only: stdout on success, stderr on failure. The other one must stay
    // empty.
    if (status == ExitStatus::Success) {
        QVERIFY2(out.contains(says), qPrintable(out));
        QVERIFY(err.isEmpty());
    } else {
        QVERIFY(out.isEmpty());
        QVERIFY2(err.contains(says), qPrintable(err));
        QCOMPARE(err.count(u'\n'), 1); // one short line, never the whole usage
    }
}

ZEPH_TEST_CORE_MAIN(TestInspectCommand)
#include "tst_inspectcommand.moc"
