// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Carries SIGINT and SIGTERM from the handler, through a pipe, to a socket notifier on the event
// loop, where Qt calls are allowed. g_pending is set in the handler and stays set until another
// object is made, so it both reveals a second signal and answers received() before the pipe is
// read.
int g_pipe[2] = { -1, -1 };
std::atomic<int> g_pending { 0 };
struct sigaction g_previousInt;
struct sigaction g_previousTerm;

void onSignal(int signal)
{
    // A first SIGINT finds 0 here and goes on; a second finds 2 and ends the process with status
    // 130.
    if (g_pending.exchange(signal) != 0) {
        _exit(128 + signal); // the second one: the user insists
    }
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}
} // namespace

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
    if (g_pipe[0] < 0 && ::pipe(g_pipe) != 0) {
        return;
    }
    for (const int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Cleared before the handlers go in, or a signal from an earlier object would make the next
    // first one count as the second.
    g_pending = 0;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::readSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
}

StopSignals::~StopSignals()
{
    // Without a notifier the constructor returned early and saved no previous actions, so there is
    // nothing to put back.
    if (m_notifier) {
        sigaction(SIGINT, &g_previousInt, nullptr);
        sigaction(SIGTERM, &g_previousTerm, nullptr);
    }
}

int StopSignals::received() const
{
    return m_received != 0 ? m_received : g_pending.load();
}

void StopSignals::readSignal()
{
    char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        if (m_received == 0) {
            m_received = static_cast<unsigned char>(byte);
        }
    }
    if (m_received == 0) {
        return;
    }
    Q_EMIT stopRequested(m_received);
    // QCoreApplication::exit ends every running event loop of this thread, the command's local one too.
    QCoreApplication::exit(exitCode());
}
