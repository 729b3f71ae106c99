// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

/**
 * @brief Turns SIGINT and SIGTERM into a signal on the main thread while it lives, so that a
 * command can end its tools and leave in order rather than die with them still running.
 */
class StopSignal final : public QObject
{
    Q_OBJECT
public:
    explicit StopSignal(QObject* parent = nullptr);
    ~StopSignal() override;

    bool received() const { return m_received; }

Q_SIGNALS:
    void stopRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
    bool m_received = false;
};
