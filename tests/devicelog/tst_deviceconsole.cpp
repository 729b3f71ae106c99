// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Resources.h"
#include "testsupport/TestSupport.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

/**
 * A device service (usbmuxd) with no device: it answers each ListDevices request, in the
 * service's framing (16-byte little-endian header, then an XML property list), with an empty
 * list. The relay finds it through USBMUXD_SOCKET_ADDRESS.
 */
class EmptyDeviceService : public QObject
{
    Q_OBJECT
public:
    EmptyDeviceService()
    {
        m_server.listen(m_dir.filePath(QStringLiteral("usbmuxd")));
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, socket, [socket] { answer(socket); });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString address() const { return QStringLiteral("UNIX:") + m_server.fullServerName(); }
    bool isListening() const { return m_server.isListening(); }

private:
    static void answer(QLocalSocket* socket)
    {
        constexpr qsizetype kHeader = 16;
        const QByteArray head = socket->peek(kHeader);
        if (head.size() < kHeader) {
            return;
        }
        const quint32 length = qFromLittleEndian<quint32>(head.constData());
        if (length < kHeader || socket->bytesAvailable() < length) {
            return;
        }
        const QByteArray request = socket->read(length);
        const quint32 tag = qFromLittleEndian<quint32>(request.constData() + 12);
        const QByteArray body = request.contains("ListDevices")
            ? QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>DeviceList</key><array/></dict></plist>\n")
            : QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>MessageType</key><string>Result</string><key>Number</key><integer>0</integer>"
                                "</dict></plist>\n");
        QByteArray reply(kHeader, Qt::Uninitialized);
        qToLittleEndian<quint32>(quint32(kHeader + body.size()), reply.data());
        qToLittleEndian<quint32>(1, reply.data() + 4); // protocol version 1: property lists
        qToLittleEndian<quint32>(8, reply.data() + 8); // a property-list message
        qToLittleEndian<quint32>(tag, reply.data() + 12);
        socket->write(reply + body);
    }

    QTemporaryDir m_dir;
    QLocalServer m_server;
};

QByteArray saidBy(QProcess& tool, const QByteArray& expected)
{
    QByteArray said;
    // The callers check what was said: a time-out shows as the text that did not come.
    const bool came = QTest::qWaitFor([&] { return (said += tool.readAllStandardError()).contains(expected); }, 10000);
    Q_UNUSED(came);
    return said;
}

} // namespace

/** The device console relay itself, on a machine without a device. */
class TestDeviceConsole : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isAmongTheResources();
    void waitsForADevice();
    void saysWhenTheDeviceServiceIsNotRunning();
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
    EmptyDeviceService service;
    QVERIFY(service.isListening());
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"), service.address());
    tool.setProcessEnvironment(environment);
    tool.start(Resources::path(QStringLiteral("deviceconsole")), {});
    QVERIFY(tool.waitForStarted());
    const QByteArray said = saidBy(tool, "waiting for a device");
    QVERIFY2(said.contains("deviceconsole: waiting for a device\n"), said.constData());
    QVERIFY2(!said.contains("not running"), said.constData());
    QCOMPARE(tool.state(), QProcess::Running);
    QVERIFY(tool.readAllStandardOutput().isEmpty());
    tool.kill();
    tool.waitForFinished();
}

void TestDeviceConsole::saysWhenTheDeviceServiceIsNotRunning()
{
    // Nothing listens where the service would: the relay says so, once, and keeps trying.
    QTemporaryDir dir;
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"), QStringLiteral("UNIX:") + dir.filePath("usbmuxd"));
    tool.setProcessEnvironment(environment);
    tool.start(Resources::path(QStringLiteral("deviceconsole")), {});
    QVERIFY(tool.waitForStarted());
    QByteArray said = saidBy(tool, "not running");
    QVERIFY2(said.contains("deviceconsole: the device service (usbmuxd) is not running\n"), said.constData());
    QVERIFY(!said.contains("waiting for a device"));
    // Still trying: a service that starts later is found, and the relay moves on to waiting.
    EmptyDeviceService service;
    QVERIFY(service.isListening());
    QVERIFY(QFile::link(service.address().mid(5), dir.filePath("usbmuxd")));
    said += saidBy(tool, "waiting for a device");
    QVERIFY2(said.contains("deviceconsole: waiting for a device\n"), said.constData());
    QCOMPARE(said.count("not running"), 1);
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
