// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent/ArchiveWatch.h"

#include "platform/FolderListing.h"
#include "platform/FolderWatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

/**
 * What the worker knows of the archive folder between scans: the date folders in listing order
 * and, in each, its entries with what was read of them. Used on the worker thread only; the
 * models it hands over are never read here again (a rescan reads a fresh one).
 */
class ArchiveWatch::Scanner
{
public:
    Scanner(const QString& root, FolderWatcher* watcher, std::shared_ptr<std::atomic<bool>> stop)
        : m_root(root)
        , m_watcher(watcher)
        , m_stop(std::move(stop))
    {
    }

    /** Scans @p folders (everything when empty) and gives the archives in listing order. */
    ArchiveModelList scan(const QStringList& folders)
    {
        if (folders.isEmpty() || !m_listed) {
            scanRoot(true);
        } else {
            rescan(folders);
        }
        return archives();
    }

private:
    struct Entry
    {
        ArchiveModelPtr model; ///< null while the entry is no archive that can be listed
        std::optional<qint64> modified;
    };
    struct Day
    {
        QStringList order;
        QHash<QString, Entry> entries;
    };

    bool stopped() const { return m_stop->load(std::memory_order_relaxed); }

    static QStringList visible(const QStringList& names)
    {
        QStringList kept;
        kept.reserve(names.size());
        for (const QString& name : names) {
            if (!name.startsWith(QLatin1Char('.'))) {
                kept << name;
            }
        }
        return kept;
    }

    void scanRoot(bool everything)
    {
        m_listed = true;
        const QStringList names = visible(FolderListing::names(m_root));
        QHash<QString, Day> days;
        for (const QString& name : names) {
            if (stopped()) {
                return;
            }
            auto known = m_days.find(name);
            if (!everything && known != m_days.end()) {
                days.insert(name, std::move(*known));
            } else {
                days.insert(name, scanDay(name));
            }
        }
        for (auto it = m_days.cbegin(); it != m_days.cend(); ++it) {
            if (!days.contains(it.key())) {
                m_watcher->unwatchFolders({ dayPath(it.key()) });
            }
        }
        m_dayOrder = names;
        m_days = std::move(days);
    }

    QString dayPath(const QString& day) const { return m_root + QLatin1Char('/') + day; }

    Day scanDay(const QString& day)
    {
        const QString path = dayPath(day);
        // Watched before it is listed: an archive made meanwhile is seen as a change.
        m_watcher->watchFolders({ path });
        Day result;
        result.order = visible(FolderListing::names(path));
        // Its archives are watched before they are read, all at once.
        QStringList archives;
        archives.reserve(result.order.size());
        for (const QString& name : std::as_const(result.order)) {
            archives << path + QLatin1Char('/') + name;
        }
        m_watcher->watchFolders(archives);
        for (qsizetype i = 0; i < archives.size() && !stopped(); ++i) {
            result.entries.insert(result.order.at(i), readEntry(archives.at(i), true));
        }
        return result;
    }

    Entry readEntry(const QString& path, bool watched = false)
    {
        if (!watched) {
            m_watcher->watchFolders({ path });
        }
        Entry entry = read(path);
        if (!entry.model) {
            // Not an archive yet, perhaps still being written: what announces its identity is
            // its app's Info.plist, so the folders on the way there are watched, then it is read again.
            const QString applications = path + QStringLiteral("/Products/Applications");
            QStringList way { path + QStringLiteral("/Products"), applications };
            for (const QString& app : visible(FolderListing::names(applications))) {
                way << applications + QLatin1Char('/') + app;
            }
            m_watcher->watchFolders(way);
            entry = read(path);
        } else if (m_candidates.remove(path)) {
            m_watcher->unwatchFolders({ path + QStringLiteral("/Products") });
        }
        if (!entry.model) {
            m_candidates.insert(path);
        }
        return entry;
    }

    static Entry read(const QString& path)
    {
        Entry entry;
        auto model = std::make_shared<SLArchiveModel>(path);
        // What the list needs of every archive (its identity and date) is read here, off the
        // window's thread; what only the few rows shown need is read for them when shown.
        entry.modified = model->lastModifiedTime();
        // One refused is listed with the reason, so that the user learns why it shows no identity.
        if (RecentBuilds::isListed(*model)) {
            entry.model = std::move(model);
        }
        return entry;
    }

    void rescan(const QStringList& folders)
    {
        QSet<QString> days;
        QHash<QString, QSet<QString>> entries;
        bool root = false;
        for (const QString& folder : folders) {
            if (folder == m_root) {
                root = true;
                continue;
            }
            const QStringList parts = folder.mid(m_root.size() + 1).split(QLatin1Char('/'));
            if (parts.size() == 1) {
                days.insert(parts.first());
            } else if (parts.size() > 1) {
                entries[parts.at(0)].insert(parts.at(1));
            }
        }
        if (root) {
            scanRoot(false);
        }
        for (const QString& day : std::as_const(days)) {
            rescanDay(day);
        }
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (days.contains(it.key())) {
                continue; // looked at with its day
            }
            for (const QString& name : it.value()) {
                rescanEntry(it.key(), name);
            }
        }
    }

    void rescanDay(const QString& day)
    {
        auto known = m_days.find(day);
        if (known == m_days.end()) {
            // A day the archive folder's listing has not shown yet: it is listed with the folder's change.
            if (m_dayOrder.contains(day)) {
                m_days.insert(day, scanDay(day));
            }
            return;
        }
        const QString path = dayPath(day);
        const QStringList names = visible(FolderListing::names(path));
        QHash<QString, Entry> entries;
        for (const QString& name : names) {
            if (stopped()) {
                return;
            }
            const QString entryPath = path + QLatin1Char('/') + name;
            auto old = known->entries.find(name);
            // An entry whose date moved (entries added to it) is read again: it may be newer now.
            if (old != known->entries.end() && old->modified == FolderListing::modificationTime(entryPath)) {
                entries.insert(name, std::move(*old));
            } else {
                entries.insert(name, readEntry(entryPath));
            }
        }
        for (auto it = known->entries.cbegin(); it != known->entries.cend(); ++it) {
            if (!entries.contains(it.key())) {
                forget(path + QLatin1Char('/') + it.key());
            }
        }
        known->order = names;
        known->entries = std::move(entries);
    }

    void rescanEntry(const QString& day, const QString& name)
    {
        auto known = m_days.find(day);
        if (known == m_days.end()) {
            rescanDay(day);
            return;
        }
        const QString path = dayPath(day) + QLatin1Char('/') + name;
        if (!known->entries.contains(name)) {
            rescanDay(day); // its day's listing places it
            return;
        }
        if (!QFileInfo::exists(path)) {
            rescanDay(day);
            return;
        }
        known->entries.insert(name, readEntry(path));
    }

    void forget(const QString& path)
    {
        m_candidates.remove(path);
        m_watcher->unwatchFolders({ path });
    }

    ArchiveModelList archives() const
    {
        ArchiveModelList list;
        for (const QString& day : m_dayOrder) {
            const auto found = m_days.constFind(day);
            if (found == m_days.cend()) {
                continue;
            }
            for (const QString& name : found->order) {
                const Entry entry = found->entries.value(name);
                if (entry.model) {
                    list.append(entry.model);
                }
            }
        }
        return list;
    }

    QString m_root;
    FolderWatcher* m_watcher;
    std::shared_ptr<std::atomic<bool>> m_stop;
    QStringList m_dayOrder;
    QHash<QString, Day> m_days;
    QSet<QString> m_candidates; ///< entries watched down to their app folders
    bool m_listed = false;
};

ArchiveWatch::ArchiveWatch(const QString& archiveFolder, QObject* parent)
    : QObject(parent)
    , m_archiveFolder(QDir::cleanPath(QDir(archiveFolder).absolutePath()))
    , m_watcher(new FolderWatcher(m_archiveFolder, this))
    , m_stop(std::make_shared<std::atomic<bool>>(false))
{
    m_watcher->setCallback([this](const QStringList& folders) {
        m_changed << folders;
        Q_EMIT changed();
    });
    connect(m_watcher, &FolderWatcher::rootReplaced, this, [this] { m_rootReplaced = true; });
}

ArchiveWatch::~ArchiveWatch()
{
    m_stop->store(true);
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_context; // the thread is done: nothing of it runs any more
        delete m_scanner;
    }
}

void ArchiveWatch::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    m_watcher->start();
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("archive scan"));
    m_scanner = new Scanner(m_archiveFolder, m_watcher, m_stop);
    // A context object on the worker thread: what is sent to it runs there, one after the other.
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
    requestScan({});
}

void ArchiveWatch::rescan()
{
    m_changed.clear();
    m_rootReplaced = false;
    requestScan({});
}

void ArchiveWatch::rescanChanged()
{
    QStringList folders = m_changed;
    m_changed.clear();
    if (m_rootReplaced) {
        folders.clear(); // every watch below the root went with the old folder
        m_rootReplaced = false;
    }
    requestScan(folders);
}

void ArchiveWatch::requestScan(const QStringList& folders)
{
    if (!m_started) {
        start(); // the first scan covers the request
        return;
    }
    ++m_pendingScans;
    QPointer<ArchiveWatch> self = this;
    Scanner* scanner = m_scanner;
    QMetaObject::invokeMethod(m_context, [self, scanner, folders, stop = m_stop] {
        ArchiveModelList archives = scanner->scan(folders);
        ArchiveModelList sorted = RecentBuilds::sortedNewestFirst(archives);
        if (stop->load()) {
            return;
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, archives = std::move(archives), sorted = std::move(sorted)] {
                if (!self) {
                    return;
                }
                --self->m_pendingScans;
                Q_EMIT self->scanned(archives, sorted);
            },
            Qt::QueuedConnection);
    });
}
