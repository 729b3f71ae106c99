// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

/**
 * @brief A watch of a chosen set of folders under a root, with coalesced, main-thread callbacks.
 *
 * The root is always watched; the other folders are the ones given with watchFolders(), each
 * for the entries made, removed, renamed or written directly in it (not recursively). The owner
 * picks what can announce what it looks for, so a large tree costs only the folders that
 * matter. Adding and dropping folders costs the same for each folder however many are watched,
 * and may be done from any thread (a scan on a worker thread sets up what it found).
 *
 * The root itself being made, removed, moved or renamed is reported too: its parent is watched
 * for that, and while the root is missing, its nearest existing ancestor is. A different folder
 * at the root's path drops every watch under it (they follow the old one): the owner is told
 * with the root among the changed folders and watches again what it needs.
 *
 * Changes are coalesced: the first change of a batch starts the latency, and one callback for
 * the whole batch follows when it has passed, with the watched folders in which something
 * changed. The callback runs on the thread that made the watcher, never while it is running.
 */
class FolderWatcher final : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const QStringList& changedFolders)>;

    explicit FolderWatcher(const QString& root, QObject* parent = nullptr);
    ~FolderWatcher() override;

    QString root() const { return m_root; }
    void setLatency(int milliseconds) { m_latency.setInterval(milliseconds); }
    int latency() const { return m_latency.interval(); }
    void setCallback(Callback callback) { m_callback = std::move(callback); }

    /** Starts watching the root; changes before this call are not reported. */
    void start();
    /** Stops and drops every watch. */
    void stop();
    bool isRunning() const;

    /**
     * Watches @p folders (each below the root) as well; folders that do not exist or are
     * watched already are passed over. Thread-safe.
     */
    void watchFolders(const QStringList& folders);
    /** Stops watching @p folders and every watched folder below them. Thread-safe. */
    void unwatchFolders(const QStringList& folders);

    /** The folders watched at the moment: the root (or the ancestor while it is missing), its parent, the chosen ones.
     */
    QStringList watchedFolders() const;
    /** Whether some folder could not be watched because the system's limit of watches was reached. */
    bool reachedLimit() const;

Q_SIGNALS:
    /** Emitted once per batch, after the callback. */
    void changed(const QStringList& changedFolders);
    /** A different folder (or none) now stands at the root's path: every watch below it was dropped. */
    void rootReplaced();

private:
    class Backend;
    void folderChanged(const QString& folder);
    void outsideChanged();
    void deliver();
    void placeRootWatches();
    QByteArray rootIdentity() const;

    QString m_root;
    std::unique_ptr<Backend> m_backend;
    QTimer m_latency;
    Callback m_callback;
    QSet<QString> m_pending; ///< the folders changed in this batch
    QByteArray m_rootIdentity; ///< missing, or device and inode, as last seen
    QString m_outside; ///< the root's parent, or its nearest existing ancestor while it is missing
    bool m_delivering = false;
};
