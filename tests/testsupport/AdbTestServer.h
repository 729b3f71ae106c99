// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

/**
 * @brief A small adb server on a loopback port, for the real `adb` client of the tests
 * (ADB_SERVER_SOCKET=tcp:127.0.0.1:PORT).
 *
 * It speaks the host protocol as the client uses it: four hex digits of length and the
 * request; "OKAY" or "FAIL" with a length-prefixed text. It answers host:version,
 * host:devices-l, host-serial:SERIAL:features, host:tport:serial:SERIAL followed by a
 * service on the same connection (shell:… and sync:), and host:kill. Logcat streams the
 * device's recorded log; ps and pm answer from the device's table.
 */
class AdbTestServer final : public QObject
{
    Q_OBJECT
public:
    struct Device
    {
        QByteArray serial;
        QByteArray state = "device"; // device, unauthorized, offline
        QByteArray model;
        QByteArray product = "sdk_phone";
        QByteArray name = "generic";
        QByteArray logcat; // the recorded threadtime log
        QString logcatFile; // or a file of it, sent as the client reads
        bool disconnectsAfterLog = false; // the device goes away once its log is sent
        QByteArray ps = "  PID NAME\n    1 init\n";
        QByteArray pmInstall = "Success\n"; // what "pm install" prints
        bool installHangs = false; // pm install answers nothing until the client goes
    };

    explicit AdbTestServer(QObject* parent = nullptr);
    ~AdbTestServer() override;

    /** Listens on a free loopback port; false when none could be had. */
    bool listen(quint16 port = 0);
    quint16 port() const;
    /** "tcp:127.0.0.1:PORT", the value of ADB_SERVER_SOCKET. */
    QByteArray socketSpec() const;

    void setDevices(const QList<Device>& devices) { m_devices = devices; }
    QList<Device>& devices() { return m_devices; }
    void removeDevice(const QByteArray& serial);

    /** Every request received, in order ("host:version", "shell:…", "sync:SEND /data/…"). */
    const QStringList& requests() const { return m_requests; }
    /** The bytes of each file pushed, by its device path. */
    const QHash<QString, QByteArray>& pushedFiles() const { return m_pushed; }
    /** Connections that are open now. */
    int openConnections() const;

Q_SIGNALS:
    void requestReceived(const QString& request);

private:
    struct Connection;
    void readFrom(Connection* connection);
    void handleRequest(Connection* connection, const QByteArray& request);
    void handleService(Connection* connection, const QByteArray& service);
    void handleSync(Connection* connection);
    void streamFile(Connection* connection);
    Device* device(const QByteArray& serial);
    void note(const QString& request);

    QTcpServer* m_server = nullptr;
    QList<Device> m_devices;
    QStringList m_requests;
    QHash<QString, QByteArray> m_pushed;
    QList<Connection*> m_connections;
};
