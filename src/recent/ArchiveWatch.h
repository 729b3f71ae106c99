// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recent/RecentBuilds.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <memory>

class FolderWatcher;
class QThread;

/**
 * @brief The archive folder kept in view: its archives, newest first, rebuilt off the
 * window's thread, and a watch of what can announce a new archive. Display-free.
 *
 * Only what can announce a new archive is watched: the archive folder, its date folders and
 * the folders of the archives found, and, for a folder that is no archive yet (the tools are
 * still writing it), the folders on the way to its app's Info.plist. The watch grows with the
 * number of archives, not with the folders inside them.
 *
 * Scans run on a worker thread, one after the other: the first lists everything and sets the
 * watch up as it goes (each folder is watched before it is listed, so nothing made meanwhile
 * is missed); a rescan after a change looks only where the change was: the archive folder's
 * own entries, one date folder, or one archive. Every scan ends with scanned() on the thread
 * that made the watch.
 */
class ArchiveWatch final : public QObject
{
    Q_OBJECT
public:
    explicit ArchiveWatch(const QString& archiveFolder, QObject* parent = nullptr);
    ~ArchiveWatch() override;

    QString archiveFolder() const { return m_archiveFolder; }
    FolderWatcher* watcher() const { return m_watcher; }

    /** Starts the watch and the first scan; the first scanned() follows. */
    void start();
    bool isStarted() const { return m_started; }
    /** Scans everything again. */
    void rescan();
    /** Scans where the watch saw changes since the last scan (everything when it saw none). */
    void rescanChanged();
    /** Scans requested and not finished yet. */
    int pendingScans() const { return m_pendingScans; }

Q_SIGNALS:
    /** The watch saw a batch of changes (after its latency); rescanChanged() looks at them. */
    void changed();
    /**
     * A scan ended: @p archives in listing order, @p sorted newest first. The models were read
     * on the worker thread and are handed over: from now on they are used on this thread only.
     */
    void scanned(const ArchiveModelList& archives, const ArchiveModelList& sorted);

private:
    class Scanner;
    void requestScan(const QStringList& folders);

    QString m_archiveFolder;
    FolderWatcher* m_watcher;
    QThread* m_thread = nullptr;
    Scanner* m_scanner = nullptr; ///< used on m_thread only
    QObject* m_context = nullptr; ///< lives on m_thread
    std::shared_ptr<std::atomic<bool>> m_stop;
    QStringList m_changed; ///< folders the watch reported since the last scan request
    bool m_rootReplaced = false;
    bool m_started = false;
    int m_pendingScans = 0;
};
