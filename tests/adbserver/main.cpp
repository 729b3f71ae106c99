// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' adb server as a program of its own, for the benchmark and for looking at the
// window by hand: zeph_test_adb_server [--port N] [--serial S] [--model M] [--log FILE] [--ps FILE]
// prints the port it listens on and serves one device until it is stopped.

#include "testsupport/AdbTestServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption port(
        QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption serial(
        QStringLiteral("serial"), QStringLiteral("serial"), QStringLiteral("S"), QStringLiteral("emulator-5554"));
    const QCommandLineOption model(
        QStringLiteral("model"), QStringLiteral("model"), QStringLiteral("M"), QStringLiteral("Pixel_7"));
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("threadtime log"), QStringLiteral("FILE"));
    const QCommandLineOption ps(QStringLiteral("ps"), QStringLiteral("process table"), QStringLiteral("FILE"));
    parser.addOptions({ port, serial, model, log, ps });
    parser.process(app);

    AdbTestServer server;
    AdbTestServer::Device device;
    device.serial = parser.value(serial).toUtf8();
    device.model = parser.value(model).toUtf8();
    device.logcatFile = parser.value(log);
    if (parser.isSet(ps)) {
        QFile file(parser.value(ps));
        if (file.open(QIODevice::ReadOnly)) {
            device.ps = file.readAll();
        }
    }
    server.setDevices({ device });
    if (!server.listen(quint16(parser.value(port).toUInt()))) {
        QTextStream(stderr) << "zeph_test_adb_server: cannot listen\n";
        return 1;
    }
    QTextStream(stdout) << server.port() << Qt::endl;
    return app.exec();
}
