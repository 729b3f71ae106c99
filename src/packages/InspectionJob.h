// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/PackageInspection.h"

#include <QObject>
#include <QString>
#include <memory>

template <typename T>
class QFutureWatcher;

/**
 * @brief PackageInspector::inspect on a worker thread, for views that must keep drawing meanwhile.
 *
 * Each start() reads the package into a folder of its own, "inspect-XXXXXX" inside the
 * given work folder, and emits finished() once, on the thread that owns the job. The
 * record's "iconPath" lies in that folder: it stays readable until the next start(), or
 * until the job is destroyed. A refused inspection leaves no folder behind.
 *
 * cancel() (also a start() while one runs, and the destructor) drops the running
 * inspection: finished() is not emitted for it, and its folder is removed on a worker
 * thread once the inspection has stopped. Removing a folder never happens on the
 * caller's thread.
 */
class InspectionJob final : public QObject
{
    Q_OBJECT
public:
    explicit InspectionJob(QObject* parent = nullptr);
    ~InspectionJob() override;

    void start(const QString& path, const QString& workFolder);
    void cancel();
    bool isRunning() const;

    /** Removes, on a worker thread, the folders that inspections of runs that have ended left in @p workFolder. */
    static void clearLeftovers(const QString& workFolder);

    /** Waits for the inspections and removals of every job to end (before the program exits; in tests). */
    static bool waitForWorkers(int msecs = -1);

Q_SIGNALS:
    void finished(const PackageInspection& result);

private:
    struct Run;
    void deliver(const std::shared_ptr<Run>& run);
    void discardKept();

    std::shared_ptr<Run> m_running;
    QFutureWatcher<void>* m_watcher = nullptr;
    /** The run whose result was delivered last; its folder holds the icon shown. */
    std::shared_ptr<Run> m_kept;
};
