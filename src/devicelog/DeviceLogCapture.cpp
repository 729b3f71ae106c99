// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogCapture.h"

#include "devicelog/DeviceLogShaper.h"
#include "devicelog/EntryHandoff.h"
#include "devicelog/ReaderThread.h"
#include "platform/ChildOutputPipe.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <vector>

// Runs a child tool on a reader thread and hands the entries cut from its output to a handler on
// the capture's own thread. The worker packs the entries of each chunk into a batch and pushes it
// to the shared handoff, and drain() takes the batches out in turn. Status lines go another way,
// as queued calls to setStatus(). The end is announced when the output has ended, the tool is no
// longer running and no batch is left. Those two flags come from separate events, so each change
// to them is made under the shared mutex and the ones that may complete the end post a drain.
Q_LOGGING_CATEGORY(lcDeviceLog, "zeph.devicelog")

namespace {
// Time one main-thread task may spend handing over entries before the event loop runs again.
constexpr qint64 kDrainBudgetNs = 2'000'000;
// A line of the tool's standard error longer than this is taken in parts.
constexpr qsizetype kMaxToolLine = 4096;

// Entries are packed end to end, so each begins where the one before it ended. "ab" and "cde" give
// the text "abcde" with ends 2 and 5. The offsets have 32 bits, which bounds the bytes one batch
// may hold.
struct Batch
{
    QByteArray text; // the entries as UTF-8, one after another
    std::vector<std::uint32_t> ends; // where each entry ends in text
    QByteArray fields; // their hidden fields, one after another
    std::vector<std::uint32_t> fieldEnds; // where each entry's fields end in fields
};
} // namespace

// Owned jointly by the capture and its worker, so it stays valid for whichever of them goes last.
// The flags are read and written under the mutex.
struct DeviceLogCapture::Shared : EntryHandoff<Batch, DeviceLogCapture::kMaxPendingEntries>
{
    bool outputEnded = false;
    bool toolRunning = false;
    bool notStarted = false;
};

// Made without a parent, as an object with one cannot be moved to another thread. The capture
// reaches it through queued calls; it answers through the shared state and postToOwner().
class DeviceLogCapture::Worker final : public QObject
{
public:
    Worker(std::shared_ptr<Shared> shared, QPointer<DeviceLogCapture> owner)
        : m_shared(std::move(shared))
        , m_owner(std::move(owner))
    {
    }

    // The process and the pipe are created here and not in the constructor, so they belong to the
    // thread that runs this call. Each early return goes through notStarted(), without which
    // ended() would not follow.
    void start(const QString& program)
    {
        if (program.isEmpty() || !QFileInfo(program).isFile()) {
            qCWarning(lcDeviceLog, "deviceconsole is missing from the resources: no device log");
            notStarted();
            return;
        }
        m_process = new QProcess(this);
        m_process->setProgram(program);
        m_process->setArguments({});
        m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
        m_pipe = new ChildOutputPipe(this);
        if (!m_pipe->attach(*m_process)) {
            qCWarning(lcDeviceLog, "no pipe for the output of deviceconsole: no device log");
            notStarted();
            return;
        }
        connect(m_pipe, &ChildOutputPipe::dataRead, this, &Worker::readChunk);
        connect(m_pipe, &ChildOutputPipe::endOfOutput, this, &Worker::endOutput);
        connect(m_process, &QProcess::readyReadStandardError, this, [this] { readToolLines(false); });
        // Connected before the start, which may report a failure at once. Only FailedToStart is
        // handled, because finished() does not follow it; after a crash finished() does the work.
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                qCWarning(lcDeviceLog, "deviceconsole could not be started (%s): no device log",
                    qUtf8Printable(m_process->errorString()));
                m_pipe->close();
                notStarted();
            }
        });
        connect(m_process, &QProcess::finished, this, [this] {
            // The last lines are read before the flag is cleared, since setStatus() ignores what
            // arrives once the end was announced.
            readToolLines(true);
            {
                std::lock_guard lock(m_shared->mutex);
                m_shared->toolRunning = false;
                m_shared->postDrain();
            }
        });
        {
            // Set before the start: a failure reported from within start() clears the flag, and
            // setting it afterwards would leave the capture waiting for a tool that never ran.
            std::lock_guard lock(m_shared->mutex);
            m_shared->toolRunning = true;
        }
        m_process->start(QIODevice::ReadOnly);
        // The child holds its own copy of the writing end once started; without ours, the
        // pipe ends when the tool's output does.
        m_pipe->closeWriteEnd();
    }

    // The pipe is null when the program was missing. The output is marked as ended here, but
    // ended() still waits for the tool itself to finish.
    void stop()
    {
        if (m_pipe) {
            m_pipe->close();
        }
        endOutput();
    }

private:
    void readChunk(const QByteArray& chunk)
    {
        // Filled in step with the entries: index i in both lists is the same entry.
        QStringList fields;
        const QStringList entries = m_reader.entriesForChunk(chunk, &fields);
        if (entries.isEmpty()) {
            return;
        }
        Batch batch;
        batch.ends.reserve(std::size_t(entries.size()));
        batch.fieldEnds.reserve(std::size_t(entries.size()));
        // Only an estimate that saves reallocations: a chunk of 4096 bytes with 10 entries
        // reserves 4116, and the text grows if it needs more.
        batch.text.reserve(chunk.size() + entries.size() * 2);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            batch.text.append(entries.at(i).toUtf8());
            // Measured on the UTF-8 bytes, not on the string: "é" is one character but moves the
            // end by 2.
            batch.ends.push_back(std::uint32_t(batch.text.size()));
            batch.fields.append(fields.at(i).toUtf8());
            batch.fieldEnds.push_back(std::uint32_t(batch.fields.size()));
        }
        deliver(std::move(batch));
    }

    // The count is read before the batch is moved away. It has to match what drain() later gives
    // back through handed().
    void deliver(Batch&& batch)
    {
        // Reading pauses while the main thread is far behind; the tool waits on its pipe meanwhile.
        const std::size_t entries = batch.ends.size();
        m_shared->push(std::move(batch), entries);
    }

    // The flags are set first so that the drain posted by endOutput() sees them. The lock is
    // released before that call, which takes the same mutex.
    void notStarted()
    {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->toolRunning = false;
            m_shared->notStarted = true;
        }
        endOutput();
    }

    /** Each complete line of the tool's standard error (and, at its end, the rest) goes to the log and the status. */
    void readToolLines(bool atEnd)
    {
        m_toolLine += m_process->readAllStandardError();
        for (;;) {
            qsizetype end = m_toolLine.indexOf('\n');
            if (end < 0 && m_toolLine.size() >= kMaxToolLine) {
                end = kMaxToolLine;
            }
            if (end < 0 && atEnd && !m_toolLine.isEmpty()) {
                // At the end of the tool, text without a closing newline still counts as a line.
                end = m_toolLine.size();
            }
            if (end < 0) {
                return;
            }
            const QByteArray line = m_toolLine.left(end);
            // Takes the newline along with the line. For a last "abc" without one, end is 3 and
            // min(4, 3) removes just the 3 bytes there are.
            m_toolLine.remove(0, std::min(end + 1, m_toolLine.size()));
            qCInfo(lcDeviceLog, "%s", qUtf8Printable(QString::fromUtf8(line)));
            DeviceLogStatus status;
            if (DeviceLogStatus::fromToolLine(line, status)) {
                postToOwner([status](DeviceLogCapture& owner) { owner.setStatus(status); });
            }
        }
    }

    // The task is copied into the queued call, which runs after this function has returned. The
    // owner is checked again there, as it may have gone in between.
    template <typename Task>
    void postToOwner(Task task)
    {
        QMetaObject::invokeMethod(
            m_owner.data(),
            [owner = m_owner, task] {
                if (owner)
                    task(*owner);
            },
            Qt::QueuedConnection);
    }

    // Reached from the pipe's end, from stop() and from notStarted(), in whatever combination;
    // only the first call counts. The drain is posted even without a new batch, so that
    // finishIfDone() gets its turn.
    void endOutput()
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->outputEnded) {
            return;
        }
        m_shared->outputEnded = true;
        m_shared->postDrain();
    }

    std::shared_ptr<Shared> m_shared;
    QPointer<DeviceLogCapture> m_owner;
    QProcess* m_process = nullptr;
    ChildOutputPipe* m_pipe = nullptr;
    QByteArray m_toolLine;
    DeviceLogChunkReader m_reader;
};

DeviceLogCapture::DeviceLogCapture(EntryHandler handler, QObject* parent)
    : DeviceLogCapture(
        FieldsHandler([handler = std::move(handler)](QByteArrayView entry, QByteArrayView) { handler(entry); }), parent)
{
}

DeviceLogCapture::DeviceLogCapture(FieldsHandler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_shared(std::make_shared<Shared>())
{
    m_shared->drainWith(this, &DeviceLogCapture::drain);
}

DeviceLogCapture::~DeviceLogCapture()
{
    if (!m_thread) {
        return;
    }
    m_shared->stop(false, true);
    // This object only goes when its window is gone for good.
    endReaderThread(m_thread, m_worker);
}

// One object captures one run: the thread pointer is not reset, so a second call does nothing,
// even after stop().
void DeviceLogCapture::start(const QString& program)
{
    if (m_thread) {
        return;
    }
    m_worker = new Worker(m_shared, this);
    m_thread = startReaderThread(m_worker, QStringLiteral("deviceconsole reader"));
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, program] { worker->start(program); }, Qt::QueuedConnection);
}

void DeviceLogCapture::stop()
{
    if (!m_thread || m_stopped) {
        return;
    }
    // Set first, so that a handler calling stop() from within drain() gets no further entry from
    // the current batch.
    m_stopped = true;
    m_shared->stop(true, false);
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->stop(); }, Qt::QueuedConnection);
}

// Calls queued by the worker can arrive after the end, and must not replace the final status.
void DeviceLogCapture::setStatus(const DeviceLogStatus& status)
{
    if (m_ended || status == m_status) {
        return;
    }
    m_status = status;
    Q_EMIT statusChanged(m_status);
}

// Leaves status untouched when it returns false. "deviceconsole: device connected: Phone" gives
// Streaming with the name "Phone"; without ": " and a name, the line must match exactly.
bool DeviceLogStatus::fromToolLine(QByteArrayView line, DeviceLogStatus& status)
{
    static constexpr QByteArrayView kPrefix = "deviceconsole: ";
    static constexpr QByteArrayView kConnected = "device connected";
    if (!line.startsWith(kPrefix)) {
        return false;
    }
    const QByteArrayView said = line.sliced(kPrefix.size());
    if (said == "waiting for a device") {
        status = { State::Waiting, {} };
    } else if (said.startsWith("the device service (usbmuxd) is not running")) {
        status = { State::ServiceMissing, {} };
    } else if (said.startsWith("could not start the syslog relay")) {
        status = { State::RelayFailed, {} };
    } else if (said == kConnected) {
        status = { State::Streaming, {} };
    } else if (said.startsWith(kConnected) && said.sliced(kConnected.size()).startsWith(": ")) {
        status = { State::Streaming, QString::fromUtf8(said.sliced(kConnected.size() + 2)).trimmed() };
    } else {
        return false;
    }
    return true;
}

void DeviceLogCapture::drain()
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        Batch batch;
        if (!m_shared->take(batch)) {
            break;
        }
        // A batch is handed over whole, so entries keep their order across tasks.
        std::uint32_t begin = 0;
        std::uint32_t fieldsBegin = 0;
        // The flag is checked for each entry because the handler may stop the capture.
        for (std::size_t i = 0; i < batch.ends.size() && !m_stopped; ++i) {
            const std::uint32_t end = batch.ends[i];
            const std::uint32_t fieldsEnd = batch.fieldEnds.empty() ? 0 : batch.fieldEnds[i];
            m_handler(QByteArrayView(batch.text.constData() + begin, end - begin),
                QByteArrayView(batch.fields.constData() + fieldsBegin, fieldsEnd - fieldsBegin));
            begin = end;
            fieldsBegin = fieldsEnd;
        }
        // Gives back the whole batch even when the loop was cut short, to balance the count given
        // to push().
        m_shared->handed(batch.ends.size());
        // Checked between batches only, so each task hands over at least one, and a large batch
        // may overrun the 2 ms.
        if (clock.nsecsElapsed() > kDrainBudgetNs) {
            // Let the window paint and the user act before the next batch.
            QMetaObject::invokeMethod(this, &DeviceLogCapture::drain, Qt::QueuedConnection);
            return;
        }
    }
    finishIfDone();
}

// The lock covers only the reading of the flags, as slots run during the signals below. The final
// status is set before m_ended, which would make setStatus() refuse it, and m_ended before the
// signal, so that hasEnded() is already true in the slots and ended() goes out once.
void DeviceLogCapture::finishIfDone()
{
    bool done = false;
    bool notStarted = false;
    {
        std::lock_guard lock(m_shared->mutex);
        done = m_shared->outputEnded && !m_shared->toolRunning && m_shared->batches.empty();
        notStarted = m_shared->notStarted;
    }
    if (done && !m_ended) {
        setStatus({ notStarted ? DeviceLogStatus::State::NotStarted : DeviceLogStatus::State::Ended, {} });
        m_ended = true;
        Q_EMIT ended();
    }
}
