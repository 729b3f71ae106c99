// SPDX-License-Identifier: GPL-3.0-or-later
#include "FaultServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>
#include <memory>

namespace {
// A file that can't be opened gives an empty array, the same result as an empty file, so callers
// get no separate error.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Multipart bodies go through parts(), others are split as a query string: "a=1&b=x%20y" gives a →
// "1" and b → "x y". A repeated name keeps its last value.
QMap<QByteArray, QByteArray> FaultServer::Received::fields() const
{
    QMap<QByteArray, QByteArray> result;
    if (headers.value("content-type").startsWith("multipart/form-data")) {
        for (const Part& part : parts()) {
            // Parts with a file name are uploads; they are left out here and stay reachable
            // through parts().
            if (part.fileName.isEmpty()) {
                result.insert(part.name, part.data);
            }
        }
        return result;
    }
    // Splitting an empty array still yields one empty piece, which would add an entry with an
    // empty name.
    if (body.isEmpty()) {
        return result;
    }
    for (const QByteArray& pair : body.split('&')) {
        const int equals = pair.indexOf('=');
        result.insert(QByteArray::fromPercentEncoding(pair.left(equals)),
            QByteArray::fromPercentEncoding(equals < 0 ? QByteArray() : pair.mid(equals + 1)));
    }
    return result;
}

// Walks the body from delimiter to delimiter. A part counts only if its header block and the
// delimiter after it are both found, so a truncated last part is dropped.
QList<FaultServer::Part> FaultServer::Received::parts() const
{
    QList<Part> result;
    const QByteArray type = headers.value("content-type");
    const int at = type.indexOf("boundary=");
    if (at < 0) {
        return result;
    }
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"')) {
        // For "ab" in quotes the closing quote is at index 3, so mid(1, 2) leaves ab.
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    }
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes right after the delimiter mark the end of the multipart body.
        if (body.mid(pos, 2) == "--") {
            break;
        }
        pos += 2; // CRLF
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        // The line break before a delimiter belongs to the delimiter, so searching for both
        // together keeps it out of the part's data.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headerEnd);
        if (headerEnd < 0 || next < 0) {
            break;
        }
        Part part;
        for (const QByteArray& line : body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray header = line.trimmed();
            if (header.toLower().startsWith("content-type:")) {
                part.contentType = header.mid(13).trimmed();
            } else if (header.toLower().startsWith("content-disposition:")) {
                auto param = [&header](const QByteArray& name) {
                    // The leading space stops a search for name from matching inside filename.
                    // Together with the equals sign and opening quote it makes the 3 added below.
                    const qsizetype start = header.indexOf(' ' + name + "=\"");
                    if (start < 0) {
                        return QByteArray();
                    }
                    const qsizetype from = start + name.size() + 3;
                    return header.mid(from, header.indexOf('"', from) - from);
                };
                part.name = param("name");
                part.fileName = param("filename");
            }
        }
        // With headerEnd at 40 and next at 52, the data starts at 44 and is 8 bytes long.
        part.data = body.mid(headerEnd + 4, next - headerEnd - 4);
        result << part;
        // Skips the line break so that pos is again on a delimiter, as the loop expects.
        pos = next + 2;
    }
    return result;
}

FaultServer::FaultServer(const QString& certificateFile, const QString& keyFile)
    : m_certificate(readFile(certificateFile))
    , m_key(readFile(keyFile))
{
}

bool FaultServer::listenLocal()
{
    // Port 0 lets the system pick a free port, so host() is meaningful only after this has
    // succeeded.
    return listen(QHostAddress::LocalHost, 0);
}

QString FaultServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(serverPort());
}

QByteArray FaultServer::response(
    int status, const QByteArray& body, const QByteArray& contentType, const QByteArray& extraHeaders)
{
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    if (!contentType.isEmpty()) {
        raw += "Content-Type: " + contentType + "\r\n";
    }
    // Each line in extraHeaders must bring its own CRLF, because the blank line that ends the
    // headers follows directly.
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n"
        + body;
    return raw;
}

void FaultServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(QSslCertificate(m_certificate, QSsl::Pem));
    socket->setPrivateKey(QSslKey(m_key, QSsl::Ec, QSsl::Pem));
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        ++disconnected;
        // Buffers are keyed by socket pointer, so the entry has to go before the socket is
        // deleted.
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    socket->startServerEncryption();
}

// Runs on every readyRead and returns until a whole request has been buffered. Then it records the
// request and picks one behaviour, in order: stall, stream, drip or plain answer.
void FaultServer::readFrom(QSslSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    Received request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            // Names are stored in lower case, which the lookups of content-type and content-length
            // rely on.
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
    }
    const qsizetype length = request.headers.value("content-length").toLongLong();
    // With headerEnd at 100 and a content length of 20, 124 bytes are needed. A missing length
    // reads as 0.
    if (buffer.size() < headerEnd + 4 + length) {
        return;
    }
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    requests << request;
    emit requestReceived();
    if (m_stall) {
        return;
    }
    if (m_streamBytes > 0) {
        streamed = 0;
        socket->write(m_streamHead);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] { streamTo(socket); });
        // The first call fills the socket; later ones come from encryptedBytesWritten as data
        // drains.
        streamTo(socket);
        return;
    }
    // Queued answers are used up in order, then m_answer serves every further request.
    const QByteArray raw = m_queue.isEmpty() ? m_answer : m_queue.takeFirst();
    if (m_dripMs > 0) {
        dripTo(socket, raw);
        return;
    }
    socket->write(raw);
    socket->disconnectFromHost();
}

void FaultServer::streamTo(QSslSocket* socket)
{
    // A little ahead of the client only: the server's memory stays small whatever the size.
    constexpr qint64 kAhead = 256 * 1024;
    const QByteArray chunk(64 * 1024, m_filler);
    // Both backlogs count, plain bytes awaiting encryption and encrypted bytes awaiting sending.
    // For 150000 bytes the writes are 65536, 65536 and 18928.
    while (streamed < m_streamBytes && socket->encryptedBytesToWrite() + socket->bytesToWrite() < kAhead) {
        const qint64 length = qMin<qint64>(chunk.size(), m_streamBytes - streamed);
        socket->write(chunk.constData(), length);
        streamed += length;
    }
    if (streamed >= m_streamBytes) {
        // Flushing the remaining bytes would raise the signal again and re-enter this method after
        // the close was requested.
        disconnect(socket, &QSslSocket::encryptedBytesWritten, this, nullptr);
        socket->disconnectFromHost();
    }
}

void FaultServer::dripTo(QSslSocket* socket, const QByteArray& raw)
{
    // The socket owns the timer, so a client that leaves early ends the drip too.
    auto* timer = new QTimer(socket);
    auto position = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, raw, position] {
        // The close takes a tick of its own: 3 bytes at 100 ms go out at about 100, 200 and 300
        // ms, and the disconnect follows at 400.
        if (*position >= raw.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(raw.mid((*position)++, 1));
    });
    timer->start(m_dripMs);
}
