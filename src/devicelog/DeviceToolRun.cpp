// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceToolRun.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

// Runs one external program, collects its two output streams and reports how the run ended.
// start() builds the process and its timer, and read() gathers what arrives. Every end, whether a
// normal exit, a time-out, an overflow or a cancel, goes through finish(). That method lets only
// the first end count, sets the status and then emits finished(), so a handler sees the final
// state.
DeviceToolRun::DeviceToolRun(const QString& program, const QStringList& arguments, QObject* parent)
    : QObject(parent)
    , m_program(program)
    , m_arguments(arguments)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
}

DeviceToolRun::~DeviceToolRun()
{
    // Disconnected before the kill, so that the process's last signals reach no handler of an
    // object being destroyed; finished() is not emitted here.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

QString DeviceToolRun::findTool(const QString& name)
{
    // ZEPH_ADB names the adb client to use (tests point it at nothing, or at the real one with a
    // server of their own), since adb on the search path starts a server of its own.
    if (name == QLatin1String("adb") && qEnvironmentVariableIsSet("ZEPH_ADB")) {
        // A ZEPH_ADB that is set but names no executable file gives an empty result; the search
        // path is not tried instead.
        const QString adb = qEnvironmentVariable("ZEPH_ADB");
        return QFileInfo(adb).isExecutable() && QFileInfo(adb).isFile() ? adb : QString();
    }
    return QStandardPaths::findExecutable(name);
}

void DeviceToolRun::endWithParent()
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

QByteArray DeviceToolRun::allOutput() const
{
    if (m_errorOutput.isEmpty()) {
        return m_output;
    }
    if (m_output.isEmpty() || m_output.endsWith('\n')) {
        return m_output + m_errorOutput;
    }
    return m_output + '\n' + m_errorOutput;
}

void DeviceToolRun::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    // QFileInfo does not look on the search path, so a bare name is taken relative to the current
    // directory; findTool() gives a usable path.
    if (m_program.isEmpty() || !QFileInfo(m_program).isExecutable()) {
        // Reported on the next pass, so that callers connect first and see it like any end.
        QTimer::singleShot(0, this, [this] { finish(Status::NotFound); });
        return;
    }
    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    m_process->setArguments(m_arguments);
    m_process->setProcessEnvironment(m_environment);
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setChildProcessModifier(&DeviceToolRun::endWithParent);
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] { read(false); });
    connect(m_process, &QProcess::readyReadStandardError, this, [this] { read(true); });
    // A tool that never started sends no QProcess::finished, so this error must end the run
    // itself. A crash does send it and is handled below.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            finish(Status::FailedToStart);
        }
    });
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus exitStatus) {
        // What is left in the pipes is read before finish(), because read() does nothing once the
        // status has changed. If this last read passes the limit, TooMuchOutput stands and the
        // later Finished is ignored.
        read(false);
        read(true);
        m_exitCode = exitStatus == QProcess::NormalExit ? exitCode : -1;
        finish(Status::Finished);
    });
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { finish(Status::TimedOut); });
    if (m_timeLimitMs > 0) {
        m_timer->start(m_timeLimitMs);
    }
    m_process->start(QIODevice::ReadOnly);
}

void DeviceToolRun::read(bool isError)
{
    if (!m_process || m_status != Status::Running) {
        return;
    }
    m_process->setReadChannel(isError ? QProcess::StandardError : QProcess::StandardOutput);
    QByteArray& kept = isError ? m_errorOutput : m_output;
    while (m_process->bytesAvailable() > 0) {
        const QByteArray piece = m_process->read(qMin<qint64>(m_process->bytesAvailable(), 64 * 1024));
        // With a limit of 100, 90 bytes kept and a piece of 20, the first 10 are kept and the run
        // ends without outputRead for that piece. Reaching exactly 100 is still allowed.
        if (kept.size() + piece.size() > m_outputLimit) {
            kept += piece.left(m_outputLimit - kept.size());
            finish(Status::TooMuchOutput);
            return;
        }
        kept += piece;
        Q_EMIT outputRead(piece, isError);
        if (m_status != Status::Running) {
            return; // cancelled from the handler
        }
    }
}

void DeviceToolRun::cancel()
{
    finish(Status::Cancelled);
}

void DeviceToolRun::finish(Status status)
{
    if (m_status != Status::Running) {
        return;
    }
    m_status = status;
    if (m_timer) {
        m_timer->stop();
    }
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
    }
    Q_EMIT finished();
}
