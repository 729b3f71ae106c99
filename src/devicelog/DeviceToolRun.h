// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

class QProcess;
class QTimer;

/**
 * @brief One run of a device tool (adb, ideviceinstaller, idevice_id, …): a time limit, its
 * output read as the tool writes it and capped, and the tool killed when the run is
 * cancelled, the time is up, the output is too large or the run object goes.
 *
 * Standard output and standard error are kept apart, each up to the limit. Nothing is run
 * through a shell: the arguments reach the tool as they are.
 */
class DeviceToolRun final : public QObject
{
    Q_OBJECT
public:
    enum class Status {
        Running,
        Finished, // the tool ended by itself; exitCode() tells how
        NotFound, // no such program
        FailedToStart,
        TimedOut,
        TooMuchOutput,
        Cancelled,
    };

    DeviceToolRun(const QString& program, const QStringList& arguments, QObject* parent = nullptr);
    ~DeviceToolRun() override;

    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }
    void setOutputLimit(qint64 bytes) { m_outputLimit = bytes; }
    void setEnvironment(const QProcessEnvironment& environment) { m_environment = environment; }

    void start();
    /** Kills the tool; finished() follows with Cancelled. Nothing happens after the end. */
    void cancel();

    Status status() const { return m_status; }
    bool succeeded() const { return m_status == Status::Finished && m_exitCode == 0; }
    int exitCode() const { return m_exitCode; }
    const QByteArray& output() const { return m_output; }
    const QByteArray& errorOutput() const { return m_errorOutput; }
    /** Both outputs, standard output first, for a failure's details. */
    QByteArray allOutput() const;
    QString program() const { return m_program; }

    /** The full path of @p name on the search path; empty when it is not installed. */
    static QString findTool(const QString& name);
    /** Makes a child of this program end with it (on Linux); for QProcess::setChildProcessModifier. */
    static void endWithParent();

Q_SIGNALS:
    /** A piece of standard output or standard error, as the tool wrote it. */
    void outputRead(const QByteArray& piece, bool isError);
    void finished();

private:
    void read(bool isError);
    void finish(Status status);

    QString m_program;
    QStringList m_arguments;
    QProcessEnvironment m_environment;
    int m_timeLimitMs = 30000;
    qint64 m_outputLimit = 1 << 20;
    QProcess* m_process = nullptr;
    QTimer* m_timer = nullptr;
    Status m_status = Status::Running;
    int m_exitCode = -1;
    QByteArray m_output;
    QByteArray m_errorOutput;
    bool m_started = false;
};
