// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

namespace {
// One line per request: "reopen", or "open " and the file's path in UTF-8.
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

bool SingleInstance::start(const QString& file)
{
    if (!m_lock->tryLock(100)) {
        if (askRunningInstance(file)) {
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
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest) {
            socket->abort();
        }
        return;
    }
    QByteArray line = socket->readLine(kMaxRequest + 1);
    if (line.endsWith('\n')) {
        line.chop(1);
        if (line == "reopen") {
            Q_EMIT reopenRequested();
        } else if (line.startsWith(kOpen)) {
            const QString file = QString::fromUtf8(line.mid(qsizetype(sizeof kOpen) - 1));
            if (QDir::isAbsolutePath(file)) {
                Q_EMIT reopenRequested();
                Q_EMIT openRequested(file);
            }
        }
    }
    socket->disconnectFromServer();
}

bool SingleInstance::askRunningInstance(const QString& file) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    socket.write(file.isEmpty() ? QByteArray(kReopen) : kOpen + file.toUtf8() + '\n');
    socket.waitForBytesWritten(1000);
    socket.waitForDisconnected(1000);
    return true;
}
