// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>

class QFileSystemWatcher;

/**
 * @brief A recursive watch of a folder tree with coalesced, main-thread callbacks.
 *
 * Every folder of the tree is watched, so entries made, removed or renamed anywhere under
 * the root are seen; sub-folders are added to and dropped from the watch as they come and
 * go. The root itself being made, removed, moved or renamed is reported too: its parent is
 * watched for that, and while the root is missing, its nearest existing ancestor is.
 *
 * Changes are coalesced: the first change of a batch starts the latency, and one callback
 * for the whole batch follows when it has passed. The callback runs on the thread that made
 * the watcher (the main thread), never while it is already running.
 */
class FolderWatcher final : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    explicit FolderWatcher(const QString& root, QObject* parent = nullptr);
    ~FolderWatcher() override;

    QString root() const { return m_root; }
    void setLatency(int milliseconds) { m_latency.setInterval(milliseconds); }
    int latency() const { return m_latency.interval(); }
    void setCallback(Callback callback) { m_callback = std::move(callback); }

    /** Starts watching; changes before this call are not reported. */
    void start();
    void stop();
    bool isRunning() const { return m_running; }

    /** The folders watched at the moment (the tree, or the ancestor while the root is missing). */
    QStringList watchedFolders() const;

Q_SIGNALS:
    /** Emitted once per batch, after the callback. */
    void changed();

private:
    void folderChanged(const QString& path);
    void deliver();
    void resync();
    void watchNewFolders(const QString& folder);
    void watchTree(const QString& folder);
    void addWatches(const QStringList& folders);
    QByteArray rootIdentity() const;
    bool isInTree(const QString& path) const;

    QString m_root;
    QFileSystemWatcher* m_watcher;
    QTimer m_latency;
    Callback m_callback;
    QSet<QString> m_watched; ///< what the watcher watches, kept here to look it up cheaply
    QString m_outside; ///< the root's parent, or its nearest existing ancestor while it is missing
    QByteArray m_rootIdentity; ///< how the root looked at the last resync (missing, or device and inode)
    bool m_running = false;
    bool m_pending = false; ///< a change inside the tree, or to the root itself, is in the batch
    bool m_delivering = false;
    bool m_reportedLimit = false;
};
