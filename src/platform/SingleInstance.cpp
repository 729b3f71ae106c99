// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

namespace {
// One line per request: "open " and a file's path in UTF-8 for each file, then "reopen".
constexpr char kReopen[] = "reopen\n";
constexpr char kOpen[] = "open ";

QString runtimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) {
        dir = QDir::tempPath();
    }
    return dir;
}
} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
{
    const QString base = name.isEmpty() ? QStringLiteral("zeph-uploader") : name;
    m_socketPath = QDir(runtimeFolder()).filePath(base + ".socket");
    m_lock = std::make_unique<QLockFile>(QDir(runtimeFolder()).filePath(base + ".lock"));
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::start(const QStringList& files)
{
    if (!m_lock->tryLock(100)) {
        if (askRunningInstance(files)) {
            return false;
        }
        // The holder does not answer: a stale lock of a program that died.
        m_lock->removeStaleLockFile();
        if (!m_lock->tryLock(100)) {
            return false;
        }
    }
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            socket->setReadBufferSize(kMaxRequest + 1);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // A peer that never finishes its line is not waited for.
            QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        }
    });
    m_server->listen(m_socketPath);
    return true;
}

void SingleInstance::answer(QLocalSocket* socket)
{
    qint64 taken = socket->property("taken").toLongLong();
    while (socket->canReadLine() && taken <= kMaxRequest) {
        QByteArray line = socket->readLine(kMaxRequest + 1);
        taken += line.size();
        if (!line.endsWith('\n')) {
            break; // longer than any request
        }
        line.chop(1);
        if (line == "reopen") {
            Q_EMIT reopenRequested();
            socket->disconnectFromServer();
            return;
        }
        if (line.startsWith(kOpen)) {
            const QString file = QString::fromUtf8(line.mid(qsizetype(sizeof kOpen) - 1));
            if (QDir::isAbsolutePath(file)) {
                Q_EMIT openRequested(file);
            }
        }
    }
    socket->setProperty("taken", taken);
    if (taken > kMaxRequest || socket->bytesAvailable() > kMaxRequest) {
        socket->abort();
    }
}

bool SingleInstance::askRunningInstance(const QStringList& files) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    QByteArray request;
    for (const QString& file : files) {
        request += kOpen + file.toUtf8() + '\n';
    }
    socket.write(request + kReopen);
    socket.waitForBytesWritten(1000);
    socket.waitForDisconnected(1000);
    return true;
}
