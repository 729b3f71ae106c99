// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Resources.h"
#include "testsupport/TestSupport.h"

#include <QFileInfo>
#include <QProcess>

/** The device console relay itself, on a machine without a device. */
class TestDeviceConsole : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isAmongTheResources();
    void waitsForADevice();
    void endsWhenNobodyReads();
    void takesNoArguments();
};

void TestDeviceConsole::isAmongTheResources()
{
    const QFileInfo tool(Resources::path(QStringLiteral("deviceconsole")));
    QVERIFY(tool.isFile());
    QVERIFY(tool.isExecutable());
}

void TestDeviceConsole::waitsForADevice()
{
    QProcess tool;
    tool.start(Resources::path(QStringLiteral("deviceconsole")), {});
    QVERIFY(tool.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += tool.readAllStandardError()).contains("waiting for a device"), 10000);
    QCOMPARE(tool.state(), QProcess::Running);
    QVERIFY(tool.readAllStandardOutput().isEmpty());
    tool.kill();
    tool.waitForFinished();
}

void TestDeviceConsole::endsWhenNobodyReads()
{
    // The reader of its output goes away after a second: the tool ends rather than wait for
    // a device forever, and the pipeline with it.
    QProcess pipeline;
    pipeline.setProcessChannelMode(QProcess::MergedChannels);
    pipeline.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("\"$0\" | sleep 1"), Resources::path(QStringLiteral("deviceconsole")) });
    QVERIFY(pipeline.waitForStarted());
    QVERIFY2(pipeline.waitForFinished(15000), pipeline.readAll().constData());
    QCOMPARE(pipeline.exitStatus(), QProcess::NormalExit);
}

void TestDeviceConsole::takesNoArguments()
{
    QProcess tool;
    tool.start(Resources::path(QStringLiteral("deviceconsole")), { QStringLiteral("-u") });
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY(tool.readAllStandardError().contains("usage"));
}

ZEPH_TEST_CORE_MAIN(TestDeviceConsole)
#include "tst_deviceconsole.moc"
