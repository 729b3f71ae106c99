// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QThread;

/**
 * @brief Runs the device console and hands its entries, in order, to the main thread.
 *
 * The tool starts with no arguments and only its standard output piped; standard input
 * and standard error stay the program's own. Reading, decoding, cutting and shaping run on
 * a thread of their own. Entries reach the entry handler on the thread of this object, one
 * call per entry in output order; one main-thread task runs as many calls as fit in a few
 * milliseconds, so that bursts keep up without freezing the window. When the window falls
 * far behind, reading pauses (the tool then waits on its full pipe) instead of piling up
 * entries in memory.
 *
 * The tool is never waited for and never stopped while this object lives.
 */
class DeviceLogCapture final : public QObject
{
    Q_OBJECT
public:
    /** Called with each entry as UTF-8; the view is valid only during the call. */
    using EntryHandler = std::function<void(QByteArrayView entry)>;

    explicit DeviceLogCapture(EntryHandler handler, QObject* parent = nullptr);
    ~DeviceLogCapture() override;

    /** Starts @p program; a missing or unstartable program is logged once and gives no entries. */
    void start(const QString& program);

    /** The tool's output has ended (or the tool never started) and every entry was handed over. */
    bool hasEnded() const { return m_ended; }

    /** Entries waiting for the main thread at most; the reader pauses above it. */
    static constexpr std::size_t kMaxPendingEntries = 200000;

Q_SIGNALS:
    /** The tool's output has ended and every entry was handed over. */
    void ended();

private:
    struct Shared;
    class Worker;

    void drain();
    void finishIfDone();

    EntryHandler m_handler;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    bool m_ended = false;
};
