// SPDX-License-Identifier: GPL-3.0-or-later
#include "BuildInfo.h"
#include "platform/SingleInstance.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
// What one run of the program left behind. The default values stand for a run that did not end:
// status -1 matches neither 0 nor 2, the codes these tests expect, so such a run fails the
// comparison of the status.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

/** The program without a display, as a script runs it. */
Run runProgram(const QStringList& arguments, const QProcessEnvironment& extra = {}, const QString& folder = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // Laid on last, after the display variables are taken out, so a test can put QT_QPA_PLATFORM
    // back for the runs that need it.
    environment.insert(extra);
    const ZephTest::ProgramRun ran = ZephTest::runProgram(arguments, environment, 20000, folder);
    if (!ran.ended) {
        return {};
    }
    return { ran.status, QString::fromUtf8(ran.out), QString::fromUtf8(ran.err) };
}

// The help tests build their rows from this list, so a command added here is checked for its help
// and its options without further code.
const QStringList kCommands { "inspect", "upload", "history" };
} // namespace

// The program's commands run without a display and without a window.
class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void commands_data();
    void commands();
    void everyCommandHasItsHelp_data();
    void everyCommandHasItsHelp();
    void helpOptionsAreTaken_data();
    void helpOptionsAreTaken();
    void fileGoesToTheRunningProgram_data();
    void fileGoesToTheRunningProgram();
};

// A row holds the arguments, the exit code and a piece of text for each stream. An empty piece
// asks for nothing, as contains() is true for an empty string. The codes used are 0 for success
// and 2 for wrong usage or a file that is not there.
void TestCommandLine::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");
    QTest::newRow("version") << QStringList { "--version" } << 0 << QString("zeph-uploader " ZEPH_VERSION) << QString();
    QTest::newRow("help") << QStringList { "--help" } << 0 << QString("--version") << QString();
    QTest::newRow("short version") << QStringList { "-v" } << 0 << QString("zeph-uploader " ZEPH_VERSION) << QString();
    QTest::newRow("short help") << QStringList { "-h" } << 0 << QString("inspect") << QString();
    QTest::newRow("version takes nothing")
        << QStringList { "--version", "x" } << 2 << QString() << QString("--version takes no arguments");
    QTest::newRow("unknown") << QStringList { "frobnicate" } << 2 << QString() << QString("unknown command");
    QTest::newRow("inspect without a path")
        << QStringList { "inspect" } << 2 << QString() << QString("inspect needs a PATH");
    QTest::newRow("inspect with an unknown option")
        << QStringList { "inspect", "--colour", "a.ipa" } << 2 << QString() << QString("unknown option --colour");
    QTest::newRow("inspect with two paths")
        << QStringList { "inspect", "a.ipa", "b.ipa" } << 2 << QString() << QString("unexpected argument \"b.ipa\"");
    QTest::newRow("inspect's help") << QStringList { "inspect", "--help" } << 0 << QString("--icon-out FILE")
                                    << QString();
    QTest::newRow("inspect's short help")
        << QStringList { "inspect", "-h" } << 0 << QString("Usage: zeph-uploader inspect") << QString();
    QTest::newRow("upload's help") << QStringList { "upload", "--help" } << 0 << QString("Exit status") << QString();
    QTest::newRow("upload without a path")
        << QStringList { "upload", "--json" } << 2 << QString() << QString("upload needs a PATH");
    QTest::newRow("upload with an unknown option")
        << QStringList { "upload", "a.ipa", "--colour" } << 2 << QString() << QString("unknown option --colour");
    QTest::newRow("upload option without its value")
        << QStringList { "upload", "a.ipa", "--name" } << 2 << QString() << QString("missing value after '--name'");
    // Gives the value once as a separate argument and once after "=", so the parser must see both
    // spellings as the same option.
    QTest::newRow("upload option given twice") << QStringList { "upload", "a.ipa", "--name", "A", "--name=B" } << 2
                                               << QString() << QString("--name is given twice");
    // 21 is the first value above the allowed range of 0 to 20.
    QTest::newRow("upload retries out of range")
        << QStringList { "upload", "a.ipa", "--retries", "21" } << 2 << QString() << QString("from 0 to 20");
    QTest::newRow("history's help") << QStringList { "history", "--help" } << 0 << QString("--limit N") << QString();
    QTest::newRow("history with a stray argument")
        << QStringList { "history", "all" } << 2 << QString() << QString("unexpected argument \"all\"");
    QTest::newRow("history limit 0") << QStringList { "history", "--limit", "0" } << 2 << QString()
                                     << QString("at least 1");
    // The first argument is no command but a path, so this run takes the window's road and must
    // stop before a window appears.
    QTest::newRow("a package that is not there")
        << QStringList { "/no/such/Walk.ipa" } << 2 << QString() << QString("/no/such/Walk.ipa: no such file");
    QTest::newRow("a window option it does not know")
        << QStringList { "--colour" } << 2 << QString() << QString("unknown option --colour");
}

void TestCommandLine::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);

    QProcessEnvironment environment;
    // Looks at the first argument alone: "/no/such/Walk.ipa" and a leading "--colour" match, while
    // "inspect --colour a.ipa" does not, because its first argument is "inspect" and a command has
    // to manage without a platform. value(0) gives an empty string for an empty list, where at(0)
    // would fail.
    if (arguments.value(0).endsWith(".ipa") || arguments.value(0) == "--colour") {
        environment.insert("QT_QPA_PLATFORM", "offscreen"); // the window's road, before any window
    }
    const Run run = runProgram(arguments, environment);
    QCOMPARE(run.status, exitCode);
    // QVERIFY2 prints the whole stream on failure, which shows what the program said instead.
    QVERIFY2(run.out.contains(stdoutHas), qPrintable(run.out));
    QVERIFY2(run.err.contains(stderrHas), qPrintable(run.err));
    if (exitCode != 0) {
        // One short line, and no usage after it: a pointer to the help instead.
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY(run.out.isEmpty());
        // Two kinds of error are let off the pointer to the help: extra arguments after --version,
        // and a package that does not exist.
        if (arguments.value(0) != "--version" && !stderrHas.contains("no such file")) {
            // The part "[a-z ]*" leaves room for a command, so both "; see zeph-uploader --help"
            // and "; see zeph-uploader inspect --help" match, and the pointer must end the line.
            QVERIFY2(run.err.contains(QRegularExpression("; see zeph-uploader [a-z ]*--help\n$")), qPrintable(run.err));
        }
    }
}

void TestCommandLine::everyCommandHasItsHelp_data()
{
    QTest::addColumn<QString>("command");
    for (const QString& command : kCommands) {
        QTest::newRow(qPrintable(command)) << command;
    }
}

// Checks a command from two sides: the program's help has to list it, and its own help has to open
// with its usage line. An error on stderr fails the test even when the status is 0.
void TestCommandLine::everyCommandHasItsHelp()
{
    QFETCH(QString, command);
    const Run program = runProgram({ "--help" });
    QCOMPARE(program.status, 0);
    // The program's help names the command on a line of its own, as the completion reads it.
    QVERIFY2(program.out.contains(QRegularExpression("\n  " + command + " +\\S")), qPrintable(program.out));

    const Run help = runProgram({ command, "--help" });
    QCOMPARE(help.status, 0);
    QVERIFY(help.err.isEmpty());
    QVERIFY2(help.out.startsWith("Usage: zeph-uploader " + command), qPrintable(help.out));
    // The two leading blanks are the layout that helpOptionsAreTaken_data also reads options from,
    // so a change of the indent breaks both.
    QVERIFY2(help.out.contains("\n  --help, -h "), qPrintable(help.out));
    // English only: the help of a command mixes no Chinese into its lines.
    QVERIFY2(!help.out.contains(QRegularExpression("[\\x{4e00}-\\x{9fff}]")), qPrintable(help.out));
}

// The rows come from the program itself: each command's help is run here and taken apart, so an
// option newly listed there is tested without a change to this code.
void TestCommandLine::helpOptionsAreTaken_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    // What each help lists: every option the help names is one the command's parser takes.
    for (const QString& command : kCommands) {
        const Run help = runProgram({ command, "--help" });
        // Reads a line such as "  --limit N" into "--limit" and "N". A short form such as ", -h"
        // is skipped, and an option without a value leaves the second capture empty.
        // MultilineOption lets ^ match at the start of every line and not just at the start of the
        // text.
        const QRegularExpression line(
            "^  (--[a-z][a-z0-9-]*)(?:, -[a-z])?(?: ([A-Z]+))?", QRegularExpression::MultilineOption);
        for (auto match = line.globalMatch(help.out); match.hasNext();) {
            const QRegularExpressionMatch option = match.next();
            // --help prints the help and is covered by everyCommandHasItsHelp.
            if (option.captured(1) != "--help") {
                QTest::addRow("%s %s", qPrintable(command), qPrintable(option.captured(1)))
                    << command << option.captured(1) << option.captured(2);
            }
        }
    }
}

// Gives one listed option to its command and looks only at whether the parser knows it. The
// command may still fail for other reasons: "upload --json" ends with "upload needs a PATH", which
// is fine here, so the exit status is not compared.
void TestCommandLine::helpOptionsAreTaken()
{
    QFETCH(QString, command);
    QFETCH(QString, option);
    QFETCH(QString, value);
    QTemporaryDir home;
    QProcessEnvironment environment;
    // The home, data and defaults paths all point into a temporary folder, which keeps the run
    // away from the user's own settings and history.
    environment.insert("HOME", home.path());
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("ZEPH_DEFAULTS_FILE", home.filePath("defaults.conf"));
    QStringList arguments { command, option };
    if (!value.isEmpty()) {
        // A value written as N in the help gets the number 1. Any other kind gets a path in the
        // temporary folder at which nothing exists.
        arguments << (value == "N" ? "1" : home.filePath("missing"));
    }
    const Run run = runProgram(arguments, environment);
    QVERIFY2(!run.err.contains("unknown option") && !run.err.contains("missing value"), qPrintable(run.err));
}

// The rows vary the kind of package, the form of the path, the number of files and the case of the
// extension: "Run.APK" has to be taken like "Walk.apk".
void TestCommandLine::fileGoesToTheRunningProgram_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("relative");
    QTest::newRow("an .ipa") << QStringList { "Walk.ipa" } << false;
    QTest::newRow("an .apk by a relative path") << QStringList { "Walk.apk" } << true;
    QTest::newRow("an Xcode archive") << QStringList { "Walk 2026-12-21.xcarchive" } << false;
    QTest::newRow("two, as a file manager passes them") << QStringList { "Walk.ipa", "Run.APK" } << false;
}

// Plays the first program in this process and starts the real one as a second. The second must
// hand over its files, ask for the window and end with status 0.
void TestCommandLine::fileGoesToTheRunningProgram()
{
    QFETCH(QStringList, names);
    QFETCH(bool, relative);
    QTemporaryDir runtime;
    QTemporaryDir folder;
    QStringList arguments;
    QStringList expected;
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        // An Xcode archive is a folder, so it is made as one; the others are plain files. They
        // have to exist, as a missing path is refused with status 2.
        if (name.endsWith(".xcarchive")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("PK");
        }
        // A relative name is resolved by the second program against its working folder, set below.
        // What arrives must be absolute either way: "Walk.apk" comes back as the folder's path
        // plus "/Walk.apk".
        arguments << (relative ? name : path);
        expected << QFileInfo(path).absoluteFilePath();
    }
    // This test is the running program: the one-per-user lock and socket in a runtime folder of its own.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // Built after XDG_RUNTIME_DIR is set, or it would use the user's real runtime folder and could
    // meet a program already running there.
    SingleInstance running;
    QVERIFY(running.start());
    // Both spies are in place before the second process starts, so no signal can be missed.
    QSignalSpy opened(&running, &SingleInstance::openRequested);
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // The same runtime folder as above; with another one the second program would not find the
    // first and would itself become the running one.
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(folder.path());
    second.start(ZephTest::binaryPath("zeph-uploader"), arguments);
    QVERIFY(reopened.wait(20000));
    // qWaitFor() keeps handling events in this process while it waits, so the first instance can
    // go on answering the second. QProcess::waitForFinished() would block the event loop.
    QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(second.exitCode(), 0);
    QStringList received;
    // A signal carries one path as its first argument, so two files come as two signals.
    for (const QList<QVariant>& signal : opened) {
        received << signal.constFirst().toString();
    }
    // Comparing the lists checks the number of files and also their order on the command line.
    QCOMPARE(received, expected);
    // One start asks for the window once, no matter how many files came with it.
    QCOMPARE(reopened.size(), 1); // the window comes back with the files
    qunsetenv("XDG_RUNTIME_DIR");
}

ZEPH_TEST_CORE_MAIN(TestCommandLine)
#include "tst_commandline.moc"
