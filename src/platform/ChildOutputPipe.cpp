// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ChildOutputPipe.h"

#include <QProcess>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr qsizetype kMaxReadBytes = 4 * 1024 * 1024;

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
    QByteArray data;
    bool atEnd = false;
    while (m_readEnd >= 0 && data.size() < kMaxReadBytes) {
        const qsizetype before = data.size();
        data.resize(before + 65536);
        const ssize_t n = ::read(m_readEnd, data.data() + before, 65536);
        const int error = errno;
        data.resize(before + std::max<qsizetype>(0, n));
        if (n > 0) {
            continue;
        }
        if (n < 0 && error == EINTR) {
            continue;
        }
        atEnd = n == 0 || (error != EAGAIN && error != EWOULDBLOCK);
        break;
    }
    if (!data.isEmpty()) {
        Q_EMIT dataRead(data);
    }
    if (atEnd && isOpen()) {
        close();
        Q_EMIT endOfOutput();
    }
}
