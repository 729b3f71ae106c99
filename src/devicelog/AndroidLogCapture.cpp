// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/AndroidLogCapture.h"

#include "devicelog/DeviceToolRun.h"
#include "devicelog/EntryHandoff.h"
#include "devicelog/ReaderThread.h"
#include "platform/ChildOutputPipe.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QTimer>

namespace {
// Time one main-thread task may spend handing over entries before the event loop runs again.
constexpr qint64 kDrainBudgetNs = 2'000'000;
// A message whose last line came this long ago is complete.
constexpr int kQuietMs = 30;
// 8 MiB, the output limit given to the ps run.
constexpr qint64 kProcessListLimit = 8 << 20;
// 64 KiB, the measure by which adb's error text is cut before it is added to m_errors.
constexpr qint64 kErrorLimit = 64 << 10;

/**
 * Entries on their way to the main thread: as records, or, when only the entries' text is
 * wanted, packed one after another in one buffer, so that the main thread frees one block a
 * batch rather than the reader thread's many small ones.
 */
struct AndroidBatch
{
    std::vector<DeviceLogRecord> records;
    QByteArray text;
    // Where each entry ends in text; it begins where the one before ended. For "ab\n" and "c\n"
    // the ends are 3 and 5.
    std::vector<std::uint32_t> ends;

    // deliver() fills one of the two lists and leaves the other empty, so the one with content
    // gives the count.
    std::size_t size() const { return records.empty() ? ends.size() : records.size(); }
};
} // namespace

// What the reader thread and the capture's thread both use. The fields for the end are written in
// finish() and read in drain(), both times under the handoff's mutex.
struct AndroidLogCapture::Shared : EntryHandoff<AndroidBatch, AndroidLogCapture::kMaxPendingEntries>
{
    bool finished = false; // the worker has nothing more to give
    State finalState = State::Ended;
    QString finalDetails;
    bool stopping = false;
};

// Runs adb and feeds its output to the shaper; pump() passes on the records that are ready. The
// end comes in stages: output and process have both ended, the last message is flushed, the front
// entry has its process name, the device list has answered, and then finish() stores the result
// for drain().
class AndroidLogCapture::Worker final : public QObject
{
public:
    Worker(std::shared_ptr<Shared> shared, const ConnectedDevice& device, bool entriesOnly)
        : m_shared(std::move(shared))
        , m_device(device)
        , m_shaper(device.logName().toUtf8())
        , m_entriesOnly(entriesOnly)
    {
    }

    ~Worker() override { killAdb(); }

    void start()
    {
        m_adb = DeviceToolRun::findTool(QStringLiteral("adb"));
        if (m_adb.isEmpty()) {
            finish(State::AdbMissing, {});
            return;
        }
        // The timer, pipe and process are made here and not in the constructor, because start() is
        // queued to this object and the constructor runs on the caller's thread.
        m_quiet = new QTimer(this);
        m_quiet->setSingleShot(true);
        m_quiet->setInterval(kQuietMs);
        connect(m_quiet, &QTimer::timeout, this, [this] {
            // A message is closed by the line after it, so without this timer the newest one would
            // stay open until the device logs again.
            m_shaper.flush();
            pump();
        });
        m_process = new QProcess(this);
        m_process->setProgram(m_adb);
        m_process->setArguments({ QStringLiteral("-s"), m_device.id, QStringLiteral("logcat"), QStringLiteral("-v"),
            QStringLiteral("threadtime") });
        // adb finds the end of its input at once instead of an open pipe.
        m_process->setStandardInputFile(QProcess::nullDevice());
        m_pipe = new ChildOutputPipe(this);
        if (!m_pipe->attach(*m_process)) {
            finish(State::Ended, QStringLiteral("no pipe for adb's output"));
            return;
        }
        // adb also ends when this program is killed, not only when it next finds its pipe unread.
        m_process->setChildProcessModifier([toPipe = m_process->childProcessModifier()] {
            // Setting a modifier replaces the former one, so the one already on the process is
            // captured and runs first.
            if (toPipe) {
                toPipe();
            }
            DeviceToolRun::endWithParent();
        });
        connect(m_pipe, &ChildOutputPipe::dataRead, this, [this](const QByteArray& chunk) {
            m_shaper.feed(chunk);
            pump();
            // Each chunk starts the wait anew, so the flush comes only after kQuietMs without
            // output.
            m_quiet->start();
        });
        connect(m_pipe, &ChildOutputPipe::endOfOutput, this, [this] {
            // The end of the output and the end of the process are told separately and in no fixed
            // order, so each sets its own flag and endIfDone() waits for both.
            m_outputEnded = true;
            endIfDone();
        });
        connect(m_process, &QProcess::readyReadStandardError, this, [this] {
            const QByteArray said = m_process->readAllStandardError();
            // Takes only what still fits under the limit. The process's buffer is emptied all the
            // same, so a talkative adb does not pile up text.
            m_errors += said.left(kErrorLimit - m_errors.size());
        });
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // QProcess sends no finished() after a failed start, so both end flags are set here.
            // After a crash finished() does follow, and that handler does the work.
            if (error == QProcess::FailedToStart) {
                m_errors += m_process->errorString().toUtf8();
                m_pipe->close();
                m_outputEnded = true;
                m_adbEnded = true;
                endIfDone();
            }
        });
        connect(m_process, &QProcess::finished, this, [this] {
            m_errors += m_process->readAllStandardError().left(kErrorLimit);
            m_adbEnded = true;
            endIfDone();
        });
        m_process->start(QIODevice::ReadOnly);
        // A pipe reports its end only once every write end is closed. The child has its own by
        // now; one kept open here would hold back endOfOutput.
        m_pipe->closeWriteEnd();
    }

    void stop()
    {
        // Set first, so that an endIfDone() reached later does not start the device list.
        m_stopped = true;
        killAdb();
        if (m_pipe) {
            m_pipe->close();
        }
        // Has no effect when the capture had already finished by itself: the first result stays.
        finish(State::Stopped, {});
    }

private:
    void killAdb()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            // Disconnected before the kill, or the end caused here would run the handlers above as
            // if logcat had ended by itself.
            m_process->disconnect(this);
            m_process->kill();
            // Gives the killed process up to two seconds to be collected, which blocks the calling
            // thread for that time.
            m_process->waitForFinished(2000);
        }
        delete m_processList;
        m_processList = nullptr;
        delete m_presence;
        m_presence = nullptr;
    }

    /** Hands over what is ready, and asks for the process list when an entry waits for it. */
    void pump()
    {
        // Holds the records up to the first one that waits for a process name; the ones behind it
        // stay in the shaper, which keeps the order.
        std::vector<DeviceLogRecord> records = m_shaper.take();
        if (!records.empty()) {
            deliver(std::move(records));
        }
        // A set m_processList means that a run is under way, so no second one starts beside it.
        if (m_shaper.needsProcessList() && !m_processList) {
            askProcessList();
        }
    }

    void askProcessList()
    {
        m_processList = new DeviceToolRun(m_adb,
            { QStringLiteral("-s"), m_device.id, QStringLiteral("shell"), QStringLiteral("ps"), QStringLiteral("-A"),
                QStringLiteral("-o"), QStringLiteral("PID,NAME") },
            this);
        m_processList->setTimeLimit(kToolTimeLimitMs);
        m_processList->setOutputLimit(kProcessListLimit);
        connect(m_processList, &DeviceToolRun::finished, this, [this] {
            DeviceToolRun* run = m_processList;
            // Cleared before pump(), which may have to start the next run. The old run is still
            // sending its signal, hence deleteLater() and not delete.
            m_processList = nullptr;
            run->deleteLater();
            // A failed run counts as an empty list: the waiting process ids are marked as asked,
            // and their entries go out with the number as the name.
            m_shaper.applyProcessList(run->succeeded() ? run->output() : QByteArray());
            pump();
            // The end may have been put off for this answer, so it is tried again.
            endIfDone();
        });
        m_processList->start();
    }

    void deliver(std::vector<DeviceLogRecord>&& records)
    {
        AndroidBatch batch;
        if (m_entriesOnly) {
            // The sizes are added up first, so that the text is allocated once and not grown entry
            // by entry.
            qsizetype bytes = 0;
            for (const DeviceLogRecord& record : records) {
                bytes += record.entry.size();
            }
            batch.text.reserve(bytes);
            batch.ends.reserve(records.size());
            for (const DeviceLogRecord& record : records) {
                batch.text += record.entry;
                batch.ends.push_back(std::uint32_t(batch.text.size()));
            }
            records.clear();
        } else {
            batch.records = std::move(records);
        }
        // Counted before the move, which leaves the batch without its content.
        const std::size_t entries = batch.size();
        m_shared->push(std::move(batch), entries);
    }

    // Called from each event that may complete the end, and returns until the last of them has
    // come. m_presenceAsked keeps the device list from being asked twice.
    void endIfDone()
    {
        if (!m_outputEnded || !m_adbEnded || m_stopped || m_presenceAsked) {
            return;
        }
        m_quiet->stop();
        // No further line can come to close the open message.
        m_shaper.flush();
        // The entry in front still needs a name. The answer to the process list calls pump() and
        // then this method again.
        if (m_shaper.needsProcessList()) {
            if (!m_processList) {
                askProcessList();
            }
            return;
        }
        pump();
        // logcat ends for good only when the device goes; the device list tells which it was.
        m_presenceAsked = true;
        m_presence = new DeviceToolRun(m_adb, { QStringLiteral("devices") }, this);
        m_presence->setTimeLimit(kToolTimeLimitMs);
        connect(m_presence, &DeviceToolRun::finished, this, [this] {
            DeviceToolRun* run = m_presence;
            m_presence = nullptr;
            run->deleteLater();
            bool present = false;
            for (const ConnectedDevice& device : ConnectedDevice::parseAdbDevices(run->output())) {
                // A device that is listed but not ready counts as gone, just as one missing from
                // the list.
                present = present || (device.id == m_device.id && device.isReady());
            }
            const QString said = QString::fromUtf8(m_errors).trimmed();
            finish(present ? State::Ended : State::DeviceGone, said);
        });
        m_presence->start();
    }

    void finish(State state, const QString& details)
    {
        std::lock_guard lock(m_shared->mutex);
        // The first call decides. A stop() that arrives after logcat's own end changes neither
        // state nor details.
        if (m_shared->finished) {
            return;
        }
        m_shared->finished = true;
        m_shared->finalState = state;
        m_shared->finalDetails = details;
        // Posted even when no entry is waiting, since drain() is also what reports the end.
        m_shared->postDrain();
    }

    std::shared_ptr<Shared> m_shared;
    ConnectedDevice m_device;
    AndroidLogShaper m_shaper;
    QString m_adb;
    QProcess* m_process = nullptr;
    ChildOutputPipe* m_pipe = nullptr;
    QTimer* m_quiet = nullptr;
    DeviceToolRun* m_processList = nullptr;
    DeviceToolRun* m_presence = nullptr;
    QByteArray m_errors;
    bool m_outputEnded = false;
    bool m_adbEnded = false;
    bool m_stopped = false;
    bool m_presenceAsked = false;
    bool m_entriesOnly = false;
};

AndroidLogCapture::AndroidLogCapture(const ConnectedDevice& device, RecordHandler handler, QObject* parent)
    : QObject(parent)
    , m_device(device)
    , m_handler(std::move(handler))
    , m_shared(std::make_shared<Shared>())
{
    m_shared->drainWith(this, &AndroidLogCapture::drain);
}

AndroidLogCapture::AndroidLogCapture(const ConnectedDevice& device, EntryHandler handler, QObject* parent)
    : AndroidLogCapture(device, RecordHandler(), parent)
{
    // A set entry handler is what makes start() choose the packed text form, so it has to be in
    // place before start().
    m_entryHandler = std::move(handler);
}

AndroidLogCapture::~AndroidLogCapture()
{
    if (!m_thread) {
        return;
    }
    m_shared->stop(false, true);
    endReaderThread(m_thread, m_worker);
}

void AndroidLogCapture::start()
{
    // m_thread is not cleared by stop(), so a capture runs once; a second start() does nothing.
    if (m_thread) {
        return;
    }
    m_worker = new Worker(m_shared, m_device, bool(m_entryHandler));
    m_thread = startReaderThread(m_worker, QStringLiteral("adb logcat reader"));
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->start(); }, Qt::QueuedConnection);
}

void AndroidLogCapture::stop()
{
    if (!m_thread || m_stopped) {
        return;
    }
    // Takes effect on this thread at once: drain() calls no handler after it, even when a handler
    // itself called stop(). The Stopped state comes later, when the worker has finished.
    m_stopped = true;
    m_shared->stop(true, true);
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->stop(); }, Qt::QueuedConnection);
}

void AndroidLogCapture::setState(State state, const QString& details)
{
    // Repeating the same state and details sends no signal.
    if (state == m_state && details == m_details) {
        return;
    }
    m_state = state;
    m_details = details;
    Q_EMIT stateChanged(m_state);
}

// Runs on the capture's own thread, takes batch after batch and calls the handler for each entry.
// When nothing is left to take, it checks whether the worker has finished and reports the end.
void AndroidLogCapture::drain()
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        AndroidBatch batch;
        if (!m_shared->take(batch)) {
            break;
        }
        if (!m_stopped && m_state == State::Starting) {
            setState(State::Streaming);
        }
        for (const DeviceLogRecord& record : batch.records) {
            if (m_stopped) {
                break;
            }
            m_handler(record);
        }
        // With ends 3 and 5 the handler gets bytes 0 to 3 and then 3 to 5. In record form ends is
        // empty and this loop does nothing.
        std::uint32_t begin = 0;
        for (const std::uint32_t end : batch.ends) {
            if (m_stopped) {
                break;
            }
            m_entryHandler(QByteArrayView(batch.text.constData() + begin, end - begin));
            begin = end;
        }
        // The whole batch is reported, even when a stop cut it short, so that dropped entries do
        // not go on counting as pending.
        m_shared->handed(batch.size());
        // Looked at between batches, so at least one is handed over in each task, and a large one
        // may overrun the budget.
        if (clock.nsecsElapsed() > kDrainBudgetNs) {
            // Queued and not called directly, so that waiting events get their turn; the check for
            // the end is left to that next run.
            QMetaObject::invokeMethod(this, &AndroidLogCapture::drain, Qt::QueuedConnection);
            return;
        }
    }
    State finalState = State::Ended;
    QString details;
    bool done = false;
    {
        std::lock_guard lock(m_shared->mutex);
        // Both are read under one lock: finished alone is not enough, as a batch may have been
        // pushed since the last take().
        done = m_shared->finished && m_shared->batches.empty();
        finalState = m_shared->finalState;
        details = m_shared->finalDetails;
    }
    if (done && !m_ended) {
        // Set before the signals, so that hasEnded() is already true in their slots, and a later
        // drain() does not report the end again.
        m_ended = true;
        setState(finalState, details);
        Q_EMIT ended();
    }
}
