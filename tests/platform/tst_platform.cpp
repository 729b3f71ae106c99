// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Resources.h"
#include "platform/SingleInstance.h"
#include "platform/WorkFolder.h"
#include "service/Configuration.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <sys/stat.h>

// Tests the platform classes and the configuration in one executable that also plays its own
// helper processes. A test that needs a second process starts this same program, or a copy of it,
// with a probe argument; main sees the argument, runs the small probe instead of the tests, and
// the test reads the exit code, standard output or standard error. The notification center, the
// configuration, the localization table and the environment belong to the whole process, so what a
// test changes there can reach the next one. Qt Test runs the slots in the order declared and
// feeds each one from the slot with the same name plus _data, if there is one.
class TestPlatform : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void observersRunInOrderUntilTheirContextDies();
    void observerRemovedWhilePostingIsNotCalled();

    void configurationOverrides_data();
    void configurationOverrides();
    void shippedConfigurationHasWellFormedSecrets();

    void workFolderIsPrivate();
    void workFolderRefusesLinksAndFiles_data();
    void workFolderRefusesLinksAndFiles();

    void resourcesByName();
    void copyOutsideTheBuildTreeUsesOnlyItsOwnResources_data();
    void copyOutsideTheBuildTreeUsesOnlyItsOwnResources();
    void missingKeyShowsTheKey();

    void secondStartAsksTheFirstToReopen();
    void oversizedRequestIsDropped();
    void stderrCarriesInfoOnlyWhenVerbose_data();
    void stderrCarriesInfoOnlyWhenVerbose();

private:
    // Creates the folders above the file as needed and replaces earlier contents. As in any
    // helper, QVERIFY leaves only this function, not the test that called it.
    static void writeFile(const QString& path, const QByteArray& contents)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }
};

void TestPlatform::observersRunInOrderUntilTheirContextDies()
{
    NotificationCenter* center = NotificationCenter::defaultCenter();
    QStringList calls;
    // On the heap so that it can be destroyed in the middle of the test while second lives on.
    auto first = std::make_unique<QObject>();
    QObject second;
    center->addObserver("TEST_ORDER", first.get(), [&] { calls << "first"; });
    center->addObserver("TEST_ORDER", &second, [&] { calls << "second"; });
    center->addObserver("TEST_OTHER", &second, [&] { calls << "other"; });
    center->post("TEST_ORDER");
    QCOMPARE(calls, QStringList({ "first", "second" }));

    // Destroying the context object is all it takes to end its observation; removeObserver is not
    // called for first.
    first.reset();
    calls.clear();
    center->post("TEST_ORDER");
    QCOMPARE(calls, QStringList({ "second" }));
    QCOMPARE(center->observerCount("TEST_ORDER"), 1);
    // Drops second under every name it was added for. The list is not cleared afterwards, so the
    // single "second" from before proves that neither post reached it.
    center->removeObserver(&second);
    center->post("TEST_ORDER");
    center->post("TEST_OTHER");
    QCOMPARE(calls, QStringList({ "second" }));
}

void TestPlatform::observerRemovedWhilePostingIsNotCalled()
{
    NotificationCenter* center = NotificationCenter::defaultCenter();
    int laterCalls = 0;
    auto* later = new QObject;
    QObject remover;
    // Added first and therefore run first: it destroys the context of the next observer while post
    // is still going through them. The post has to notice that and skip the entry.
    center->addObserver("TEST_REMOVE", &remover, [&] { delete later; });
    center->addObserver("TEST_REMOVE", later, [&] { ++laterCalls; });
    center->post("TEST_REMOVE");
    QCOMPARE(laterCalls, 0);
    // The callback must not stay behind in the shared center: another post of this name would
    // delete the same object again.
    center->removeObserver(&remover);
}

void TestPlatform::configurationOverrides_data()
{
    // An empty userFile means that no file is written, and an empty variable that the variable is
    // unset; neither stands for an empty setting.
    QTest::addColumn<QByteArray>("userFile");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("expectedHost");

    QTest::newRow("shipped file") << QByteArray() << QByteArray() << QString("zeph.example");
    QTest::newRow("user file") << QByteArray("service_host = user.example\n") << QByteArray()
                               << QString("user.example");
    // Both sources are set, with different hosts, so the result shows which of them wins.
    QTest::newRow("variable beats user file")
        << QByteArray("service_host = user.example\n") << QByteArray("127.0.0.1:8443") << QString("127.0.0.1:8443");
}

void TestPlatform::configurationOverrides()
{
    QFETCH(QByteArray, userFile);
    QFETCH(QByteArray, variable);
    QFETCH(QString, expectedHost);

    qunsetenv("ZEPH_UPLOAD_HOST");
    // Also done at the end, but a failed QCOMPARE returns early and would leave the file for the
    // next row.
    QFile::remove(Configuration::userFile());
    if (!userFile.isEmpty()) {
        writeFile(Configuration::userFile(), userFile);
    }
    if (variable.isEmpty()) {
        qunsetenv("ZEPH_SERVICE_HOST");
    } else {
        qputenv("ZEPH_SERVICE_HOST", variable);
    }
    // The configuration is held in one shared instance, so the new file and variable count only
    // after this reload.
    Configuration::reload();
    QCOMPARE(Configuration::instance().serviceHost, expectedHost);
    QCOMPARE(Configuration::instance().pageUrl("help"), QString("https://%1/help").arg(expectedHost));
    // Settings not overridden keep the shipped value.
    QCOMPARE(Configuration::instance().uploadHost, QString("upload.zeph.example"));

    QFile::remove(Configuration::userFile());
    ZephTest::useUnreachableService();
}

void TestPlatform::shippedConfigurationHasWellFormedSecrets()
{
    const Configuration& config = Configuration::instance();
    // Only the form of the values is checked, so they need not be repeated here: 32 lowercase hex
    // digits, then two fixed lengths.
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(config.defaultApiKey).hasMatch());
    QCOMPARE(config.storeKey.size(), 32);
    QCOMPARE(config.signatureSalt.size(), 19);
    // The home folder must already be filled in when the configuration is handed out, as file
    // functions do not expand a tilde.
    QVERIFY(!config.archiveFolder.startsWith('~'));
    QVERIFY(config.archiveFolder.endsWith("Library/Developer/Xcode/Archives"));
}

void TestPlatform::workFolderIsPrivate()
{
    QTemporaryDir root;
    // The parent does not exist either, so ensure has to create the whole path.
    const QString path = root.filePath("nested/work");
    QString error;
    QVERIFY2(WorkFolder::ensure(path, &error), qPrintable(error));
    struct stat st = {};
    // lstat looks at the path itself, so a link put in place of the folder would not pass for its
    // target.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: full access for the owner,
    // none for group and others.
    QCOMPARE(st.st_mode & 0777, 0700u);
    // A folder left open by someone is closed again.
    QVERIFY(QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    // The folder now has mode 0705. An existing folder must be tightened to 0700, not just
    // accepted because it is there.
    QVERIFY(WorkFolder::ensure(path, &error));
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QVERIFY(WorkFolder::defaultPath().startsWith(QDir::tempPath()));
}

void TestPlatform::workFolderRefusesLinksAndFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link to a folder") << "link";
    QTest::newRow("plain file") << "file";
    QTest::newRow("empty path") << "empty";
}

void TestPlatform::workFolderRefusesLinksAndFiles()
{
    QFETCH(QString, kind);
    QTemporaryDir root;
    QString path = root.filePath("work");
    if (kind == "link") {
        // The link's target is a real folder, so a check that follows links would find nothing
        // wrong with it.
        QVERIFY(QDir().mkpath(root.filePath("elsewhere")));
        QVERIFY(QFile::link(root.filePath("elsewhere"), path));
    } else if (kind == "file") {
        writeFile(path, "x");
    } else {
        path.clear();
    }
    QString error;
    QVERIFY(!WorkFolder::ensure(path, &error));
    // A refusal has to come with a reason for the caller to show, in all three cases.
    QVERIFY(!error.isEmpty());
}

void TestPlatform::resourcesByName()
{
    // A name without an extension gets .png added; the DefaultIcon.png lookup below shows that a
    // full file name works as well.
    QVERIFY(Resources::imagePath("icon_mac").endsWith("icon_mac.png"));
    QVERIFY(QFile::exists(Resources::imagePath("icon_mac_highlight")));
    QVERIFY(QFile::exists(Resources::imagePath("DefaultIcon.png")));
    QVERIFY(QFile::exists(Resources::path("zeph.conf")));
    // An unknown name gives an empty string and not a path to a file that is missing, so callers
    // can test for that.
    QVERIFY(Resources::path("no-such-resource").isEmpty());
    // Tools come from the resources first, then from PATH.
    QVERIFY(!Resources::toolPath("sh").isEmpty());
    QVERIFY(Resources::toolPath("no-such-tool-zeph").isEmpty());
}

void TestPlatform::copyOutsideTheBuildTreeUsesOnlyItsOwnResources_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // relative to the copy's root; "" for none

    QTest::newRow("resource beside it") << "zeph.conf"
                                        << "share/zeph-uploader/zeph.conf";
    QTest::newRow("tool beside it") << "deviceconsole"
                                    << "libexec/zeph-uploader/deviceconsole";
    // The build tree has these; an installed or unpacked copy must not take them from there.
    QTest::newRow("only in the build tree") << "build.plist"
                                            << "";
    QTest::newRow("translation only in the build tree") << "translations/zeph_zh_Hans.qm"
                                                        << "";
}

// Installed or unpacked, the program is a copy outside the build tree, in ROOT/bin.
void TestPlatform::copyOutsideTheBuildTreeUsesOnlyItsOwnResources()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Without this the rows that expect nothing would pass even if the name were simply misspelt.
    QVERIFY(!Resources::path(name).isEmpty()); // the build tree has every one of them

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    QVERIFY(dir.mkpath("bin") && dir.mkpath("share/zeph-uploader") && dir.mkpath("libexec/zeph-uploader"));
    const QString copy = dir.filePath("bin/tst_platform");
    // The copy is the test program itself, so it understands the probe argument and looks for
    // resources from its new place.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner));
    // Empty files are enough, since the probe prints where a resource is and does not read it.
    QFile conf(dir.filePath("share/zeph-uploader/zeph.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.close();
    QFile tool(dir.filePath("libexec/zeph-uploader/deviceconsole"));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.close();
    QVERIFY(tool.setPermissions(tool.permissions() | QFile::ExeOwner));

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The copy starts without this variable, so a value set for the test run does not reach it.
    env.remove("ZEPH_RESOURCE_DIR");
    probe.setProcessEnvironment(env);
    probe.start(copy, { "--resource-probe", name });
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    const QString found = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    // The probe's path is compared in canonical form, as the temporary folder may itself be
    // reached through a link. An empty expectation needs its own branch: filePath("") would name
    // the root folder instead of nothing.
    QCOMPARE(found, expected.isEmpty() ? QString() : QFileInfo(dir.filePath(expected)).canonicalFilePath());
}

void TestPlatform::missingKeyShowsTheKey()
{
    // The request differs from the table's name in case and separator; install matches them and
    // returns the name of the table that L then reads.
    QCOMPARE(Localization::install({ "zh-hans" }), QString("zh_Hans"));
    QCOMPARE(L("AppTitle"), QStringLiteral("Zeph 上传助手"));
    // A missing text stays visible as its key instead of leaving a blank in the window.
    QCOMPARE(L("NoSuchKeyInTheTable"), QString("NoSuchKeyInTheTable"));
    // A language without a table falls back to the development language, Simplified Chinese.
    QCOMPARE(Localization::install({ "fr-FR" }), QString("zh_Hans"));
    QCOMPARE(L("Cancel"), QStringLiteral("取消"));
}

void TestPlatform::secondStartAsksTheFirstToReopen()
{
    // The process id keeps test runs that go on at the same time from finding each other's
    // instance.
    const QString name = QStringLiteral("zeph-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    QVERIFY(first.start());
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

    // The second start runs in its own process, as a second launch of the program would.
    QProcess second;
    second.setProgram(QCoreApplication::applicationFilePath());
    second.setArguments({ "--single-instance-probe", name });
    second.start();
    // This wait comes first because it runs the event loop in which the first instance answers;
    // waitForFinished does not run it.
    QVERIFY(reopened.wait(10000));
    QVERIFY(second.waitForFinished(10000));
    // The probe returns 3 when start reports that another instance is running, and 0 if it became
    // the first itself.
    QCOMPARE(second.exitCode(), 3);
}

void TestPlatform::oversizedRequestIsDropped()
{
    const QString name = QStringLiteral("zeph-test-big-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    QVERIFY(first.start());
    QSignalSpy opened(&first, &SingleInstance::openRequested);
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
    // Talks to the socket directly, as the class would not send such a request. The path must be
    // the one SingleInstance listens on: the runtime folder, or the temporary folder if there is
    // none.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QLocalSocket peer;
    peer.connectToServer(QDir(runtime.isEmpty() ? QDir::tempPath() : runtime).filePath(name + ".socket"));
    QVERIFY(peer.waitForConnected(5000));
    // A line longer than any request, then a request that would count: neither is taken.
    peer.write("open /" + QByteArray(SingleInstance::kMaxRequest + 10, 'a') + "\nopen /b.ipa\nreopen\n");
    // The first line has 6 bytes for "open /" and kMaxRequest + 10 more, so it is 16 over the
    // limit. The first instance must hang up on it, and the two valid lines behind it are lost
    // with the connection.
    QTRY_VERIFY(peer.state() == QLocalSocket::UnconnectedState);
    QVERIFY(opened.isEmpty());
    QVERIFY(reopened.isEmpty());
}

void TestPlatform::stderrCarriesInfoOnlyWhenVerbose_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("info");
    // The info column stands for the info and the debug line alike; the warning is expected in
    // every row.
    QTest::newRow("default") << false << "" << false;
    QTest::newRow("--verbose") << true << "" << true;
    // The rule names only debug messages and the probe is told to be quiet, yet info lines are
    // expected as well.
    QTest::newRow("QT_LOGGING_RULES") << false << "zeph.*.debug=true" << true;
}

void TestPlatform::stderrCarriesInfoOnlyWhenVerbose()
{
    QFETCH(bool, verbose);
    QFETCH(QString, rules);
    QFETCH(bool, info);
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LOGGING_RULES", rules);
    if (rules.isEmpty()) {
        // Takes the entry out altogether, so the probe sees no variable instead of an empty one,
        // and a value from the surrounding environment does not get through either.
        environment.remove("QT_LOGGING_RULES");
    }
    probe.setProcessEnvironment(environment);
    probe.start(QCoreApplication::applicationFilePath(), { "--log-probe", verbose ? "verbose" : "quiet" });
    QVERIFY(probe.waitForFinished(10000));
    const QByteArray err = probe.readAllStandardError();
    // The word before the text is added by the program's own handler, which shows that it was
    // installed.
    QVERIFY2(err.contains("warning: a warning line"), err.constData());
    QCOMPARE(err.contains("an info line"), info);
    QCOMPARE(err.contains("a debug line"), info);
}

// Started by the test above: the program's log handler, as the window installs it.
static int logProbeMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Any word other than "verbose" counts as quiet.
    Log::install(qstrcmp(argv[2], "verbose") == 0);
    qCInfo(lcApp) << "an info line";
    qCDebug(lcApp) << "a debug line";
    qCWarning(lcApp) << "a warning line";
    return 0;
}

// Started by the test above: a second program that finds the first one running.
static int probeMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SingleInstance instance(QString::fromLocal8Bit(argv[2]));
    // A code of its own for "already running", so the test can tell it from success and from an
    // ordinary failure with 1.
    return instance.start() ? 0 : 3;
}

// Started by the test of a copy: where that copy finds a resource.
static int resourceProbeMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A resource that is not found gives an empty line, which the test trims to an empty string.
    QTextStream(stdout) << Resources::path(QString::fromLocal8Bit(argv[2])) << '\n';
    return 0;
}

int main(int argc, char** argv)
{
    // The count is checked first, so that each probe can rely on argv[2].
    if (argc == 3 && qstrcmp(argv[1], "--single-instance-probe") == 0) {
        return probeMain(argc, argv);
    }
    if (argc == 3 && qstrcmp(argv[1], "--log-probe") == 0) {
        return logProbeMain(argc, argv);
    }
    if (argc == 3 && qstrcmp(argv[1], "--resource-probe") == 0) {
        return resourceProbeMain(argc, argv);
    }
    // The probes have left by now: they run in the environment their test hands them and not in
    // one prepared afresh.
    ZephTest::prepareEnvironment();
    QCoreApplication app(argc, argv);
    ZephTest::setUpApplication();
    TestPlatform tc;
    // Passing the arguments on lets single tests be chosen on the command line.
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_platform.moc"
