// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>

class QProcess;
class QSocketNotifier;

/**
 * @brief A pipe for a child's standard output that the program can close while the child runs.
 *
 * QProcess holds its end of a child's output pipe until the child has ended, so a child that
 * ends once nobody reads it would never end. This pipe is the program's own: the child writes
 * its standard output into it, and close() takes the reading end away at once. It reads on the
 * thread it lives in, without blocking.
 */
class ChildOutputPipe final : public QObject
{
    Q_OBJECT
public:
    explicit ChildOutputPipe(QObject* parent = nullptr);
    ~ChildOutputPipe() override;

    /**
     * Makes @p process write its standard output here (its standard error stays with the
     * process's own channel). Call before the process starts, and closeWriteEnd() right after.
     * False when no pipe could be made.
     */
    bool attach(QProcess& process);

    /** The child has its copy of the writing end now (or never will): the program's copy goes. */
    void closeWriteEnd();

    /** Stops reading: the child's next write, or its next look, finds nobody reading. */
    void close();

    bool isOpen() const { return m_readEnd >= 0; }

Q_SIGNALS:
    /** What the pipe held, read at once (at most one pipe buffer, 64 KiB). */
    void dataRead(const QByteArray& data);
    /** Every writer has closed its end; the pipe is closed. */
    void endOfOutput();

private:
    void readNow();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
