// SPDX-License-Identifier: GPL-3.0-or-later
#include "AndroidFixture.h"
#include "PackageFixtures.h"
#include "devicelog/DeviceInstaller.h"
#include "testsupport/TestSupport.h"

#include <QFileInfo>
#include <QSignalSpy>

using AndroidFixture::Environment;
using Outcome = DeviceInstaller::Outcome;

namespace {
// The same serial is used by each adb test here, none of which passes its own, so the device
// described here and the one the test server offers must agree on it.
ConnectedDevice android(const QString& serial = QStringLiteral("emulator-5554"))
{
    return { ConnectedDevice::Platform::Android, serial, QStringLiteral("Pixel 7"), QStringLiteral("Pixel_7"),
        QStringLiteral("device") };
}

// The identifier ends in a capital A. The script in installsAnIpa() compares it exactly, while one
// row of profileMustListTheDevice_data() writes it with a small a and still expects a match.
ConnectedDevice iphone(const QString& udid = QStringLiteral("00008101-000A"))
{
    return { ConnectedDevice::Platform::iOS, udid, QStringLiteral("Zeph iPhone"), QStringLiteral("iPhone13,2"),
        QStringLiteral("device") };
}

/** An .ipa, with an embedded profile made of @p profile when it is not empty. */
QString writeIpa(const QTemporaryDir& dir, const QVariantMap& profile)
{
    // The file name is fixed, so two packages written into one directory would share a path; each
    // package needs a directory of its own.
    const QString path = dir.filePath(QStringLiteral("Demo.ipa"));
    QList<Fixtures::ZipEntry> extra;
    // An empty map adds no entry at all. That makes a bundle without a profile, which is a
    // different case from a bundle whose profile names no devices.
    if (!profile.isEmpty()) {
        extra.append(Fixtures::file("Payload/Demo.app/embedded.mobileprovision", Fixtures::profileBytes(profile)));
    }
    // An empty path stands for a package that could not be written, so a caller can test the
    // result with isEmpty().
    return Fixtures::writeIPA(path, { Fixtures::App() }, extra) ? path : QString();
}

// Runs one installation from start() to finished() and returns its outcome. When @p lines is
// given, it collects every progress report as "percent text"; the list has to live only as long as
// this call, because the installer is gone when it returns.
Outcome install(const QString& path, const ConnectedDevice& device, QStringList* lines = nullptr)
{
    DeviceInstaller installer(path, device);
    // The spy is connected before start() so that no signal is lost. Its wait() counts only
    // signals that arrive while it waits, so even an early refusal has to reach finished() through
    // the event loop after start() has returned.
    QSignalSpy finished(&installer, &DeviceInstaller::finished);
    QObject::connect(
        &installer, &DeviceInstaller::progressChanged, &installer, [lines](int percent, const QString& line) {
            if (lines) {
                // The percentage comes first and is followed by one blank, which lets a test cut
                // it off again at the first blank even though the text has blanks of its own.
                lines->append(QStringLiteral("%1 %2").arg(percent).arg(line));
            }
        });
    installer.start();
    // Half a minute without the signal is reported as TimedOut, so an installer that never
    // finishes fails the comparison in the test instead of blocking the run.
    if (!finished.wait(30000)) {
        return Outcome::TimedOut;
    }
    return installer.outcome();
}
} // namespace

// Drives DeviceInstaller through complete installations and checks its outcome, its progress
// reports and its cleanup after a cancel. For Android the adb client talks to a test server whose
// device answers as the test sets it up; for iOS a small shell script takes the place of
// ideviceinstaller. A test that needs either creates its own Environment and configures it before
// the installer starts. The package built in initTestCase() is shared and only read.
class TestDeviceInstall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void installsAnApkThroughTheRealAdb();
    void apkFailures_data();
    void apkFailures();
    void cancelKillsAdb();
    void installsAnIpa();
    void ipaFailures_data();
    void ipaFailures();
    void cancelKillsIdeviceinstaller();
    void profileMustListTheDevice_data();
    void profileMustListTheDevice();
    void refusesTheWrongPlatform();
    void saysWhenTheToolIsMissing();

private:
    // Holds the shared package, so it has to live as long as the test object: m_apk is only a path
    // into it.
    QTemporaryDir m_dir;
    QString m_apk;
};

void TestDeviceInstall::initTestCase()
{
    // The base name matters: the adb tests look for /data/local/tmp/app.apk on the device side,
    // which is this name under adb's push directory.
    m_apk = m_dir.filePath(QStringLiteral("app.apk"));
    // writeAPK() returns an empty string on success, so anything it has to say on failure appears
    // in the message of the failed comparison.
    QCOMPARE(Fixtures::writeAPK(m_apk), QString());
}

void TestDeviceInstall::installsAnApkThroughTheRealAdb()
{
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    QCOMPARE(install(m_apk, android()), Outcome::Installed);
    // adb pushed the package whole and had pm install it in place of an older one.
    QFile apk(m_apk);
    QVERIFY(apk.open(QIODevice::ReadOnly));
    // Comparing the bytes, not just the presence of the file, catches a push that was cut short or
    // altered on its way.
    QCOMPARE(environment.server.pushedFiles().value(QStringLiteral("/data/local/tmp/app.apk")), apk.readAll());
    QVERIFY(
        environment.server.requests().contains(QStringLiteral("shell:pm 'install' '-r' '/data/local/tmp/app.apk'")));
}

// Each row sets the state of the device and the reply of pm, then names the outcome and a piece of
// text that details() must contain. The outcome travels through the table as an int and is
// compared as one.
void TestDeviceInstall::apkFailures_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QByteArray>("pmSays");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("detail");
    QTest::newRow("not enough space") << QByteArray("device")
                                      << QByteArray("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n")
                                      << int(Outcome::NotEnoughSpace) << "INSTALL_FAILED_INSUFFICIENT_STORAGE";
    // This row and the next fail for different reasons, a package without certificates and an
    // update signed with another key, yet both must end as SignatureRefused.
    QTest::newRow("no certificates") << QByteArray("device")
                                     << QByteArray(
                                            "Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES: Package /data/app/"
                                            "vmdl.tmp/base.apk has no certificates at entry AndroidManifest.xml]\n")
                                     << int(Outcome::SignatureRefused) << "has no certificates";
    QTest::newRow("signed by another key")
        << QByteArray("device")
        << QByteArray("Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package com.example.app signatures do not match "
                      "previously installed version; ignoring!]\n")
        << int(Outcome::SignatureRefused) << "signatures do not match";
    // Here the state of the device is what stops the installation, so pm gets no reply to give,
    // and the word to find in the details is the state itself.
    QTest::newRow("device not trusted") << QByteArray("unauthorized") << QByteArray() << int(Outcome::NotTrusted)
                                        << "unauthorized";
    // A pm code without an outcome of its own falls back to Failed; the code still has to be found
    // in the details.
    QTest::newRow("another failure") << QByteArray("device") << QByteArray("Failure [INSTALL_FAILED_OLDER_SDK]\n")
                                     << int(Outcome::Failed) << "INSTALL_FAILED_OLDER_SDK";
}

void TestDeviceInstall::apkFailures()
{
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, pmSays);
    QFETCH(int, outcome);
    QFETCH(QString, detail);
    Environment environment;
    AdbTestServer::Device pixel = AndroidFixture::pixel();
    pixel.state = state;
    pixel.pmInstall = pmSays;
    environment.server.setDevices({ pixel });
    // The installer is built here and not through install(), because details() must be read after
    // the end and install() returns only the outcome.
    DeviceInstaller installer(m_apk, android());
    QSignalSpy finished(&installer, &DeviceInstaller::finished);
    installer.start();
    QVERIFY(finished.wait(30000));
    QCOMPARE(int(installer.outcome()), outcome);
    // The tool's own words stay for the details.
    QVERIFY2(installer.details().contains(detail), qPrintable(installer.details()));
}

void TestDeviceInstall::cancelKillsAdb()
{
    Environment environment;
    AdbTestServer::Device pixel = AndroidFixture::pixel();
    // Without an answer from pm the installation stays open, which leaves time to cancel it at a
    // known point.
    pixel.installHangs = true;
    environment.server.setDevices({ pixel });
    DeviceInstaller installer(m_apk, android());
    QSignalSpy finished(&installer, &DeviceInstaller::finished);
    QSignalSpy requests(&environment.server, &AdbTestServer::requestReceived);
    installer.start();
    // Waiting for the pm request makes sure that the push is over and the cancel hits a running
    // installation. An earlier cancel would test a different moment.
    QTRY_VERIFY_WITH_TIMEOUT(
        environment.server.requests().contains(QStringLiteral("shell:pm 'install' '-r' '/data/local/tmp/app.apk'")),
        20000);
    QVERIFY(finished.isEmpty());
    installer.cancel();
    // No event loop runs between cancel() and this line, so finished() must be emitted from within
    // cancel(), and exactly once.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(installer.outcome(), Outcome::Cancelled);
    // This is polled, unlike the checks above, because the server learns of a closed connection
    // through the event loop. Zero open connections shows that no adb client is still attached.
    QTRY_COMPARE(environment.server.openConnections(), 0);
}

void TestDeviceInstall::installsAnIpa()
{
    Environment environment;
    // The script checks its own command line: any mismatch in "-u udid -i" leaves with 2, and a
    // missing package file with 3. A wrong call therefore ends as something other than Installed,
    // without a separate check of the arguments.
    environment.writeTool(QStringLiteral("ideviceinstaller"),
        "[ \"$1\" = -u ] && [ \"$2\" = 00008101-000A ] && [ \"$3\" = -i ] || exit 2\n"
        "[ -f \"$4\" ] || exit 3\n"
        "echo \"Copying '$4' to device... DONE.\"\n"
        "echo 'Installing com.example.demo'\n"
        "echo 'Install: CreatingStagingDirectory (5%)'\n"
        "echo 'Install: VerifyingApplication (40%)'\n"
        "echo 'Install: GeneratingApplicationMap (90%)'\n"
        "echo 'Install: Complete'\n");
    QTemporaryDir dir;
    const QString ipa = writeIpa(dir, {});
    QStringList lines;
    QCOMPARE(install(ipa, iphone(), &lines), Outcome::Installed);
    QStringList percents;
    for (const QString& line : std::as_const(lines)) {
        // Takes the part before the first blank, so "40 Install: VerifyingApplication (40%)" gives
        // "40".
        percents.append(line.section(QLatin1Char(' '), 0, 0));
    }
    // One report for each of the six lines of the script, in order. The lines without a percentage
    // in brackets give -1: copying, the installing notice and the final Complete, which is not
    // turned into 100. An additional report from the installer itself would make the list longer.
    QCOMPARE(percents, QStringList({ "-1", "-1", "5", "40", "90", "-1" }));
    QCOMPARE(lines.last(), QStringLiteral("-1 Install: Complete"));
}

// The columns are what the tool writes to its error output, its exit code and the expected
// outcome. The text is put between single quotes in a shell script, so a row must not contain an
// apostrophe.
void TestDeviceInstall::ipaFailures_data()
{
    QTest::addColumn<QByteArray>("says");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("outcome");
    QTest::newRow("not enough space") << QByteArray(
        "ERROR: Install failed. Got error \"DeviceOutOfSpace\" with code 0xe8000081: Not enough space")
                                      << 1 << int(Outcome::NotEnoughSpace);
    QTest::newRow("signature refused") << QByteArray(
        "ERROR: Install failed. Got error \"ApplicationVerificationFailed\" "
        "with code 0xe8008015: Failed to verify code signature")
                                       << 1 << int(Outcome::SignatureRefused);
    QTest::newRow("not trusted") << QByteArray(
        "ERROR: Could not connect to lockdownd: Pairing dialog response pending (-19)")
                                 << 1 << int(Outcome::NotTrusted);
    // An exit code of 0 does not count as success when the tool has printed an error.
    QTest::newRow("error with a clean exit")
        << QByteArray("ERROR: Install failed. Got error \"APIInternalError\"") << 0 << int(Outcome::Failed);
    // The opposite case: no text to go by, so the exit code alone must lead to Failed.
    QTest::newRow("silent failure") << QByteArray() << 255 << int(Outcome::Failed);
}

void TestDeviceInstall::ipaFailures()
{
    QFETCH(QByteArray, says);
    QFETCH(int, exitCode);
    QFETCH(int, outcome);
    Environment environment;
    // A normal progress line goes to standard output before the error goes to standard error, so
    // the outcome has to be found although the run began well.
    environment.writeTool(QStringLiteral("ideviceinstaller"),
        "echo 'Install: CreatingStagingDirectory (5%)'\necho '" + says + "' >&2\nexit " + QByteArray::number(exitCode)
            + "\n");
    QTemporaryDir dir;
    const QString ipa = writeIpa(dir, {});
    DeviceInstaller installer(ipa, iphone());
    QSignalSpy finished(&installer, &DeviceInstaller::finished);
    installer.start();
    QVERIFY(finished.wait(30000));
    QCOMPARE(int(installer.outcome()), outcome);
    QVERIFY(installer.details().contains(QString::fromUtf8(says)));
}

void TestDeviceInstall::cancelKillsIdeviceinstaller()
{
    Environment environment;
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("running"));
    // The order in the script matters. The process number is written before the progress line, so
    // it can be read once progress has arrived. The exec lets sleep take over the number of the
    // shell; otherwise killing the shell could leave sleep running unnoticed.
    environment.writeTool(QStringLiteral("ideviceinstaller"),
        "echo $$ > '" + marker.toUtf8() + "'\necho 'Install: CopyingApplication (10%)'\nexec sleep 60\n");
    const QString ipa = writeIpa(dir, {});
    DeviceInstaller installer(ipa, iphone());
    QSignalSpy finished(&installer, &DeviceInstaller::finished);
    QSignalSpy progress(&installer, &DeviceInstaller::progressChanged);
    installer.start();
    // The first report comes from the script, not from the installer, so after it the marker file
    // is known to exist.
    QVERIFY(progress.wait(10000));
    QFile pidFile(marker);
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const QByteArray pid = pidFile.readAll().trimmed();
    installer.cancel();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(installer.outcome(), Outcome::Cancelled);
    // A killed process keeps its /proc entry until its parent has collected it. cancel() must
    // therefore both end the tool and wait for it before it returns.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)));
}

void TestDeviceInstall::profileMustListTheDevice_data()
{
    QTest::addColumn<QVariantMap>("profile");
    QTest::addColumn<bool>("lacksDevice");
    // The second entry differs from the udid in iphone() only by the case of its last letter, so
    // identifiers are matched without regard to case.
    QTest::newRow("lists the device") << QVariantMap { { "Name", "Dev" },
        { "ProvisionedDevices", QVariantList { "00008030-000B", "00008101-000a" } } }
                                      << false;
    QTest::newRow("lists other devices") << QVariantMap { { "Name", "Dev" },
        { "ProvisionedDevices", QVariantList { "00008030-000B" } } }
                                         << true;
    // A profile with neither a device list nor ProvisionsAllDevices counts as lacking the device,
    // whereas a package with no profile, in the last row, goes ahead.
    QTest::newRow("store profile: no devices") << QVariantMap { { "Name", "Store" } } << true;
    QTest::newRow("enterprise: every device")
        << QVariantMap { { "Name", "In house" }, { "ProvisionsAllDevices", true } } << false;
    QTest::newRow("no profile") << QVariantMap() << false;
}

void TestDeviceInstall::profileMustListTheDevice()
{
    QFETCH(QVariantMap, profile);
    QFETCH(bool, lacksDevice);
    Environment environment;
    QTemporaryDir dir;
    const QString ran = dir.filePath(QStringLiteral("ran"));
    // The script leaves a file behind when it runs, which is how the test can tell a refusal
    // before the tool was called from a failure reported by it.
    environment.writeTool(
        QStringLiteral("ideviceinstaller"), "touch '" + ran.toUtf8() + "'\necho 'Install: Complete'\n");
    const QString ipa = writeIpa(dir, profile);
    QVERIFY(!ipa.isEmpty());
    // checkBefore() gives an answer without starting an installation: a value when something
    // speaks against it, nothing otherwise. The full run below must come to the same verdict.
    const std::optional<Outcome> before = DeviceInstaller::checkBefore(ipa, iphone());
    QCOMPARE(before.has_value(), lacksDevice);
    QCOMPARE(install(ipa, iphone()), lacksDevice ? Outcome::ProfileLacksDevice : Outcome::Installed);
    // The install is not even tried for a device the profile leaves out.
    QCOMPARE(QFileInfo::exists(ran), !lacksDevice);
}

// Needs no Environment: the three outcomes follow from the package and the platform of the device,
// before any tool matters.
void TestDeviceInstall::refusesTheWrongPlatform()
{
    QTemporaryDir dir;
    QCOMPARE(install(m_apk, iphone()), Outcome::WrongPlatform);
    QCOMPARE(install(writeIpa(dir, {}), android()), Outcome::WrongPlatform);
    // The name and the device fit together here, so only the absence of the file can lead to
    // NotAPackage.
    QCOMPARE(install(dir.filePath(QStringLiteral("missing.apk")), android()), Outcome::NotAPackage);
}

void TestDeviceInstall::saysWhenTheToolIsMissing()
{
    Environment environment;
    // Tools installed on the machine would otherwise be found, and the result would depend on
    // where the test runs.
    environment.hideSystemTools();
    QTemporaryDir dir;
    // Both packages exist and suit their device, which leaves the absent tool as the only reason
    // to stop.
    QCOMPARE(install(m_apk, android()), Outcome::ToolMissing);
    QCOMPARE(install(writeIpa(dir, {}), iphone()), Outcome::ToolMissing);
}

ZEPH_TEST_CORE_MAIN(TestDeviceInstall)
#include "tst_deviceinstall.moc"
