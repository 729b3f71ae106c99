// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/StopSignal.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Carries SIGINT and SIGTERM out of the signal handler through a pipe: the handler writes one
// byte, and the event loop's notifier drains it and emits stopRequested(). The pipe and the saved
// handlers are shared by the whole process, so one instance owns them at a time and its destructor
// puts the old handlers back.
int g_pipe[2] = { -1, -1 };
struct sigaction g_oldInt;
struct sigaction g_oldTerm;

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}
} // namespace
#endif

StopSignal::StopSignal(QObject* parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    // An instance created while another holds the pipe stays inert, without a notifier.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_oldInt);
    ::sigaction(SIGTERM, &action, &g_oldTerm);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Draining merges several pending signals into one stopRequested().
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) { }
        m_received = true;
        Q_EMIT stopRequested();
    });
#endif
}

StopSignal::~StopSignal()
{
#ifdef Q_OS_UNIX
    if (!m_notifier) {
        return;
    }
    ::sigaction(SIGINT, &g_oldInt, nullptr);
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
#endif
}
