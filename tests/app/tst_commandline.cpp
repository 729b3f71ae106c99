// SPDX-License-Identifier: GPL-3.0-or-later
#include "BuildInfo.h"
#include "testsupport/TestSupport.h"

#include <QProcess>

// The program's commands run without a display and without a window.
class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void commands_data();
    void commands();
};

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
        << QStringList { "inspect" } << 2 << QString() << QString("inspect takes [--icon-out FILE] PATH");
    QTest::newRow("inspect with an unknown option")
        << QStringList { "inspect", "--colour", "a.ipa" } << 2 << QString() << QString("unknown option --colour");
    QTest::newRow("upload's help") << QStringList { "upload", "--help" } << 0 << QString("Exit status") << QString();
    QTest::newRow("upload option without its value")
        << QStringList { "upload", "a.ipa", "--name" } << 2 << QString() << QString("missing value after '--name'");
    QTest::newRow("upload option given twice") << QStringList { "upload", "a.ipa", "--name", "A", "--name=B" } << 2
                                               << QString() << QString("--name is given twice");
    QTest::newRow("upload retries out of range")
        << QStringList { "upload", "a.ipa", "--retries", "21" } << 2 << QString() << QString("from 0 to 20");
}

void TestCommandLine::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(environment);
    process.start(ZephTest::binaryPath("zeph-uploader"), arguments);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(out.contains(stdoutHas), qPrintable(out));
    QVERIFY2(err.contains(stderrHas), qPrintable(err));
    if (exitCode != 0 && arguments.value(0) != QLatin1String("upload")) {
        QCOMPARE(err.count('\n'), 1);
    }
}

ZEPH_TEST_CORE_MAIN(TestCommandLine)
#include "tst_commandline.moc"
