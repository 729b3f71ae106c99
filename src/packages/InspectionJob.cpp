// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/InspectionJob.h"

#include "packages/InspectionFolder.h"
#include "packages/PackageInspector.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <atomic>
#include <mutex>

namespace {
// Reads packages on a thread pool that every job shares and hands each result back on the job's
// own thread. A Run, held by both the job and its worker, carries the input, the result and the
// folder; its mutex settles whether the worker or cancel() gets rid of the folder. After delivery
// the Run stays in m_kept, so the folder outlives the signal until the next start() or the
// destructor.
QThreadPool& workers()
{
    static QThreadPool pool;
    return pool;
}

void removeInBackground(InspectionFolder folder)
{
    // InspectionFolder can only be moved, so a shared pointer carries it into a lambda that can
    // still be copied. A failed inspection leaves an invalid folder, which needs no task.
    if (folder.isValid()) {
        auto owned = std::make_shared<InspectionFolder>(std::move(folder));
        workers().start([owned] { owned->remove(); });
    }
}
} // namespace

struct InspectionJob::Run
{
    QString path;
    QString workFolder;
    PackageInspection result;

    std::atomic<bool> stop = false; ///< ends a running aapt early
    std::mutex mutex;
    bool cancelled = false; ///< guarded by mutex
    /** Guarded by mutex: the worker has stopped, and the folder is left to whoever decides on it. */
    bool done = false;
    InspectionFolder folder;
};

InspectionJob::InspectionJob(QObject* parent)
    : QObject(parent)
{
}

InspectionJob::~InspectionJob()
{
    cancel();
    discardKept();
}

bool InspectionJob::isRunning() const
{
    return m_running != nullptr;
}

void InspectionJob::clearLeftovers(const QString& workFolder)
{
    if (!workFolder.isEmpty()) {
        workers().start([workFolder] { InspectionFolder::clearStale(workFolder); });
    }
}

bool InspectionJob::waitForWorkers(int msecs)
{
    return workers().waitForDone(msecs);
}

void InspectionJob::start(const QString& path, const QString& workFolder)
{
    cancel();
    discardKept();
    auto run = std::make_shared<Run>();
    run->path = path;
    run->workFolder = workFolder;
    m_running = run;

    auto promise = std::make_shared<QPromise<void>>();
    // A new watcher for each run: cancel() deletes it, and a finish still queued for the old run
    // goes with it.
    m_watcher = new QFutureWatcher<void>(this);
    connect(m_watcher, &QFutureWatcher<void>::finished, this, [this, run] { deliver(run); });
    m_watcher->setFuture(promise->future());
    promise->start();
    workers().start([run, promise] {
        QString error;
        InspectionFolder folder = InspectionFolder::make(run->workFolder, &error);
        PackageInspection result = folder.isValid()
            ? PackageInspector::inspect(run->path, folder.path(), &run->stop)
            : PackageInspection::failure(QStringLiteral("cannot make a folder in %1: %2").arg(run->workFolder, error));
        if (!result.ok()) {
            folder.remove();
        }
        {
            // The decision and the handover happen under one lock. If cancel() came first, the
            // folder goes here; if this block came first, cancel() finds done set and removes the
            // folder itself.
            const std::lock_guard lock(run->mutex);
            run->done = true;
            if (run->cancelled) {
                folder.remove();
            } else {
                run->result = std::move(result);
                run->folder = std::move(folder);
            }
        }
        // Finished only after the result is stored, so deliver() can read it without the mutex.
        promise->finish();
    });
}

void InspectionJob::deliver(const std::shared_ptr<Run>& run)
{
    if (run != m_running) {
        return;
    }
    // Cleared before the signal, so that a slot sees isRunning() false and may call start() again.
    // The watcher is still emitting, hence deleteLater().
    m_running.reset();
    m_watcher->deleteLater();
    m_watcher = nullptr;
    m_kept = run;
    Q_EMIT finished(run->result);
}

void InspectionJob::cancel()
{
    const std::shared_ptr<Run> run = std::exchange(m_running, nullptr);
    if (!run) {
        return;
    }
    delete std::exchange(m_watcher, nullptr);
    // Set before the mutex is taken, so the worker can begin to stop at once.
    run->stop = true;
    const std::lock_guard lock(run->mutex);
    run->cancelled = true;
    if (run->done) {
        // Stopped already, its result on the way here: dropped together with its folder.
        removeInBackground(std::move(run->folder));
    }
}

void InspectionJob::discardKept()
{
    if (const std::shared_ptr<Run> run = std::exchange(m_kept, nullptr)) {
        removeInBackground(std::move(run->folder));
    }
}
