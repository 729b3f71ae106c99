// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>

/**
 * @brief Runs an outside tool to its end on the calling thread (a worker's), with limits: a
 * time limit, a cap on what it may print, and a flag that stops it. The tool ends with the
 * program: it is killed when the program is, by a signal included (on Linux).
 *
 * Its standard input is empty; its standard output and error are read as it writes them, each
 * up to its cap, so that a tool that prints without end is stopped there, not read whole.
 */
class ToolRun final
{
public:
    struct Limits
    {
        int timeoutMs = 60000;
        qint64 maxOutputBytes = qint64 { 16 } << 20;
        qint64 maxErrorBytes = qint64 { 64 } << 10; ///< more is dropped, the tool goes on
    };

    enum class Status {
        Exited, ///< ended by itself; see exitCode
        NotFound, ///< no program to start
        FailedToStart,
        Crashed, ///< ended by a signal
        TimedOut,
        OutputTooLarge,
        Stopped, ///< the stop flag turned true
    };

    struct Result
    {
        Status status = Status::FailedToStart;
        int exitCode = -1;
        QByteArray output;
        QByteArray error; ///< the first maxErrorBytes of its standard error
        QString startError; ///< why it did not start

        bool succeeded() const { return status == Status::Exited && exitCode == 0; }
        /** One line for a message: what went wrong, "" when it succeeded. */
        QString problem(const QString& toolName, const Limits& limits) const;
    };

    static Result run(const QString& program, const QStringList& arguments, const Limits& limits,
        const std::atomic<bool>* stop = nullptr);
};
