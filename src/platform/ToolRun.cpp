// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ToolRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {
constexpr int kSliceMs = 50;

void endWithTheProgram(QProcess& process)
{
#ifdef Q_OS_LINUX
    // The kernel kills the tool when the thread that started it ends: a program stopped by SIGTERM or SIGINT
    // leaves no tool behind. The thread that starts it waits for it here, so it never ends first.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127); // the program ended between fork and prctl
        }
    });
#else
    Q_UNUSED(process)
#endif
}

/** Appends what @p process printed on @p channel to @p into, up to @p cap bytes; false past the cap. */
bool take(QProcess& process, QProcess::ProcessChannel channel, QByteArray& into, qint64 cap)
{
    process.setReadChannel(channel);
    const qint64 available = process.bytesAvailable();
    if (available <= 0) {
        return true;
    }
    const qint64 room = cap - into.size();
    into.append(process.read(qMax<qint64>(0, qMin(available, room))));
    if (available > room) {
        process.read(available - qMax<qint64>(0, room)); // drained, not kept
        return false;
    }
    return true;
}
} // namespace

QString ToolRun::Result::problem(const QString& toolName, const Limits& limits) const
{
    const QString said = QString::fromUtf8(error).section(QLatin1Char('\n'), 0, 0).trimmed();
    switch (status) {
    case Status::Exited:
        if (exitCode == 0) {
            return {};
        }
        return said.isEmpty()
            ? QStringLiteral("%1 ended with exit status %2").arg(toolName).arg(exitCode)
            : QStringLiteral("%1 ended with exit status %2: %3").arg(toolName).arg(exitCode).arg(said);
    case Status::NotFound:
        return QStringLiteral("%1 is not installed").arg(toolName);
    case Status::FailedToStart:
        return QStringLiteral("cannot start %1: %2").arg(toolName, startError);
    case Status::Crashed:
        return QStringLiteral("%1 was ended by a signal before it finished").arg(toolName);
    case Status::TimedOut:
        return QStringLiteral("%1 did not finish within %2 s").arg(toolName).arg(limits.timeoutMs / 1000);
    case Status::OutputTooLarge:
        return QStringLiteral("%1 printed more than %2 MiB").arg(toolName).arg(limits.maxOutputBytes >> 20);
    case Status::Stopped:
        return QStringLiteral("cancelled");
    }
    return {};
}

ToolRun::Result ToolRun::run(
    const QString& program, const QStringList& arguments, const Limits& limits, const std::atomic<bool>* stop)
{
    Result result;
    if (program.isEmpty()) {
        result.status = Status::NotFound;
        return result;
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    endWithTheProgram(process);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        result.status = process.error() == QProcess::FailedToStart && !QFile::exists(program) ? Status::NotFound
                                                                                              : Status::FailedToStart;
        result.startError = process.errorString();
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    const auto stopWith = [&](Status why) {
        process.kill();
        process.waitForFinished(-1);
        result.status = why;
        return result;
    };
    for (;;) {
        // Woken by each piece of output, so that what the tool prints is counted as it comes.
        process.setReadChannel(QProcess::StandardOutput);
        process.waitForReadyRead(kSliceMs);
        const bool finished = process.state() == QProcess::NotRunning;
        if (!take(process, QProcess::StandardOutput, result.output, limits.maxOutputBytes)) {
            return stopWith(Status::OutputTooLarge);
        }
        take(process, QProcess::StandardError, result.error, limits.maxErrorBytes);
        if (finished) {
            break;
        }
        if (stop && stop->load()) {
            return stopWith(Status::Stopped);
        }
        if (clock.elapsed() >= limits.timeoutMs) {
            return stopWith(Status::TimedOut);
        }
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        result.status = Status::Crashed;
        return result;
    }
    result.status = Status::Exited;
    result.exitCode = process.exitCode();
    return result;
}
