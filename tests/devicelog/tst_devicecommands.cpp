// SPDX-License-Identifier: GPL-3.0-or-later
#include "AndroidFixture.h"
#include "PackageFixtures.h"
#include "testsupport/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <csignal>

using AndroidFixture::Environment;

namespace {
// What one run of the program left behind. An exitCode of -1 means that it did not start, did not
// end in time or was killed by a signal; a run that could not be started or timed out leaves both
// outputs empty too.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

/**
 * Runs zeph-uploader with @p arguments while this process's event loop serves the adb
 * server; @p whileRunning is called once the program has started, with its standard output
 * so far (it grows while the event loop runs).
 */
Run run(const QStringList& arguments, const std::function<void(QProcess&, const QByteArray& out)>& whileRunning = {})
{
    QProcess process;
    Run result;
    // Collects output as it arrives, which needs a running event loop. whileRunning receives this
    // same array by reference, so it sees the text grow while it polls.
    QObject::connect(
        &process, &QProcess::readyReadStandardOutput, &process, [&] { result.out += process.readAllStandardOutput(); });
    // Set up before the start, so that no early end is missed.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(ZephTest::binaryPath(QStringLiteral("zeph-uploader")), arguments);
    if (!process.waitForStarted()) {
        return {};
    }
    if (whileRunning) {
        whileRunning(process, result.out);
    }
    // The process may already have ended while whileRunning ran the event loop. Its signal has
    // then passed, and wait() would sit out the full 30 seconds, so the state is checked first.
    if (process.state() != QProcess::NotRunning && !finished.wait(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // Picks up what is still buffered after the last readyRead.
    result.out += process.readAllStandardOutput();
    // The exit code means something only after a normal exit. A process ended by a signal gives
    // -1, which tells it apart from a program that handles the signal and returns a code of its
    // own.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.err = process.readAllStandardError();
    return result;
}

/** Pulls the device's cable once the command has written @p lines lines. */
std::function<void(QProcess&, const QByteArray&)> unplugAfter(Environment& environment, int lines)
{
    // Waits for exactly this many newlines, so lines must be the full number the command will
    // write: a burst that goes past it never matches. If the wait fails, the lambda returns
    // without removing the device, and run() ends the command after its own time-out. The
    // environment is held by reference and must outlive the returned function.
    return [&environment, lines](QProcess&, const QByteArray& out) {
        QTRY_COMPARE_WITH_TIMEOUT(out.count('\n'), lines, 15000);
        environment.server.removeDevice("emulator-5554");
    };
}

// Expects one object per line. The newline at the end leaves an empty last piece, which is
// skipped; a line that is not valid JSON still counts, as an empty object, so a size check alone
// does not reveal it.
QList<QJsonObject> jsonLines(const QByteArray& out)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty()) {
            objects.append(QJsonDocument::fromJson(line).object());
        }
    }
    return objects;
}

// Stands in for a connected iPhone with two shell scripts: one prints the identifier, the other
// its name and product type. These are the values the devices table has to show.
void writeIosTools(Environment& environment)
{
    environment.writeTool(QStringLiteral("idevice_id"), "echo 00008101-000A\n");
    environment.writeTool(
        QStringLiteral("ideviceinfo"), "printf 'DeviceName: Zeph iPhone\\nProductType: iPhone13,2\\n'\n");
}
} // namespace

// Runs the real zeph-uploader as a child process, while the adb server it reaches through adb
// lives in the test process. The server can answer only while the test's event loop runs, so the
// tests wait with QTRY macros or signal spies instead of blocking.
class TestDeviceCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void devicesListsBothPlatforms();
    void devicesSaysWhatIsMissing();
    void logStreamsJsonUntilTheDeviceGoes();
    void logFilters_data();
    void logFilters();
    void logNamesADeviceThatIsNotConnected();
    void logWaitsForTheDevice();
    void logStopsOnSigterm();
    void adbEndsWithAKilledCommand();
    void logRefusesBadArguments_data();
    void logRefusesBadArguments();
    void installs_data();
    void installs();
    void installStopsOnSigterm();
};

void TestDeviceCommands::devicesListsBothPlatforms()
{
    Environment environment;
    AdbTestServer::Device locked = AndroidFixture::pixel("0123456789ABCDEF");
    locked.state = "unauthorized";
    environment.server.setDevices({ AndroidFixture::pixel(), locked });
    writeIosTools(environment);
    const Run table = run({ QStringLiteral("devices") });
    QCOMPARE(table.exitCode, 0);
    // The whole table is compared, spacing included. A column is as wide as its longest cell plus
    // two spaces: the 16-character serial puts PLATFORM at offset 18. The locked device has no
    // model or name, and its line ends without trailing spaces.
    QCOMPARE(table.out,
        QByteArray("ID                PLATFORM  STATE         MODEL       NAME\n"
                   "emulator-5554     android   device        Pixel_7     Pixel 7\n"
                   "0123456789ABCDEF  android   unauthorized\n"
                   "00008101-000A     ios       device        iPhone13,2  Zeph iPhone\n"));
    const Run json = run({ QStringLiteral("devices"), QStringLiteral("--json") });
    QCOMPARE(json.exitCode, 0);
    const QJsonArray devices = QJsonDocument::fromJson(json.out).array();
    QCOMPARE(devices.size(), 3);
    // Android devices come first, in the server's order, then iOS: the locked phone is at 1 and
    // the iPhone at 2.
    QCOMPARE(devices[2].toObject().value("platform").toString(), QStringLiteral("ios"));
    QCOMPARE(devices[1].toObject().value("state").toString(), QStringLiteral("unauthorized"));
}

// With neither platform's tools installed, the command fails and names the package to install for
// each, not just the first it misses.
void TestDeviceCommands::devicesSaysWhatIsMissing()
{
    Environment environment;
    environment.hideSystemTools();
    const Run result = run({ QStringLiteral("devices") });
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("Debian package adb") && result.err.contains("libimobiledevice-utils"),
        result.err.constData());
}

void TestDeviceCommands::logStreamsJsonUntilTheDeviceGoes()
{
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    // With --json each entry takes one line, so 11 entries give 11 lines, although one message has
    // line breaks inside.
    const Run result = run({ QStringLiteral("log"), QStringLiteral("--json") }, unplugAfter(environment, 11));
    // Losing the device counts as a failure, even though every entry was written before.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("Pixel 7 (emulator-5554) went away"), result.err.constData());
    const QList<QJsonObject> lines = jsonLines(result.out);
    QCOMPARE(lines.size(), 11);
    // QJsonObject returns its keys sorted, so this checks which fields exist and not the order
    // they were written in.
    QCOMPARE(lines[4].keys(), QStringList({ "date", "level", "message", "pid", "process", "tag" }));
    QCOMPARE(lines[4].value("level").toString(), QStringLiteral("Error"));
    QCOMPARE(lines[4].value("tag").toString(), QStringLiteral("FirstApp"));
    QVERIFY(lines[4].value("message").toString().endsWith(QStringLiteral("Main.run(Main.java:7)")));
    // Bytes that are not valid UTF-8 are each replaced by U+FFFD, and the text around them is
    // kept.
    QCOMPARE(lines[9].value("message").toString(), QStringLiteral("bad bytes \uFFFD\uFFFD here"));
}

// messages lists what must come through, in order. Its size also tells the test when to unplug the
// device, so a row has to name every matching entry.
void TestDeviceCommands::logFilters_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("messages");
    // The letter E stands for the Error level. It lets through the entry about the fatal signal as
    // well as the plain error.
    QTest::newRow("errors, as the letter") << QStringList { "--level", "E" }
                                           << QStringList { "error: request failed\n\tat "
                                                            "com.example.first.Api.call(Api.java:42)\n\tat "
                                                            "com.example.first.Main.run(Main.java:7)",
                                                  "fatal: Fatal signal 6 (SIGABRT)" };
    // Repeated levels add up, in both the "--level X" and the "--level=X" form, while the process
    // narrows the result. The entry with the verbose text is shown at level Debug, so "debug"
    // selects it.
    QTest::newRow("two levels of one process") << QStringList { "--process", "system_server", "--level", "debug",
        "--level=warning" } << QStringList { "verbose scan of /data/app", "warning: slow operation" };
    QTest::newRow("search") << QStringList { "--search", "second" }
                            << QStringList { "Start proc 2001:com.example.second/u0a77 for activity "
                                             "{com.example.second/com.example.second.Main}",
                                   "hello from the second process" };
    // Both conditions must hold: the search for "second" above also finds an entry about this
    // process starting, which "hello" leaves out.
    QTest::newRow("process and search") << QStringList { "--process", "com.example.second", "--search", "hello" }
                                        << QStringList { "hello from the second process" };
}

void TestDeviceCommands::logFilters()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, messages);
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    // One JSON line per message, so the number of messages is the number of lines to wait for.
    const Run result = run(QStringList { "log", "--device", "emulator-5554", "--json" } + options,
        unplugAfter(environment, int(messages.size())));
    QCOMPARE(result.exitCode, 1);
    QStringList got;
    for (const QJsonObject& line : jsonLines(result.out)) {
        got.append(line.value("message").toString());
    }
    QCOMPARE(got, messages);
}

// Another device is connected, but the command must not fall back to it: it names the missing one
// and writes no log.
void TestDeviceCommands::logNamesADeviceThatIsNotConnected()
{
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    const Run result = run({ QStringLiteral("log"), QStringLiteral("--device"), QStringLiteral("R58M123") });
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, QByteArray("zeph-uploader: log: device R58M123 is not connected\n"));
    QVERIFY(result.out.isEmpty());
}

void TestDeviceCommands::logWaitsForTheDevice()
{
    Environment environment;
    // The server starts without devices, so the command has to keep listing them. Nothing may
    // reach standard output before the device is there.
    const Run result = run(
        { "log", "--device", "emulator-5554", "--wait" }, [&](QProcess& process, const QByteArray& out) {
            // Plugged in once the command has looked twice.
            QTRY_VERIFY_WITH_TIMEOUT(environment.server.requests().count(QStringLiteral("host:devices-l")) >= 2, 15000);
            QVERIFY(out.isEmpty());
            environment.server.setDevices({ AndroidFixture::pixel() });
            unplugAfter(environment, 13)(process, out);
        });
    // --wait covers only the time before the device first appears. Once it goes away again, the
    // command ends with 1 as it does without the option.
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out.count('\n'), 13); // 11 entries, one of them three lines long
    QVERIFY(result.out.startsWith("09:14:28 Pixel_7 system_server \xe2\x86\x92 <Debug> PackageManager: verbose"));
}

void TestDeviceCommands::logStopsOnSigterm()
{
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    const Run result = run({ QStringLiteral("log") }, [&](QProcess& process, const QByteArray& out) {
        QTRY_COMPARE_WITH_TIMEOUT(out.count('\n'), 13, 15000);
        // Proves that adb is connected before the signal, so that the zero at the end means it was
        // stopped.
        QCOMPARE(environment.server.openConnections(), 1);
        ::kill(pid_t(process.processId()), SIGTERM);
    });
    // SIGTERM is 15, so the code is 143. It is a normal exit: the program catches the signal and
    // returns the code itself, otherwise run() would report -1.
    QCOMPARE(result.exitCode, 128 + SIGTERM);
    QCOMPARE(result.err, QByteArray("zeph-uploader: log: stopped by SIGTERM\n"));
    QCOMPARE(result.out.count('\n'), 13);
    // adb went with the command.
    QTRY_COMPARE(environment.server.openConnections(), 0);
}

// The counterpart to the SIGTERM test: SIGKILL cannot be caught, so none of the program's own
// cleanup runs.
void TestDeviceCommands::adbEndsWithAKilledCommand()
{
    // Killed outright, the command cannot stop adb itself: adb ends with it all the same.
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    const Run result = run({ QStringLiteral("log") }, [&](QProcess& process, const QByteArray& out) {
        QTRY_COMPARE_WITH_TIMEOUT(out.count('\n'), 13, 15000);
        QCOMPARE(environment.server.openConnections(), 1);
        ::kill(pid_t(process.processId()), SIGKILL);
    });
    // Confirms that the process was ended by the signal and did not exit by itself.
    QCOMPARE(result.exitCode, -1);
    QTRY_COMPARE(environment.server.openConnections(), 0);
}

// said is the start of the message after the "zeph-uploader: log: " prefix.
void TestDeviceCommands::logRefusesBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("unknown level") << QStringList { "--level", "loud" } << QByteArray("unknown level \"loud\"");
    QTest::newRow("device twice") << QStringList { "--device", "a", "--device", "b" }
                                  << QByteArray("--device is given twice");
    QTest::newRow("no value") << QStringList { "--process" } << QByteArray("missing value after '--process'");
    QTest::newRow("unknown option") << QStringList { "--follow" } << QByteArray("unknown option --follow");
}

// Sets up no Environment, since the arguments are refused before a device matters. Exit code 2
// marks wrong usage, as opposed to 1 for a command that was understood but failed.
void TestDeviceCommands::logRefusesBadArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    const Run result = run(QStringList { "log" } + arguments);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.startsWith("zeph-uploader: log: " + said), result.err.constData());
    QVERIFY(result.err.endsWith("; see zeph-uploader log --help\n"));
}

// serials are the devices connected, each giving the answer pmSays; said is a part of what must
// appear on standard error, on success too.
void TestDeviceCommands::installs_data()
{
    QTest::addColumn<QList<QByteArray>>("serials");
    QTest::addColumn<QByteArray>("pmSays");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");
    using Serials = QList<QByteArray>;
    QTest::newRow("the one device") << Serials { "emulator-5554" } << QByteArray("Success\n") << QStringList {} << 0
                                    << QByteArray("installing app.apk on Pixel 7 (emulator-5554)");
    QTest::newRow("not enough space") << Serials { "emulator-5554" }
                                      << QByteArray("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n") << QStringList {}
                                      << 1 << QByteArray("the device has not enough space for the app\n");
    // With two devices and no --device the command refuses to pick one. It lists the serials so
    // that the user can.
    QTest::newRow("several devices") << Serials { "emulator-5554", "emulator-5556" } << QByteArray("Success\n")
                                     << QStringList {} << 1
                                     << QByteArray("2 Android devices are connected (emulator-5554, emulator-5556): "
                                                   "choose one with --device ID");
    QTest::newRow("chosen among several")
        << Serials { "emulator-5554", "emulator-5556" } << QByteArray("Success\n")
        << QStringList { "--device", "emulator-5556" } << 0 << QByteArray("on Pixel 7 (emulator-5556)");
    // pmSays stays empty here, as there is no device to give an answer.
    QTest::newRow("no device") << Serials {} << QByteArray() << QStringList {} << 1
                               << QByteArray("no Android device is connected");
}

void TestDeviceCommands::installs()
{
    QFETCH(QList<QByteArray>, serials);
    QFETCH(QByteArray, pmSays);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    Environment environment;
    QList<AdbTestServer::Device> devices;
    for (const QByteArray& serial : serials) {
        devices.append(AndroidFixture::pixel(serial));
        devices.last().pmInstall = pmSays;
    }
    environment.server.setDevices(devices);
    QTemporaryDir dir;
    const QString apk = dir.filePath(QStringLiteral("app.apk"));
    QCOMPARE(Fixtures::writeAPK(apk), QString());
    const Run result = run(QStringList { "install", apk } + options);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(said), result.err.constData());
    // Compares two truth values: the line on standard output must be there when the exit code is 0
    // and must be missing otherwise. Progress goes to standard error, which keeps the two apart.
    QCOMPARE(result.out.startsWith("installed app.apk on "), exitCode == 0);
    // The tool's own words follow a failure of the install itself.
    QCOMPARE(result.err.contains("  Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n"), pmSays.contains("STORAGE"));
}

void TestDeviceCommands::installStopsOnSigterm()
{
    Environment environment;
    AdbTestServer::Device pixel = AndroidFixture::pixel();
    // Without an answer from the package manager the install cannot finish before the signal
    // arrives.
    pixel.installHangs = true;
    environment.server.setDevices({ pixel });
    QTemporaryDir dir;
    const QString apk = dir.filePath(QStringLiteral("app.apk"));
    QCOMPARE(Fixtures::writeAPK(apk), QString());
    const Run result = run({ QStringLiteral("install"), apk }, [&](QProcess& process, const QByteArray&) {
        // Waits for the install request itself, so that the signal arrives after the package was
        // sent and while the device is still working.
        QTRY_VERIFY_WITH_TIMEOUT(
            environment.server.requests().contains(QStringLiteral("shell:pm 'install' '-r' '/data/local/tmp/app.apk'")),
            20000);
        ::kill(pid_t(process.processId()), SIGTERM);
    });
    QCOMPARE(result.exitCode, 128 + SIGTERM);
    // Only the end is compared, because progress messages come before it on standard error.
    QVERIFY2(result.err.endsWith("zeph-uploader: install: stopped by SIGTERM\n"), result.err.constData());
    QVERIFY(result.out.isEmpty());
    // adb was killed with the install: nothing is left talking to the device.
    QTRY_COMPARE(environment.server.openConnections(), 0);
}

// The class is declared in this .cpp file, so the moc output has to be included below for its
// slots to be found.
ZEPH_TEST_CORE_MAIN(TestDeviceCommands)
#include "tst_devicecommands.moc"
