// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "packages/APKReader.h"
#include "packages/BadgingParser.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <sys/types.h>

namespace {
/** The state letter of process @p pid from /proc (R, S, Z, ...); 0 when there is no such process. */
char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may itself hold blanks or ")", so the last ")" is
    // the one to count from. In "42 (a) b) Z 1" the state is two characters after it: Z.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() ? line.at(close + 2) : 0;
}

// The shared sample carries decoys next to the wanted values: platformBuildVersionName, a label
// for one language ahead of the plain one, an icon for one density, and an activity line with an
// empty label and icon. The tests below edit copies of it.
const QString kBadging
    = QStringLiteral("package: name='com.example.app' versionCode='12' versionName='1.2' platformBuildVersionName='9'\n"
                     "sdkVersion:'21'\n"
                     "application-label-zh-CN:'Other'\n"
                     "application-label:'Example'\n"
                     "application-icon-160:'res/drawable-mdpi/icon.png'\n"
                     "application: label='Example' icon='res/a.png'\n"
                     "launchable-activity: name='com.example.app.Main'  label='' icon=''\n");

/** Environment variables set for one test and put back afterwards. */
class ScopedEnvironment
{
public:
    void set(const char* name, const QByteArray& value)
    {
        // Only the first set of a name saves the old value. Saving again on a second call would
        // record the test's own value and restore that. An unset variable is kept as nullopt, so
        // it is unset again and not left empty.
        if (!m_saved.contains(name)) {
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        }
        qputenv(name, value);
    }
    // Restoring in the destructor also covers a QVERIFY that fails and returns from the test
    // early.
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value()) {
                qputenv(it.key().constData(), *it.value());
            } else {
                qunsetenv(it.key().constData());
            }
        }
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};
} // namespace

// Qt Test runs each private slot as a test, except init, which it calls before every test and
// every data row, and the slots ending in _data, which supply the rows for the slot of the same
// name. The parser is tested on fixed text, the reader with fake aapt scripts and once with the
// real tool.
class TestAPKReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void patterns_data();
    void patterns();
    void parseBadgingInfo();
    void missingValues_data();
    void missingValues();
    void iconOutsideTheWorkFolderNamesNothing();

    void realPackageWithBlanksInItsPath();
    void readBadgingHandsTheWholeOutputOver();
    void pathReachesTheToolAsOneArgument();
    void badToolsAreReported_data();
    void badToolsAreReported();
    void labelsReadAsAaptWritesThem_data();
    void labelsReadAsAaptWritesThem();
    void duplicateEntriesAreRefused_data();
    void duplicateEntriesAreRefused();
    void aaptEndsWithTheProgram();

private:
    // The folder handed to the code under test as the place for the extracted icon; init creates
    // it empty.
    QString work() const { return m_sandbox->filePath("work"); }
    /** Puts a fake "aapt" script among the resources; PATH keeps only the shell's folder. */
    void fakeTool(ScopedEnvironment& env, const QByteArray& script, bool executable = true);

    std::unique_ptr<QTemporaryDir> m_sandbox;
};

void TestAPKReader::init()
{
    // A fresh folder for every row; assigning it deletes the previous one with its contents, so no
    // fake tool or icon carries over.
    m_sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(work()));
}

void TestAPKReader::fakeTool(ScopedEnvironment& env, const QByteArray& script, bool executable)
{
    const QString resources = m_sandbox->filePath("resources");
    QVERIFY(QDir().mkpath(resources));
    QFile tool(resources + "/aapt");
    QVERIFY(tool.open(QIODevice::WriteOnly));
    // The script sets its own PATH because the one it inherits, set below, leads nowhere. Without
    // that line, commands such as sleep, head and tr would not be found.
    tool.write("#!/bin/sh\nPATH=/usr/bin:/bin\n" + script);
    // Closing flushes the buffered text, so the script is complete on disk before anything runs
    // it.
    tool.close();
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Without this bit the file exists but cannot be run, which is how the "missing" row of
    // badToolsAreReported gets its case.
    if (executable) {
        permissions |= QFileDevice::ExeOwner;
    }
    QVERIFY(tool.setPermissions(permissions));
    env.set("ZEPH_RESOURCE_DIR", QFile::encodeName(resources));
    // This folder is never created, so a lookup through PATH cannot find a real aapt on the
    // machine and hide a failure to use the resource folder.
    env.set("PATH", QFile::encodeName(m_sandbox->filePath("empty-path")));
}

void TestAPKReader::patterns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    const QString package = BadgingParser::packageNamePattern;
    const QString name = BadgingParser::versionNamePattern;
    const QString code = BadgingParser::versionCodePattern;
    const QString label = BadgingParser::labelPattern;
    const QString icon = BadgingParser::iconPattern;
    QTest::newRow("package name") << kBadging << package << "com.example.app";
    QTest::newRow("version code") << kBadging << code << "12";
    QTest::newRow("version name not platformBuildVersionName") << kBadging << name << "1.2";
    // Here the decoy comes before the real key, the other way round from kBadging. The two names
    // differ in the case of the V, so a search that ignored case could take the 9.
    QTest::newRow("case-sensitive version name")
        << "package: name='p' platformBuildVersionName='9' versionName='1.2'" << name << "1.2";
    // The zh-CN line comes first in the sample, so a pattern that accepted any key starting with
    // application-label would return "Other".
    QTest::newRow("label after a longer key") << kBadging << label << "Example";
    QTest::newRow("icon of the application line") << kBadging << icon << "res/a.png";
    QTest::newRow("greedy icon takes the line's last icon")
        << "application: icon='first.png' label='x' icon='last.png'\n"
        << icon << "last.png";
    QTest::newRow("package name on the first line that has one")
        << "packages:\npackage: versionCode='1' name='com.second'" << package << "com.second";
    // A null string expects no match at all, while the empty one in the next row expects a match
    // whose value is empty.
    QTest::newRow("no label") << "package: name='p'\n" << label << QString();
    QTest::newRow("empty label") << "application-label:''\n" << label << "";
    QTest::newRow("no match across lines") << "package:\nname='x'" << package << QString();
}

void TestAPKReader::patterns()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    const QString value = BadgingParser::getAPKPropertyWithInfo(text, pattern);
    QCOMPARE(value, expected);
    // QCOMPARE treats a null and an empty QString as equal, so the difference between "no label"
    // and "empty label" needs a check of its own.
    QCOMPARE(value.isNull(), expected.isNull());
}

void TestAPKReader::parseBadgingInfo()
{
    const QString apk = m_sandbox->filePath("app.apk");
    QFile file(apk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 1048576 bytes are exactly 1024 * 1024, hence the "1.00MB" below. The file is no real
    // package: the identity comes from the text, and only size and time come from the disk.
    file.write(QByteArray(1048576, 'x'));
    // setFileTime needs the file open, so it runs before close. The one-digit day, hour and minute
    // show that the date is padded with zeros.
    QVERIFY(file.setFileTime(QDateTime(QDate(2023, 11, 2), QTime(8, 5)), QFileDevice::FileModificationTime));
    file.close();

    const PackageInspection result = BadgingParser::parseBadgingInfo(kBadging, apk, work());
    QVERIFY2(result.ok(), qPrintable(result.error));
    const QVariantMap expected { { "packageName", "com.example.app" }, { "appVersion", "1.2" }, { "appBuild", "12" },
        { "appName", "Example" }, { "iconPath", work() + "/res/a.png" }, { "fileSize", "1.00MB" },
        { "createdDate", "2023-11-02 08:05" } };
    // Comparing the whole map also fails on a key that should not be there.
    QCOMPARE(result.appInfo, expected);
}

void TestAPKReader::missingValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("existingFile");
    QTest::addColumn<QString>("absent"); // the key left out; "" when the result is an error
    // Each row renames or removes one key in a copy of the sample. Without a package name there is
    // no identity, so this row and the next expect an error and not a map with a gap.
    QTest::newRow("no package line") << QString(kBadging).replace("package: name=", "pkg: id=") << true << "";
    QTest::newRow("file gone") << kBadging << false << "";
    // Real packages without a label: the user names the app in the form.
    QTest::newRow("no label") << QString(kBadging).replace("application-label:", "application-label-x:") << true
                              << "appName";
    // The replacement is case-sensitive and leaves platformBuildVersionName in place, so the row
    // also shows that its 9 does not fill in for the missing version.
    QTest::newRow("no version name") << QString(kBadging).replace("versionName", "vName") << true << "appVersion";
    QTest::newRow("no version code") << QString(kBadging).replace("versionCode", "vCode") << true << "appBuild";
    // The density icon and the activity's empty icon remain in the text, and neither may stand in
    // for the application's icon.
    QTest::newRow("no icon") << QString(kBadging).replace("icon='res/a.png'", "") << true << "iconPath";
}

void TestAPKReader::missingValues()
{
    QFETCH(QString, text);
    QFETCH(bool, existingFile);
    QFETCH(QString, absent);
    const QString apk = m_sandbox->filePath("app.apk");
    if (existingFile) {
        QFile file(apk);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const PackageInspection result = BadgingParser::parseBadgingInfo(text, apk, work());
    if (absent.isEmpty()) {
        QVERIFY(!result.ok());
        QVERIFY(result.appInfo.isEmpty());
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.error));
    // QVariantMap returns its keys sorted, so this list has to stay in alphabetical order for the
    // comparison to hold.
    QStringList keys { "appBuild", "appName", "appVersion", "createdDate", "fileSize", "iconPath", "packageName" };
    keys.removeOne(absent);
    QCOMPARE(result.appInfo.keys(), keys);
    QCOMPARE(result.appInfo.value("packageName").toString(), QStringLiteral("com.example.app"));
}

void TestAPKReader::iconOutsideTheWorkFolderNamesNothing()
{
    const QString apk = m_sandbox->filePath("app.apk");
    QFile file(apk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Joined to the work folder, this name would climb out of it. The package is still accepted,
    // only without an icon.
    const QString text = QString(kBadging).replace("icon='res/a.png'", "icon='../../../etc/passwd'");
    const PackageInspection result = BadgingParser::parseBadgingInfo(text, apk, work());
    QVERIFY2(result.ok(), qPrintable(result.error));
    // An absent key and an empty value both pass here, as either reads as an empty string.
    QCOMPARE(result.appInfo.value("iconPath").toString(), QString(""));
}

void TestAPKReader::realPackageWithBlanksInItsPath()
{
    // The blanks in the folder and file name would split the path if it went through a shell or a
    // joined command line.
    QVERIFY(QDir().mkpath(m_sandbox->filePath("my builds")));
    const QString apk = m_sandbox->filePath("my builds/Example App 1.2.apk");
    Fixtures::Apk package;
    package.label = QStringLiteral("示例 App");
    package.versionCode = "34";
    package.versionName = "3.4.0";
    const QString failure = Fixtures::writeAPK(apk, package);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const PackageInspection result = APKReader::inspect(apk, work());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.appInfo.value("packageName").toString(), package.package);
    QCOMPARE(result.appInfo.value("appName").toString(), package.label);
    QCOMPARE(result.appInfo.value("appBuild").toString(), package.versionCode);
    QCOMPARE(result.appInfo.value("appVersion").toString(), package.versionName);
    const QString icon = result.appInfo.value("iconPath").toString();
    QVERIFY2(icon.startsWith(work() + "/res/"), qPrintable(icon));
    // The icon is the one entry read out of the package and written.
    QCOMPARE(result.iconEntry, icon.mid(work().size() + 1));
    QFile written(icon);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.read(8).startsWith("\x89PNG"));
    QStringList tree; // the icon and its folders, nothing else
    // Collects the parent folders from the outermost inwards. For "res/drawable/icon.png" the
    // slashes at 3 and 12 give "res" and "res/drawable"; then indexOf returns -1 and the loop
    // ends. This is also the sorted order that listTree returns.
    for (qsizetype slash = 0; (slash = result.iconEntry.indexOf('/', slash + 1)) > 0;) {
        tree << result.iconEntry.left(slash);
    }
    QCOMPARE(Fixtures::listTree(work()), tree << result.iconEntry);
    // The size of the built package depends on aapt, so the expected text is computed from the
    // file and not written out.
    QCOMPARE(result.appInfo.value("fileSize").toString(), PackageRecord::fileSize(quint64(QFileInfo(apk).size())));
}

void TestAPKReader::readBadgingHandsTheWholeOutputOver()
{
    ScopedEnvironment env;
    // Output in several writes with a pause, longer than a pipe buffer.
    fakeTool(env,
        "printf \"package: name='com.slow' versionCode='1' \"\nsleep 0.2\n"
        "head -c 200000 /dev/zero | tr '\\0' 'x'\nprintf \"\\nversionName='9'\\n\"\n");
    QString error;
    // The fake tool ignores its arguments, so the file need not exist.
    const QString text = APKReader::readBadgingNow("/nonexistent.apk", &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(text.startsWith("package: name='com.slow'"));
    QVERIFY(text.endsWith("versionName='9'\n"));
    // Nothing else the script prints contains an x, so the count shows that no part of the long
    // middle was lost or doubled.
    QCOMPARE(text.count('x'), 200000);
}

void TestAPKReader::pathReachesTheToolAsOneArgument()
{
    ScopedEnvironment env;
    // The script reports what it received: the number of arguments as the package name, the first
    // two as the version code and the third as the version name.
    fakeTool(env, "printf \"package: name='n%s' versionCode='%s' versionName='%s'\\n\" \"$#\" \"$1-$2\" \"$3\"\n");
    // Holds double blanks, an apostrophe, a variable, a semicolon and a wildcard, each of which a
    // shell would change or act on if the path were not passed as a single argument.
    const QString path = m_sandbox->filePath("a b  c's $HOME; *.apk");
    QString error;
    const QString text = APKReader::readBadgingNow(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(BadgingParser::getAPKPropertyWithInfo(text, BadgingParser::packageNamePattern), QStringLiteral("n3"));
    QCOMPARE(
        BadgingParser::getAPKPropertyWithInfo(text, BadgingParser::versionCodePattern), QStringLiteral("dump-badging"));
    // The raw text is searched because the path has an apostrophe of its own, the same character
    // that closes the value.
    QVERIFY2(text.contains("versionName='" + path + "'"), qPrintable(text));
}

void TestAPKReader::badToolsAreReported_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("timeoutMs");
    const int normal = APKReader::kBadgingTimeoutMs;
    QTest::newRow("missing") << QByteArray() << false << APKReader::toolMissingMessage() << normal;
    QTest::newRow("empty output") << QByteArray("exit 0\n") << true << "printed nothing" << normal;
    QTest::newRow("only a line feed") << QByteArray("echo\n") << true << "printed nothing" << normal;
    // The shell's printf turns the octal escapes into the bytes FF and FE, which never occur in
    // UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("printf \"package: name='\\377\\376'\\n\"\n") << true << "not UTF-8"
                               << normal;
    QTest::newRow("error on stderr only") << QByteArray("echo 'ERROR: dump failed' >&2\nexit 1\n") << true
                                          << "exit status 1: ERROR: dump failed" << normal;
    // A badging was printed, then the tool failed: half a badging is no identity.
    QTest::newRow("fails after printing")
        << QByteArray("printf \"package: name='com.half'\\n\"\nexit 3\n") << true << "exit status 3" << normal;
    // $$ is the script's own process id, so the tool dies by SIGKILL after printing a usable line.
    QTest::newRow("killed half way") << QByteArray("printf \"package: name='com.half'\\n\"\nkill -9 $$\n") << true
                                     << "ended by a signal" << normal;
    // exec puts yes in the place of the shell under the same process id, so stopping the started
    // process stops the flood too.
    QTest::newRow("prints without end") << QByteArray("printf \"package: name='com.flood'\\n\"\nexec yes\n") << true
                                        << "printed more than 8 MiB" << normal;
    // The package line arrives at once and the sleep far outlasts the limit of 1000 ms, so the row
    // ends by the time limit with output already in hand.
    QTest::newRow("hangs") << QByteArray("printf \"package: name='com.slow'\\n\"\nexec sleep 60\n") << true
                           << "did not finish within 1 s" << 1000;
}

void TestAPKReader::badToolsAreReported()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, executable);
    QFETCH(QString, reason);
    QFETCH(int, timeoutMs);
    ScopedEnvironment env;
    fakeTool(env, script, executable);
    QString error;
    const QString text = APKReader::readBadgingNow("/nonexistent.apk", &error, timeoutMs);
    // Several rows print a valid package line before they fail; none of it may come back as text.
    QVERIFY(text.isEmpty());
    QVERIFY2(error.contains(reason), qPrintable(error));
    if (timeoutMs != APKReader::kBadgingTimeoutMs) {
        return; // the inspection's own time limit is the long one
    }

    const QString apk = m_sandbox->filePath("app.apk");
    // The zip can be read and holds a manifest entry, which leaves the tool as the reason for the
    // inspection to fail.
    QVERIFY(Fixtures::writeZip(apk, { Fixtures::file("AndroidManifest.xml", "binary") }));
    const PackageInspection result = APKReader::inspect(apk, work());
    QVERIFY(!result.ok());
    QVERIFY(result.appInfo.isEmpty());
}

void TestAPKReader::labelsReadAsAaptWritesThem_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("label");
    // aapt leaves ' as it is and writes \" and \\ for " and \.
    QTest::newRow("apostrophe") << "application-label:'Let's Go'"
                                << "Let's Go";
    // The last apostrophe closes the value and the one before it belongs to the label, so reading
    // has to go on to the end of the line and not stop at the first apostrophe.
    QTest::newRow("apostrophe at the end") << "application-label:'Rock 'n' Roll''"
                                           << "Rock 'n' Roll'";
    QTest::newRow("quotes") << R"(application-label:'Zeph \"Q\"')"
                            << R"(Zeph "Q")";
    // Read from left to right in pairs: the first two backslashes give one, and the later run of
    // three with a quote gives a backslash and a quote. Replacing the quotes and the backslashes
    // in separate passes could pair them wrongly.
    QTest::newRow("backslashes") << R"(application-label:'C:\\Temp \\\" x')"
                                 << R"(C:\Temp \" x)";
    // A backslash before any other character is kept, so \n stays two characters and does not
    // become a line feed.
    QTest::newRow("other escapes stay") << R"(application-label:'a\nb \t')"
                                        << R"(a\nb \t)";
    QTest::newRow("plain") << "application-label:'Example'"
                           << "Example";
}

void TestAPKReader::labelsReadAsAaptWritesThem()
{
    QFETCH(QString, line);
    QFETCH(QString, label);
    // The line under test is followed by a label for another language and by the application
    // line's own label, so a match that ran on or picked the wrong key would show.
    const QString text = "package: name='com.example.app' versionCode='1' versionName='1.0'\n" + line
        + "\napplication-label-de:'Anders'\napplication: label='x' icon='res/a.png'\n";
    const QString apk = m_sandbox->filePath("label.apk");
    QVERIFY(Fixtures::writeZip(apk, { Fixtures::file("AndroidManifest.xml", "binary") }));
    const PackageInspection result = BadgingParser::parseBadgingInfo(text, apk, work());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.appInfo.value("appName").toString(), label);
}

void TestAPKReader::duplicateEntriesAreRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    // Each name repeats one of the two entries that the test always writes, which makes exactly
    // two of it.
    QTest::newRow("two manifests") << QByteArray("AndroidManifest.xml");
    QTest::newRow("two icons") << QByteArray("res/drawable/icon.png");
}

void TestAPKReader::duplicateEntriesAreRefused()
{
    QFETCH(QByteArray, name);
    // aapt names the icon; the package holds two entries of a name the identity comes from.
    ScopedEnvironment env;
    fakeTool(env,
        "printf \"package: name='com.example.app' versionCode='1' versionName='1.0'\\n"
        "application: label='Example' icon='res/drawable/icon.png'\\n\"\n");
    const QString apk = m_sandbox->filePath("twice.apk");
    // writeZip does not look for repeated names, so both entries end up in the central directory.
    // Their contents differ, so which one is read would matter.
    QVERIFY(Fixtures::writeZip(apk,
        { Fixtures::file("AndroidManifest.xml", "binary"),
            Fixtures::file("res/drawable/icon.png", Fixtures::pngBytes()), Fixtures::file(name, "the other one") }));
    const PackageInspection result = APKReader::inspect(apk, work());
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains("2 entries named " + QString::fromUtf8(name)), qPrintable(result.error));
    // The refusal has to come before anything is extracted; this holds for the manifest row too,
    // where the icon itself is not in doubt.
    QVERIFY(!QFileInfo::exists(work() + "/res/drawable/icon.png"));
}

void TestAPKReader::aaptEndsWithTheProgram()
{
    // The command is ended by SIGTERM while aapt runs: aapt goes with it.
    ScopedEnvironment env;
    const QString pidFile = m_sandbox->filePath("aapt.pid");
    // The shell writes its process id and then becomes sleep through exec, which keeps that id.
    // The number in the file therefore belongs to the process that has to end.
    fakeTool(env, "echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 60\n");
    const QString apk = m_sandbox->filePath("app.apk");
    QVERIFY(Fixtures::writeZip(apk, { Fixtures::file("AndroidManifest.xml", "binary") }));
    QProcess program;
    // The program inherits the environment changed by fakeTool, and so runs the fake aapt.
    program.start(ZephTest::binaryPath("zeph-uploader"), { "inspect", apk });
    QVERIFY(program.waitForStarted());
    // Waits for content and not just for the file, because the shell creates the file before echo
    // writes to it. A file that does not exist yet counts as size 0.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(pidFile).size() > 0, 10000);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t aapt = pid_t(file.readAll().trimmed().toInt());
    // Has to come before the kill calls: an unreadable number gives 0, and kill with 0 addresses
    // the test's own process group.
    QVERIFY(aapt > 0);
    // Signal 0 delivers nothing and only asks whether the process exists. It shows that aapt was
    // running before the program is ended, without which the last check would prove nothing.
    QVERIFY(::kill(aapt, 0) == 0);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    // The tool is gone (reaped by init, or a zombie for a moment: its state is Z then).
    QTRY_VERIFY_WITH_TIMEOUT(::kill(aapt, 0) != 0 || processState(aapt) == 'Z', 10000);
}

ZEPH_TEST_CORE_MAIN(TestAPKReader)
#include "tst_apkreader.moc"
