// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace {
constexpr char kReopen[] = "reopen\n";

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

bool SingleInstance::start()
{
    if (!m_lock->tryLock(100)) {
        if (askRunningInstance()) {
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
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("reopen")) {
                    Q_EMIT reopenRequested();
                }
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    m_server->listen(m_socketPath);
    return true;
}

bool SingleInstance::askRunningInstance() const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(1000)) {
        return false;
    }
    socket.write(kReopen);
    socket.waitForBytesWritten(1000);
    socket.waitForDisconnected(1000);
    return true;
}
