// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

/**
 * @brief A raw HTTP/1.1 peer on 127.0.0.1 for the cases a real service does not make on
 * purpose: it stalls (reads nothing), cuts the connection after some body bytes, or reads
 * slowly and then answers.
 */
class SinkServer final : public QObject
{
    Q_OBJECT
public:
    enum class Mode {
        Stall,
        Cut,
        Slow,
        Answer, ///< reads the whole request, then writes setAnswer()'s answer
    };

    // What the limit means depends on the mode: for Cut the body bytes to accept before the cut,
    // for Slow the most bytes read per tick. Stall and Answer do not use it.
    SinkServer(Mode mode, qint64 limit)
        : m_mode(mode)
        , m_limit(limit)
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, &SinkServer::accept);
        // The interval of Slow, started in accept(). Answer uses the same timer for its drip, with
        // its own interval.
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, &SinkServer::readSome);
    }

    quint16 port() const { return m_server.serverPort(); }
    /**
     * For Mode::Answer: @p raw after the whole request, a byte every @p dripMs when that is not
     * 0, followed by @p floodBytes of filler made as the client takes them.
     */
    void setAnswer(const QByteArray& raw, int dripMs = 0, qint64 floodBytes = 0)
    {
        m_answer = raw;
        m_dripMs = dripMs;
        m_floodBytes = floodBytes;
    }
    // Filler bytes handed to the socket, which can be more than the client has taken so far.
    qint64 flooded() const { return m_flooded; }
    // Counts the request's header bytes as well as its body.
    qint64 received() const { return m_received; }
    bool connected() const { return m_socket != nullptr; }

private:
    void accept()
    {
        m_socket = m_server.nextPendingConnection();
        if (m_mode == Mode::Stall) {
            m_socket->setReadBufferSize(1); // the kernel buffers fill and the sender blocks
            return;
        }
        if (m_mode == Mode::Slow) {
            // Without a bound Qt would read ahead into memory and the sender would notice no
            // slowness. With a limit of 1000, one read every 20 ms takes about 50,000 bytes a
            // second.
            m_socket->setReadBufferSize(64 * 1024);
            m_timer.start();
            return;
        }
        connect(m_socket, &QTcpSocket::readyRead, this, &SinkServer::readSome);
    }

    void answer()
    {
        if (m_dripMs > 0) {
            // One byte per tick until the answer is out or the socket is gone. The constructor's
            // connection to readSome() fires on these ticks too, and m_answered keeps that from
            // starting a second answer.
            connect(&m_timer, &QTimer::timeout, this, [this] {
                if (!m_socket || m_dripped >= m_answer.size()) {
                    m_timer.stop();
                    return;
                }
                m_socket->write(m_answer.mid(m_dripped++, 1));
            });
            m_timer.start(m_dripMs);
            return;
        }
        m_socket->write(m_answer);
        if (m_floodBytes == 0) {
            // Closes only after the bytes already queued have been written, so the answer arrives
            // whole.
            m_socket->disconnectFromHost();
            return;
        }
        // Each time the socket has written something, flood() tops the queue up again. The first
        // call starts the cycle.
        connect(m_socket, &QTcpSocket::bytesWritten, this, &SinkServer::flood);
        flood();
    }

    void flood()
    {
        const QByteArray chunk(64 * 1024, 'x');
        // Stops queueing at 256 KiB, so a huge flood does not pile up in memory when the client is
        // slow. Whole chunks are written: a flood of 100,000 bytes sends two, 131,072 in all.
        while (m_socket && m_flooded < m_floodBytes && m_socket->bytesToWrite() < 256 * 1024) {
            m_socket->write(chunk);
            m_flooded += chunk.size();
        }
    }

    void readSome()
    {
        if (!m_socket) {
            return;
        }
        const QByteArray data = m_socket->read(m_mode == Mode::Slow ? m_limit : 1 << 20);
        // Keeps at most the first 8192 bytes, enough to find headers that come in several reads.
        // Body bytes beyond that are counted and dropped.
        m_head.append(data.left(qMax<qsizetype>(0, 8192 - m_head.size())));
        m_received += data.size();
        const qsizetype headerEnd = m_head.indexOf("\r\n\r\n");
        if (headerEnd >= 0 && !m_sawHeaders) {
            m_sawHeaders = true;
            // The 4 is the blank line's CRLF CRLF. From here on m_received - m_headerBytes is the
            // number of body bytes read.
            m_headerBytes = headerEnd + 4;
            // Header names ignore case, so the search runs on a lower-case copy. The 15 is the
            // length of "content-length:", and trimming removes the blank before the number.
            const QByteArray lower = m_head.left(headerEnd).toLower();
            const qsizetype at = lower.indexOf("content-length:");
            m_contentLength = lower.mid(at + 15, lower.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            // A client that sent this header holds its body back until the interim answer comes or
            // its own wait ends.
            if (lower.contains("expect: 100-continue")) {
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        if (m_mode == Mode::Cut && m_sawHeaders && m_received - m_headerBytes >= m_limit) {
            // abort() closes at once, without sending what is queued. Clearing the pointer makes
            // later calls return at the top and connected() report false.
            m_socket->abort();
            m_socket = nullptr;
            return;
        }
        if (m_mode == Mode::Answer && m_sawHeaders && !m_answered && m_received - m_headerBytes >= m_contentLength) {
            m_answered = true;
            answer();
            return;
        }
        if (m_mode == Mode::Slow && m_sawHeaders && m_received - m_headerBytes >= m_contentLength) {
            // Stopped before answering, or the next tick would find the body complete and answer
            // again.
            m_timer.stop();
            const QByteArray body = R"({"code":0,"data":{"appShortcutUrl":"slow"}})";
            m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            m_socket->disconnectFromHost();
        }
    }

    Mode m_mode;
    qint64 m_limit;
    QTcpServer m_server;
    // Turns null by itself when the socket is deleted, which the checks in readSome(), flood() and
    // the drip rely on.
    QPointer<QTcpSocket> m_socket;
    QTimer m_timer;
    QByteArray m_head;
    qint64 m_received = 0;
    qint64 m_headerBytes = 0;
    // Stays -1 until the headers have been read, so the comparisons with it also ask for
    // m_sawHeaders.
    qint64 m_contentLength = -1;
    bool m_sawHeaders = false;
    bool m_answered = false;
    QByteArray m_answer;
    int m_dripMs = 0;
    qsizetype m_dripped = 0;
    qint64 m_floodBytes = 0;
    qint64 m_flooded = 0;
};
