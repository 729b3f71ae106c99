// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ChildOutputPipe.h"

#include <QProcess>
#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// One pipe buffer: a fast writer cannot make one read, and the entries cut from it, large.
constexpr qsizetype kMaxReadBytes = qsizetype { 64 } * 1024;

/** A pipe whose ends close on exec, made so in one step where the system can. */
bool makePipe(int fds[2])
{
#if defined(__linux__)
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    if (::pipe(fds) != 0) {
        return false;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}
} // namespace

ChildOutputPipe::ChildOutputPipe(QObject* parent)
    : QObject(parent)
{
}

ChildOutputPipe::~ChildOutputPipe()
{
    closeWriteEnd();
    close();
}

bool ChildOutputPipe::attach(QProcess& process)
{
    int fds[2];
    if (!makePipe(fds)) {
        return false;
    }
    m_readEnd = fds[0];
    m_writeEnd = fds[1];
    ::fcntl(m_readEnd, F_SETFL, ::fcntl(m_readEnd, F_GETFL) | O_NONBLOCK);
    // The child's standard output is not one of QProcess's pipes; in the child, between fork
    // and exec, it becomes the writing end of this one.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    const int writeEnd = m_writeEnd;
    process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    m_notifier = new QSocketNotifier(qintptr(m_readEnd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ChildOutputPipe::readNow);
    return true;
}

void ChildOutputPipe::closeWriteEnd()
{
    if (m_writeEnd >= 0) {
        ::close(m_writeEnd);
        m_writeEnd = -1;
    }
}

void ChildOutputPipe::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_readEnd >= 0) {
        ::close(m_readEnd);
        m_readEnd = -1;
    }
}

void ChildOutputPipe::readNow()
{
    if (m_readEnd < 0) {
        return;
    }
    QByteArray data(kMaxReadBytes, Qt::Uninitialized);
    ssize_t n = 0;
    int error = 0;
    do {
        n = ::read(m_readEnd, data.data(), std::size_t(data.size()));
        error = errno;
    } while (n < 0 && error == EINTR);
    if (n > 0) {
        data.resize(n);
        Q_EMIT dataRead(data);
        return; // what is left makes the notifier fire again
    }
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        return;
    }
    if (isOpen()) {
        close();
        Q_EMIT endOfOutput();
    }
}
