// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QThread;

/** @brief What the device console says it is doing, on its standard error. */
struct DeviceLogStatus
{
    enum class State {
        Starting, // started, nothing said yet
        Waiting, // waiting for a device
        Streaming, // relaying a device's log
        RelayFailed, // a device is there, but its log relay would not start
        ServiceMissing, // the device service (usbmuxd) is not running: no device can be reached
        Ended, // the tool has ended
        NotStarted, // the tool is missing or could not be started
    };
    State state = State::Starting;
    QString deviceName; // while streaming, when the device told it

    /** The status a line of the tool's standard error announces; false when it announces none. */
    static bool fromToolLine(QByteArrayView line, DeviceLogStatus& status);

    friend bool operator==(const DeviceLogStatus&, const DeviceLogStatus&) = default;
};

/**
 * @brief Runs the device console and hands its entries, in order, to the main thread.
 *
 * The tool starts with no arguments; its standard output comes through a pipe of our own and
 * its standard error is read for what the tool says it is doing (each line also goes to the
 * diagnostic log); standard input stays the program's own. Reading, decoding, cutting and
 * shaping run on a thread of their own. Entries reach the entry handler on the thread of this
 * object, one call per entry in output order; one main-thread task runs as many calls as fit
 * in a few milliseconds, so that bursts keep up without freezing the window. When the window
 * falls far behind, reading pauses (the tool then waits on its full pipe) instead of piling up
 * entries in memory.
 *
 * stop() closes the output pipe; the tool ends by itself when it finds nobody reading. The
 * tool is never killed while this object lives.
 */
class DeviceLogCapture final : public QObject
{
    Q_OBJECT
public:
    /** Called with each entry as UTF-8; the view is valid only during the call. */
    using EntryHandler = std::function<void(QByteArrayView entry)>;
    /** Called with each entry and its hidden fields (see DeviceLogShaper::shapeWithFields()). */
    using FieldsHandler = std::function<void(QByteArrayView entry, QByteArrayView fields)>;

    explicit DeviceLogCapture(EntryHandler handler, QObject* parent = nullptr);
    explicit DeviceLogCapture(FieldsHandler handler, QObject* parent = nullptr);
    ~DeviceLogCapture() override;

    /** Starts @p program; a missing or unstartable program is logged once and gives no entries. */
    void start(const QString& program);

    /** Stops reading: entries not handed over yet are dropped, and the tool's output pipe is closed. */
    void stop();

    /** The tool has ended (or never started) and every entry was handed over or dropped. */
    bool hasEnded() const { return m_ended; }

    const DeviceLogStatus& status() const { return m_status; }

    /** Entries waiting for the main thread at most; the reader pauses above it. */
    static constexpr std::size_t kMaxPendingEntries = 50000;

Q_SIGNALS:
    /** The tool has ended and every entry was handed over. */
    void ended();
    void statusChanged(const DeviceLogStatus& status);

private:
    struct Shared;
    class Worker;

    void drain();
    void finishIfDone();
    void setStatus(const DeviceLogStatus& status);

    FieldsHandler m_handler;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    DeviceLogStatus m_status;
    bool m_ended = false;
    bool m_stopped = false;
};
