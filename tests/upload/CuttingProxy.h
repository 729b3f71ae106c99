// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>

/**
 * @brief A TCP relay on 127.0.0.1 in front of the stand-in. TLS passes through it untouched.
 * It can cut the next connections after some bytes from the client, and it can slow the
 * client's bytes down so that an upload is still running when the test acts.
 */
class CuttingProxy final : public QObject
{
    Q_OBJECT
public:
    explicit CuttingProxy(quint16 upstreamPort)
        : m_upstreamPort(upstreamPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        // A fixed receive buffer, as far from the sender as a real service's: loopback's
        // self-tuned buffers would take in tens of megabytes that the relay never read, and
        // the client would take a cut for a lost answer.
        const int receiveBuffer = 64 * 1024;
        setsockopt(
            static_cast<int>(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        connect(&m_server, &QTcpServer::newConnection, this, &CuttingProxy::accept);
    }

    quint16 port() const { return m_server.serverPort(); }
    /** The next @p connections are cut once @p bytes have come from the client. */
    void cutNext(int connections, qint64 bytes)
    {
        m_cutsLeft = connections;
        m_cutAfter = bytes;
    }
    /** Forwards at most @p bytesPerTick client bytes every 20 ms (0: no limit). */
    void throttle(qint64 bytesPerTick) { m_bytesPerTick = bytesPerTick; }
    int cuts() const { return m_cuts; }
    qint64 forwarded() const { return m_forwarded; }

private:
    struct Pair
    {
        // QAbstractSocket: the client's destructor still emits disconnected after the
        // QTcpSocket part of it is gone, and a QPointer<QTcpSocket> would then be a bad downcast.
        QPointer<QAbstractSocket> client;
        QPointer<QAbstractSocket> upstream;
        qint64 fromClient = 0;
        bool cut = false;
        QTimer* timer = nullptr;
    };

    void accept()
    {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            auto* pair = new Pair;
            pair->client = client;
            pair->upstream = new QTcpSocket(client);
            pair->cut = m_cutsLeft > 0;
            if (m_cutsLeft > 0) {
                --m_cutsLeft;
            }
            if (m_bytesPerTick > 0) {
                client->setReadBufferSize(m_bytesPerTick);
                pair->timer = new QTimer(client);
                pair->timer->setInterval(20);
                connect(pair->timer, &QTimer::timeout, client, [this, pair] { pump(pair); });
            } else {
                connect(client, &QTcpSocket::readyRead, client, [this, pair] { pump(pair); });
            }
            connect(pair->upstream, &QTcpSocket::connected, client, [this, pair] {
                if (pair->timer) {
                    pair->timer->start();
                }
                pump(pair);
            });
            connect(pair->upstream, &QTcpSocket::readyRead, client, [pair] {
                if (pair->client && pair->client->isOpen() && pair->upstream->isOpen()) {
                    pair->client->write(pair->upstream->readAll());
                }
            });
            connect(pair->upstream, &QTcpSocket::disconnected, client, [pair] {
                if (pair->client && pair->client->isOpen()) {
                    if (pair->upstream->isOpen()) {
                        pair->client->write(pair->upstream->readAll());
                    }
                    pair->client->disconnectFromHost();
                }
            });
            connect(client, &QTcpSocket::disconnected, this, [pair] {
                if (pair->upstream) {
                    pair->upstream->disconnectFromHost();
                }
            });
            connect(client, &QObject::destroyed, this, [pair] { delete pair; });
            pair->upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
        }
    }

    void pump(Pair* pair)
    {
        if (!pair->client || !pair->client->isOpen() || !pair->upstream
            || pair->upstream->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        const QByteArray data = m_bytesPerTick > 0 ? pair->client->read(m_bytesPerTick) : pair->client->readAll();
        if (pair->cut && pair->fromClient + data.size() >= m_cutAfter) {
            ++m_cuts;
            pair->upstream->abort();
            pair->client->abort();
            pair->client->deleteLater();
            return;
        }
        pair->fromClient += data.size();
        m_forwarded += data.size();
        pair->upstream->write(data);
    }

    quint16 m_upstreamPort;
    QTcpServer m_server;
    int m_cutsLeft = 0;
    qint64 m_cutAfter = 0;
    qint64 m_bytesPerTick = 0;
    int m_cuts = 0;
    qint64 m_forwarded = 0;
};
