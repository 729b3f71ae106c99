// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/AdbTestServer.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <memory>

namespace {
// Serves both as the size of one read and as the level of unsent bytes below which streamFile()
// adds another piece, so a log leaves less than twice this amount queued in the socket.
constexpr qint64 kStreamPiece = 256 * 1024;

// Puts the size in four hex digits before the text: "0029" becomes "00040029" and an empty text
// "0000". The text must stay within 65535 bytes, as a longer one would need a fifth digit and
// break the framing.
QByteArray lengthPrefixed(const QByteArray& text)
{
    return QByteArray::number(text.size(), 16).rightJustified(4, '0') + text;
}

// Builds the eight-byte header of the sync protocol: four bytes of id, then the value in
// little-endian order. id must point to at least four characters; "FAIL" with 7 ends in 07 00 00
// 00.
QByteArray syncPacket(const char* id, quint32 value)
{
    QByteArray packet(id, 4);
    packet.resize(8);
    qToLittleEndian(value, packet.data() + 4);
    return packet;
}
} // namespace

// What the server remembers about one client. A connection starts in Host, moves to Sync or
// Streaming when a service is opened, and ends up in Holding when it should stay open with nothing
// more to say. The server owns it through m_connections and frees it when the socket disconnects
// or in the destructor.
struct AdbTestServer::Connection
{
    enum class State { Host, Sync, Streaming, Holding };
    QTcpSocket* socket = nullptr;
    // Bytes received but not yet consumed. readFrom() and handleSync() both take from the front,
    // so whatever follows a "sync:" request carries over to the sync protocol.
    QByteArray buffer;
    // While this is empty, requests for a device service are refused.
    QByteArray serial; // the device chosen by host:tport
    State state = State::Host;
    // Sync: the file being received.
    QString sendPath;
    QByteArray sendData;
    bool sending = false;
    // Streaming: what is still to be sent.
    std::unique_ptr<QFile> file;
    QByteArray rest;
    bool disconnectAtEnd = false;
};

AdbTestServer::AdbTestServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting clients, so the queue is emptied.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            auto* connection = new Connection;
            connection->socket = socket;
            m_connections.append(connection);
            connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
            // Drives the log: each time the socket has sent something, streamFile() may top it up.
            // The state is checked because ordinary answers raise this signal too.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, connection] {
                if (connection->state == Connection::State::Streaming) {
                    streamFile(connection);
                }
            });
            // The entry leaves the list before it is freed, which lets readFrom() find out that
            // its connection is gone. The socket is deleted later because it is still emitting
            // this signal.
            connect(socket, &QTcpSocket::disconnected, this, [this, connection] {
                m_connections.removeOne(connection);
                connection->socket->deleteLater();
                delete connection;
            });
        }
    });
}

AdbTestServer::~AdbTestServer()
{
    for (Connection* connection : std::as_const(m_connections)) {
        // abort() emits disconnected at once. Without this line the handler above would change the
        // list during the loop and free the connection a second time.
        connection->socket->disconnect(this);
        connection->socket->abort();
        delete connection;
    }
}

bool AdbTestServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 AdbTestServer::port() const
{
    return m_server->serverPort();
}

QByteArray AdbTestServer::socketSpec() const
{
    return "tcp:127.0.0.1:" + QByteArray::number(port());
}

int AdbTestServer::openConnections() const
{
    return int(m_connections.size());
}

void AdbTestServer::removeDevice(const QByteArray& serial)
{
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].serial == serial) {
            m_devices.removeAt(i);
            break;
        }
    }
    // Every connection to it ends, as when its cable is pulled.
    for (Connection* connection : std::as_const(m_connections)) {
        if (connection->serial == serial) {
            connection->socket->disconnectFromHost();
        }
    }
}

// Returns a pointer into m_devices, or null for an unknown serial. It holds only until the list is
// next changed.
AdbTestServer::Device* AdbTestServer::device(const QByteArray& serial)
{
    for (Device& device : m_devices) {
        if (device.serial == serial) {
            return &device;
        }
    }
    return nullptr;
}

void AdbTestServer::note(const QString& request)
{
    // Stored before the signal goes out, so a directly connected slot already finds the request in
    // requests().
    m_requests.append(request);
    Q_EMIT requestReceived(request);
}

// Takes as many whole requests off the buffer as have arrived and leaves a partial one for the
// next call.
void AdbTestServer::readFrom(Connection* connection)
{
    QPointer<QTcpSocket> socket = connection->socket;
    connection->buffer += socket->readAll();
    // A handler may end the connection and free it. The list is searched by pointer value alone,
    // so a freed connection is noticed without being touched.
    while (socket && m_connections.contains(connection)) {
        // Tested on every round because the request just handled may have been "sync:"; packets
        // that came in with it are then processed in this same call.
        if (connection->state == Connection::State::Sync) {
            handleSync(connection);
            return;
        }
        if (connection->state != Connection::State::Host || connection->buffer.size() < 4) {
            return;
        }
        bool ok = false;
        // For "000chost:version" the length is 12, so the request is complete once 16 bytes are
        // there. A prefix that is not hexadecimal leaves no way to find the next request, hence
        // the abort.
        const int length = connection->buffer.left(4).toInt(&ok, 16);
        if (!ok) {
            socket->abort();
            return;
        }
        if (connection->buffer.size() < 4 + length) {
            return;
        }
        const QByteArray request = connection->buffer.mid(4, length);
        // Removed before the handler runs, as the connection may no longer exist afterwards.
        connection->buffer.remove(0, 4 + length);
        handleRequest(connection, request);
    }
}

// Answers the host requests, and hands anything else to handleService() once a device has been
// chosen. Choosing a device successfully is the only host request that leaves the connection open;
// the others close it after the reply.
void AdbTestServer::handleRequest(Connection* connection, const QByteArray& request)
{
    QTcpSocket* socket = connection->socket;
    note(QString::fromUtf8(request));
    if (request == "host:version") {
        socket->write("OKAY" + lengthPrefixed("0029"));
        socket->disconnectFromHost();
    } else if (request == "host:devices-l" || request == "host:devices") {
        QByteArray list;
        for (const Device& device : std::as_const(m_devices)) {
            list += device.serial.leftJustified(22) + ' ' + device.state;
            if (request == "host:devices-l" && device.state == "device") {
                list += " product:" + device.product + " model:" + device.model + " device:" + device.name;
            }
            list += " transport_id:1\n";
        }
        socket->write("OKAY" + lengthPrefixed(list));
        socket->disconnectFromHost();
    } else if (request.startsWith("host-serial:") && request.endsWith(":features")) {
        // 12 is the length of "host-serial:" and 9 that of ":features". For
        // "host-serial:abc:features", 24 characters long, this leaves the three of "abc".
        const QByteArray serial = request.mid(12, request.size() - 12 - 9);
        if (const Device* known = device(serial); known && known->state == "unauthorized") {
            socket->write("FAIL" + lengthPrefixed("device unauthorized."));
        } else if (known) {
            socket->write("OKAY" + lengthPrefixed(""));
        } else {
            socket->write("FAIL" + lengthPrefixed("device '" + serial + "' not found"));
        }
        socket->disconnectFromHost();
    } else if (request.startsWith("host:tport:serial:") || request.startsWith("host:transport:")) {
        const QByteArray serial = request.mid(request.lastIndexOf(':') + 1);
        const Device* chosen = device(serial);
        if (!chosen) {
            socket->write("FAIL" + lengthPrefixed("device '" + serial + "' not found"));
            socket->disconnectFromHost();
        } else if (chosen->state == "unauthorized") {
            socket->write("FAIL"
                + lengthPrefixed("device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                                 "Try 'adb kill-server' if that seems wrong.\n"
                                 "Otherwise check for a confirmation dialog on your device."));
            socket->disconnectFromHost();
        } else {
            // From here on, requests unknown to the host part go to this device.
            connection->serial = serial;
            QByteArray answer = "OKAY";
            // The tport form expects eight more bytes after OKAY: the transport id as a
            // little-endian number, here 1 as in the device list. The older transport form gets
            // OKAY alone.
            if (request.startsWith("host:tport:")) {
                answer += QByteArray(8, '\0');
                answer[4] = 1;
            }
            socket->write(answer);
        }
    } else if (request == "host:kill") {
        socket->write("OKAY");
        socket->disconnectFromHost();
    } else if (!connection->serial.isEmpty()) {
        handleService(connection, request);
    } else {
        socket->write("FAIL" + lengthPrefixed("unknown host service"));
        socket->disconnectFromHost();
    }
}

void AdbTestServer::handleService(Connection* connection, const QByteArray& service)
{
    QTcpSocket* socket = connection->socket;
    // Looked up again because the device may have been removed since the connection chose it.
    Device* chosen = device(connection->serial);
    if (!chosen) {
        socket->write("FAIL" + lengthPrefixed("device offline"));
        socket->disconnectFromHost();
        return;
    }
    if (service == "sync:") {
        socket->write("OKAY");
        connection->state = Connection::State::Sync;
        return;
    }
    if (!service.startsWith("shell:")) {
        socket->write("FAIL" + lengthPrefixed("unknown service"));
        socket->disconnectFromHost();
        return;
    }
    const QByteArray command = service.mid(6);
    // Sent ahead of any output. What follows is raw, without a length, so closing the connection
    // is what marks its end.
    socket->write("OKAY");
    // Matched anywhere in the command, so text in front of logcat does no harm. As the first test,
    // it also wins over the ps and pm branches.
    if (command.contains("logcat")) {
        connection->state = Connection::State::Streaming;
        connection->disconnectAtEnd = chosen->disconnectsAfterLog;
        if (!chosen->logcatFile.isEmpty()) {
            connection->file = std::make_unique<QFile>(chosen->logcatFile);
            connection->file->open(QIODevice::ReadOnly);
        } else {
            connection->rest = chosen->logcat;
        }
        // chosen must not be used after this call, which can remove the device from the list.
        streamFile(connection);
    } else if (command.startsWith("ps")) {
        socket->write(chosen->ps);
        socket->disconnectFromHost();
    } else if (command.startsWith("pm 'install'") || command.startsWith("pm install")) {
        if (chosen->installHangs) {
            connection->state = Connection::State::Holding;
            return;
        }
        socket->write(chosen->pmInstall);
        socket->disconnectFromHost();
    } else {
        // rm of a pushed file and anything else: done, with nothing to say.
        socket->disconnectFromHost();
    }
}

// Fills the socket up to the mark and returns; bytesWritten calls it again. A log of 600 KiB goes
// out as 256, 256 and 88 KiB, and a slow client never makes the whole file pile up in memory.
void AdbTestServer::streamFile(Connection* connection)
{
    QTcpSocket* socket = connection->socket;
    while (socket->bytesToWrite() < kStreamPiece) {
        QByteArray piece;
        if (connection->file) {
            piece = connection->file->read(kStreamPiece);
        } else {
            piece = connection->rest.left(kStreamPiece);
            connection->rest.remove(0, piece.size());
        }
        if (piece.isEmpty()) {
            // Set before flush(), which can emit bytesWritten and would otherwise lead straight
            // back in here.
            connection->state = Connection::State::Holding;
            if (connection->disconnectAtEnd) {
                // A copy, since removeDevice() closes this connection too and may free it. For the
                // same reason nothing reads the connection afterwards.
                const QByteArray serial = connection->serial;
                socket->flush();
                removeDevice(serial);
            }
            return;
        }
        socket->write(piece);
    }
}

// Works through the packets in the buffer, each an id, a little-endian number and usually that
// many bytes of payload. An incomplete packet stays in place until more arrives.
void AdbTestServer::handleSync(Connection* connection)
{
    QTcpSocket* socket = connection->socket;
    QByteArray& buffer = connection->buffer;
    while (buffer.size() >= 8) {
        const QByteArray id = buffer.left(4);
        const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 4);
        // Handled before the length check because the number in DONE is a file time, not a size.
        // Read as a size, it would make the server wait for a payload that is never sent.
        if (id == "DONE") {
            buffer.remove(0, 8);
            m_pushed.insert(connection->sendPath, connection->sendData);
            connection->sending = false;
            socket->write(syncPacket("OKAY", 0));
            continue;
        }
        if (buffer.size() < 8 + qsizetype(length)) {
            return;
        }
        const QByteArray payload = buffer.mid(8, length);
        buffer.remove(0, 8 + length);
        // DATA without a SEND before it falls through to the last branch and gets FAIL.
        if (id == "DATA" && connection->sending) {
            connection->sendData += payload;
        } else if (id == "SEND") {
            // The payload is the path, a comma and the mode, as in "/data/local/tmp/a.apk,33188".
            // Cutting at the last comma keeps commas within the path.
            connection->sendPath = QString::fromUtf8(payload.left(payload.lastIndexOf(',')));
            connection->sendData.clear();
            connection->sending = true;
            note(QStringLiteral("sync:SEND ") + connection->sendPath);
        } else if (id == "STAT") {
            note(QStringLiteral("sync:STAT ") + QString::fromUtf8(payload));
            // The temporary folder is there; anything in it is not yet.
            const bool folder = payload == "/data/local/tmp" || payload.endsWith('/');
            // The answer is 16 bytes: id, mode, size and time, the last two zero. Mode 040755 is a
            // directory, while mode 0 tells the client that nothing is there.
            QByteArray answer = syncPacket("STAT", folder ? 040755 : 0);
            answer += QByteArray(8, '\0');
            socket->write(answer);
        } else if (id == "QUIT") {
            socket->disconnectFromHost();
            return;
        } else {
            socket->write(syncPacket("FAIL", 7) + "unknown");
            socket->disconnectFromHost();
            return;
        }
    }
}
