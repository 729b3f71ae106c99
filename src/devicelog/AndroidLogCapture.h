// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/AndroidLogShaper.h"
#include "devicelog/ConnectedDevice.h"

#include <QByteArrayView>
#include <QObject>
#include <functional>
#include <memory>

class QThread;

/**
 * @brief Captures the log of one Android device: `adb -s SERIAL logcat -v threadtime`, shaped
 * by AndroidLogShaper on a thread of its own, the entries handed to this object's thread in
 * order, in tasks of a few milliseconds each. When the window falls far behind, reading
 * pauses (adb then waits on its full pipe).
 *
 * The process list that names the processes is asked of the device (`ps`) as new process
 * ids appear. When logcat ends, the device list tells whether the device went away. stop()
 * and the destructor kill adb.
 */
class AndroidLogCapture final : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Starting,
        Streaming, // the first entry has come
        DeviceGone, // logcat ended because the device went away
        Ended, // logcat ended with the device still there (details() has adb's words)
        AdbMissing,
        Stopped,
    };

    using RecordHandler = std::function<void(const DeviceLogRecord& record)>;
    /** Called with each entry's text as UTF-8; the view is valid only during the call. */
    using EntryHandler = std::function<void(QByteArrayView entry)>;

    static constexpr std::size_t kMaxPendingEntries = 200000;
    static constexpr int kToolTimeLimitMs = 10000;

    AndroidLogCapture(const ConnectedDevice& device, RecordHandler handler, QObject* parent = nullptr);
    /** A capture for the entries' text alone, as the window takes them. */
    AndroidLogCapture(const ConnectedDevice& device, EntryHandler handler, QObject* parent = nullptr);
    ~AndroidLogCapture() override;

    void start();
    /** Kills adb; entries not handed over yet are dropped. */
    void stop();

    const ConnectedDevice& device() const { return m_device; }
    State state() const { return m_state; }
    /** adb's own words when the capture ended without the device going away. */
    QString details() const { return m_details; }
    bool hasEnded() const { return m_ended; }

Q_SIGNALS:
    void stateChanged(AndroidLogCapture::State state);
    /** Every entry was handed over and adb has ended. */
    void ended();

private:
    struct Shared;
    class Worker;

    void drain();
    void setState(State state, const QString& details = {});

    ConnectedDevice m_device;
    RecordHandler m_handler;
    EntryHandler m_entryHandler;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    State m_state = State::Starting;
    QString m_details;
    bool m_ended = false;
    bool m_stopped = false;
};
