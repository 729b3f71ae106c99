// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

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
    m_lockPath = QDir(runtimeFolder()).filePath(base + ".lock");
#ifndef Q_OS_UNIX
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    m_lock->setStaleLockTime(0);
#endif
}

SingleInstance::~SingleInstance()
{
#ifdef Q_OS_UNIX
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
#endif
}

bool SingleInstance::tryLock()
{
#ifdef Q_OS_UNIX
    // A lock the kernel holds for the process: nothing is written or synced, and a program that
    // died leaves no stale lock behind.
    if (m_lockFd < 0) {
        m_lockFd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0) {
            return true; // no lock to be had: run, as a program without one would
        }
    }
    return ::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0;
#else
    return m_lock->tryLock(100);
#endif
}

bool SingleInstance::start(const QStringList& files)
{
    if (!tryLock()) {
        if (askRunningInstance(files)) {
            return false;
        }
#ifdef Q_OS_UNIX
        // The holder runs but does not listen yet (it is starting): it gets a moment.
        QThread::msleep(200);
        if (!tryLock()) {
            askRunningInstance(files);
            return false;
        }
#else
        // The holder does not answer: a stale lock of a program that died.
        m_lock->removeStaleLockFile();
        if (!m_lock->tryLock(100)) {
            return false;
        }
#endif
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
