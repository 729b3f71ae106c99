// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FolderWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSocketNotifier>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#endif

// Collects changes in a folder tree and reports them in batches, at most about once a second.
// Backend maps folders to inotify watches, or to groups of QFileSystemWatcher where inotify is not
// available, and passes each change to folderChanged(). That method gathers paths in m_pending and
// starts the timer, whose end calls deliver(). A folder outside the root is watched as well, so
// that outsideChanged() notices when the root itself is made, removed or replaced. Subfolders are
// watched only when watchFolders() names them.
Q_LOGGING_CATEGORY(lcFolderWatcher, "zeph.folderwatcher")

namespace {
bool isAtOrBelow(const QString& path, const QString& folder)
{
    // The slash test keeps siblings apart: "/a/bc" starts with "/a/b" but is not below it. The
    // index is valid, since a path that starts with the folder and differs from it is longer.
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}
} // namespace

/**
 * The folders watched and the system's watch behind them. Each add and drop costs the same
 * whatever the number watched; the owner hears of changes on its own thread.
 */
class FolderWatcher::Backend
{
public:
    explicit Backend(FolderWatcher* owner)
        : m_owner(owner)
    {
#ifdef Q_OS_LINUX
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0) {
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, owner);
            QObject::connect(m_notifier, &QSocketNotifier::activated, owner, [this] { readEvents(); });
            return;
        }
        qCWarning(lcFolderWatcher).noquote()
            << "No inotify instance:" << qt_error_string(errno) << "- watching through the toolkit";
#endif
    }

    ~Backend()
    {
#ifdef Q_OS_LINUX
        if (m_fd >= 0) {
            // The notifier goes before the descriptor is closed, so that it never listens on a
            // closed one. Closing an inotify descriptor also ends its watches.
            delete m_notifier;
            ::close(m_fd);
        }
#endif
        // The groups were made without a parent, so nothing else deletes them.
        for (QFileSystemWatcher* group : m_groups) {
            delete group;
        }
    }

    /** Watches @p folder; false when the system refused (its limit of watches reached). */
    bool add(const QString& folder)
    {
        QMutexLocker lock(&m_mutex);
        return addLocked(folder);
    }

    /** Watches each of @p folders below @p root; gives how many the system refused. */
    int addAll(const QStringList& folders, const QString& root)
    {
        QMutexLocker lock(&m_mutex);
        int refused = 0;
        for (const QString& folder : folders) {
            // Folders outside the root are passed over and do not count as refused.
            if (isAtOrBelow(folder, root) && !addLocked(folder)) {
                ++refused;
            }
        }
        return refused;
    }

private:
    bool addLocked(const QString& folder)
    {
        if (m_watches.contains(folder)) {
            return true;
        }
#ifdef Q_OS_LINUX
        if (m_fd >= 0) {
            // IN_CLOSE_WRITE reports a file once its writer closes it, not at each write.
            // IN_ONLYDIR and IN_DONT_FOLLOW keep files and links from being watched.
            constexpr uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE
                | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
            const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask);
            if (wd < 0) {
                if (errno == ENOSPC) {
                    m_reachedLimit = true;
                }
                // Only the limit counts as a refusal. Any other error, such as a folder that has
                // vanished meanwhile, gives true although no watch exists.
                return errno != ENOSPC;
            }
            // A folder moved here keeps its watch: the old path of that watch is stale.
            if (const auto old = m_paths.constFind(wd); old != m_paths.cend()) {
                m_watches.remove(*old);
            }
            // Both maps change together: events arrive with the watch's number, while removals
            // name the folder.
            m_paths.insert(wd, folder);
            m_watches.insert(folder, wd);
            return true;
        }
#endif
        return addToGroup(folder);
    }

public:
    void remove(const QString& folder)
    {
        QMutexLocker lock(&m_mutex);
        removeLocked(folder);
    }

    /** Drops @p folder and everything watched below it. */
    void removeTree(const QString& folder)
    {
        QMutexLocker lock(&m_mutex);
        // The paths are gathered first, because removing entries during the loop would invalidate
        // its iterator.
        QStringList drop;
        for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it) {
            if (isAtOrBelow(it.key(), folder)) {
                drop << it.key();
            }
        }
        for (const QString& path : std::as_const(drop)) {
            removeLocked(path);
        }
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        const QStringList all = m_watches.keys();
        for (const QString& path : all) {
            removeLocked(path);
        }
    }

    QStringList folders() const
    {
        QMutexLocker lock(&m_mutex);
        return m_watches.keys();
    }

    bool contains(const QString& folder) const
    {
        QMutexLocker lock(&m_mutex);
        return m_watches.contains(folder);
    }

    bool reachedLimit() const
    {
        QMutexLocker lock(&m_mutex);
        return m_reachedLimit;
    }

private:
    // Expects m_mutex to be held. The mutex is not recursive, so calling remove() from a method
    // that holds it would deadlock.
    void removeLocked(const QString& folder)
    {
        const auto found = m_watches.constFind(folder);
        if (found == m_watches.cend()) {
            return;
        }
        const int id = *found;
        m_watches.erase(found);
#ifdef Q_OS_LINUX
        if (m_fd >= 0) {
            // Removing a watch makes the system send a last IN_IGNORED event; with its number gone
            // from m_paths, readEvents() skips it.
            m_paths.remove(id);
            ::inotify_rm_watch(m_fd, id);
            return;
        }
#endif
        // The toolkit's watcher is used on the owner's thread only.
        if (id >= 0 && size_t(id) < m_groups.size()) {
            QFileSystemWatcher* group = m_groups[size_t(id)];
            QMetaObject::invokeMethod(group, [group, folder] { group->removePath(folder); });
            // The freed place is taken by a later folder. Groups stay in the vector even when
            // empty, as the ids in m_watches are indexes into it.
            --m_groupSizes[size_t(id)];
        }
    }

    // The toolkit checks each new path against those of the same watcher, so that one watcher
    // with many paths costs the square of their number: small groups keep it linear.
    bool addToGroup(const QString& folder)
    {
        constexpr int groupSize = 128;
        int id = -1;
        // Takes the first group with room: 300 folders added in a row fill groups of 128, 128 and
        // 44.
        for (size_t i = 0; i < m_groupSizes.size(); ++i) {
            if (m_groupSizes[i] < groupSize) {
                id = int(i);
                break;
            }
        }
        if (id < 0) {
            auto* group = new QFileSystemWatcher;
            // The caller may be on another thread than the owner; the group must live on the
            // owner's, where its signals and the calls queued for it are handled.
            group->moveToThread(m_owner->thread());
            QPointer<FolderWatcher> owner = m_owner;
            QObject::connect(group, &QFileSystemWatcher::directoryChanged, m_owner, [owner](const QString& path) {
                if (owner) {
                    owner->folderChanged(path);
                }
            });
            m_groups.push_back(group);
            m_groupSizes.push_back(0);
            id = int(m_groups.size() - 1);
        }
        QFileSystemWatcher* group = m_groups[size_t(id)];
        // Runs at once on the owner's thread and is queued from any other. With the group as
        // context, a queued call is dropped if the group is deleted first.
        QMetaObject::invokeMethod(group, [group, folder] { group->addPath(folder); });
        ++m_groupSizes[size_t(id)];
        m_watches.insert(folder, id);
        return true;
    }

#ifdef Q_OS_LINUX
    void readEvents()
    {
        // The events are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[16384];
        QStringList changed;
        bool overflow = false;
        for (;;) {
            // The descriptor does not block: the loop empties the queue and ends when read() has
            // nothing more to give.
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            QMutexLocker lock(&m_mutex);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Moves on by the header and the name that follows it. This comes before the tests
                // below, so that their continue statements cannot meet the same event again.
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    overflow = true;
                    continue;
                }
                const QString path = m_paths.value(event->wd);
                // An event of a watch that was already dropped has no path any more.
                if (path.isEmpty()) {
                    continue;
                }
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    // Gone, or moved elsewhere: the path no longer names what the watch follows.
                    m_paths.remove(event->wd);
                    m_watches.remove(path);
                    // With IN_IGNORED the system has already removed the watch; the other events
                    // may leave it in place.
                    if (!(event->mask & IN_IGNORED)) {
                        ::inotify_rm_watch(m_fd, event->wd);
                    }
                }
                changed << path;
            }
        }
        if (overflow) {
            // Events were lost: everything may have changed.
            m_owner->folderChanged(m_owner->root());
        }
        // Called after the lock is released, because folderChanged() can lead back into add(),
        // removeTree() and contains(), which take the same mutex.
        for (const QString& path : std::as_const(changed)) {
            m_owner->folderChanged(path);
        }
    }

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<int, QString> m_paths;
#endif
    FolderWatcher* m_owner;
    // Guards the maps, the groups and the limit flag. The methods ending in Locked, and
    // addToGroup(), expect it to be held.
    mutable QMutex m_mutex;
    QHash<QString, int> m_watches; ///< folder to its watch (inotify) or its group (toolkit)
    std::vector<QFileSystemWatcher*> m_groups;
    // Runs parallel to m_groups and counts a folder as soon as its adding is requested, even while
    // that call is still queued.
    std::vector<int> m_groupSizes;
    // Once set it stays set; only a new Backend, made by start() after stop(), begins without it.
    bool m_reachedLimit = false;
};

// The root is made absolute and cleaned because paths are compared as text: a trailing slash or a
// ".." would make isAtOrBelow() fail.
FolderWatcher::FolderWatcher(const QString& root, QObject* parent)
    : QObject(parent)
    , m_root(QDir::cleanPath(QDir(root).absolutePath()))
{
    m_latency.setSingleShot(true);
    m_latency.setInterval(1000);
    connect(&m_latency, &QTimer::timeout, this, &FolderWatcher::deliver);
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::start()
{
    if (m_backend) {
        return;
    }
    m_backend = std::make_unique<Backend>(this);
    m_pending.clear();
    // The identity must be known first, since placeRootWatches() decides by it whether there is a
    // root to watch.
    m_rootIdentity = rootIdentity();
    placeRootWatches();
}

void FolderWatcher::stop()
{
    // With the timer stopped and the pending paths dropped, changes gathered so far are not
    // reported, nor do they show up after a later start().
    m_latency.stop();
    m_pending.clear();
    m_outside.clear();
    m_backend.reset();
}

bool FolderWatcher::isRunning() const
{
    return m_backend != nullptr;
}

void FolderWatcher::watchFolders(const QStringList& folders)
{
    if (!m_backend) {
        return;
    }
    const int refused = m_backend->addAll(folders, m_root);
    if (refused > 0) {
        qCWarning(lcFolderWatcher).noquote() << "Cannot watch" << refused << "folders under" << m_root
                                             << "(the system's limit of watches is reached); changes in them are "
                                                "seen with the next change of the folder that holds them";
    }
}

void FolderWatcher::unwatchFolders(const QStringList& folders)
{
    if (!m_backend) {
        return;
    }
    for (const QString& folder : folders) {
        // The root keeps its own watch even if the caller names it; a folder is dropped with
        // everything watched below it.
        if (folder != m_root && isAtOrBelow(folder, m_root)) {
            m_backend->removeTree(folder);
        }
    }
}

QStringList FolderWatcher::watchedFolders() const
{
    return m_backend ? m_backend->folders() : QStringList();
}

bool FolderWatcher::reachedLimit() const
{
    return m_backend && m_backend->reachedLimit();
}

QByteArray FolderWatcher::rootIdentity() const
{
#ifdef Q_OS_UNIX
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(m_root).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return {};
    }
    // Device and inode, as in "2049:131", tell a new folder from an old one at the same path. A
    // missing root, or one that is no folder, has an empty identity.
    return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
#else
    const QFileInfo info(m_root);
    if (!info.isDir()) {
        return {};
    }
    return info.birthTime().toString(Qt::ISODateWithMs).toUtf8();
#endif
}

void FolderWatcher::placeRootWatches()
{
    QString outside = QFileInfo(m_root).absolutePath();
    if (m_rootIdentity.isEmpty()) {
        // Climbs to the nearest folder that exists: for a root "/a/b/c" of which only "/a" is
        // there, "/a/b" is tried first and "/a" is watched. Each step that appears later moves the
        // watch closer to the root.
        while (!QFileInfo(outside).isDir() && outside != QDir::rootPath()) {
            outside = QFileInfo(outside).absolutePath();
        }
    } else {
        m_backend->add(m_root);
    }
    if (outside != m_outside) {
        if (!m_outside.isEmpty()) {
            m_backend->remove(m_outside);
        }
        m_outside = outside;
    }
    // Does nothing when the folder is still watched, and places the watch again when it was lost.
    m_backend->add(m_outside);
}

void FolderWatcher::folderChanged(const QString& folder)
{
    if (!m_backend) {
        return;
    }
    // A change reported for the root itself takes both paths: its identity is checked and it
    // becomes pending. A change outside only leads to a report if the root turns out to be
    // replaced.
    if (folder == m_root || !isAtOrBelow(folder, m_root)) {
        outsideChanged();
    }
    if (isAtOrBelow(folder, m_root)) {
        m_pending.insert(folder);
    }
    // A running timer is not started again, so a steady stream of changes is still reported and
    // not put off until it pauses.
    if (!m_pending.isEmpty() && !m_latency.isActive()) {
        m_latency.start();
    }
}

void FolderWatcher::outsideChanged()
{
    const QByteArray identity = rootIdentity();
    if (identity != m_rootIdentity) {
        // The root was made, removed, moved or renamed: what was watched below it follows the old folder.
        m_backend->removeTree(m_root);
        m_rootIdentity = identity;
        m_pending.insert(m_root);
        // Must follow removeTree(): with the old entry for the root still in the map, add() would
        // keep the watch on the old folder. Only the root is watched again here; its subfolders
        // need a new watchFolders().
        placeRootWatches();
        Q_EMIT rootReplaced();
    } else if (identity.isEmpty() || !m_backend->contains(m_outside)) {
        // A folder on the way to the missing root may have been made, or the parent replaced.
        placeRootWatches();
    }
}

void FolderWatcher::deliver()
{
    if (!m_backend || m_pending.isEmpty()) {
        return;
    }
    if (m_delivering) {
        // The callback is still running (it may wait in a nested event loop): try again later.
        m_latency.start();
        return;
    }
    QStringList folders(m_pending.cbegin(), m_pending.cend());
    // Sorting puts a folder before those below it, since "/a" is a prefix of "/a/b".
    folders.sort();
    // Emptied before the callback runs, so changes that arrive meanwhile gather for the next
    // delivery and are not lost.
    m_pending.clear();
    m_delivering = true;
    if (m_callback) {
        m_callback(folders);
    }
    m_delivering = false;
    Q_EMIT changed(folders);
}
