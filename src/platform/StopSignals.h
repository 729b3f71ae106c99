// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

/**
 * @brief SIGINT and SIGTERM turned into an orderly stop of a command: while an object of
 * this class lives, either signal ends every event loop of the main thread (which unwinds
 * the command as at its end, so that it removes what it made) and is remembered.
 *
 * The handler only writes to a pipe; the rest happens on the event loop. A second signal
 * while the command unwinds is taken as the user insisting: the process ends at once with
 * the signal's status.
 */
class StopSignals final : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    /** The signal that arrived (SIGINT, SIGTERM), or 0; also one that came while no event loop ran. */
    int received() const;
    /** 128 + the signal, as shells report a command ended by it. */
    int exitCode() const { return 128 + received(); }

Q_SIGNALS:
    void stopRequested(int signal);

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_received = 0;
};
