// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FolderWatcher.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

Q_LOGGING_CATEGORY(lcFolderWatcher, "zeph.folderwatcher")

FolderWatcher::FolderWatcher(const QString& root, QObject* parent)
    : QObject(parent)
    , m_root(QDir::cleanPath(QDir(root).absolutePath()))
    , m_watcher(new QFileSystemWatcher(this))
{
    m_latency.setSingleShot(true);
    m_latency.setInterval(1000);
    connect(&m_latency, &QTimer::timeout, this, &FolderWatcher::deliver);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatcher::folderChanged);
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::start()
{
    if (m_running) {
        return;
    }
    m_running = true;
    m_pending = false;
    m_rootIdentity = rootIdentity();
    resync();
}

void FolderWatcher::stop()
{
    m_running = false;
    m_pending = false;
    m_latency.stop();
    const QStringList folders = m_watcher->directories();
    if (!folders.isEmpty()) {
        m_watcher->removePaths(folders);
    }
    m_watched.clear();
    m_outside.clear();
}

QStringList FolderWatcher::watchedFolders() const
{
    return m_watcher->directories();
}

bool FolderWatcher::isInTree(const QString& path) const
{
    return path == m_root || path.startsWith(m_root + QLatin1Char('/'));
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
    return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
#else
    const QFileInfo info(m_root);
    if (!info.isDir()) {
        return {};
    }
    return info.birthTime().toString(Qt::ISODateWithMs).toUtf8();
#endif
}

void FolderWatcher::folderChanged(const QString& path)
{
    if (!m_running) {
        return;
    }
    if (isInTree(path)) {
        m_pending = true;
        // Folders made in this one are watched at once, so that what is written into them
        // while the batch waits is seen too.
        if (QFileInfo(path).isDir()) {
            watchNewFolders(path);
        } else {
            m_watched.remove(path); // the watcher dropped it
        }
    } else if (rootIdentity() != m_rootIdentity) {
        // The root was made, removed, moved or renamed.
        m_pending = true;
        resync();
    } else if (!QFileInfo(m_root).isDir()) {
        // A folder on the way to the missing root may have been made: watch the nearest one.
        resync();
    }
    if (m_pending && !m_latency.isActive()) {
        m_latency.start();
    }
}

void FolderWatcher::deliver()
{
    if (!m_running) {
        return;
    }
    resync();
    if (!m_pending) {
        return;
    }
    if (m_delivering) {
        // The callback is still running (it may wait in a nested event loop): try again later.
        m_latency.start();
        return;
    }
    m_pending = false;
    m_delivering = true;
    if (m_callback) {
        m_callback();
    }
    m_delivering = false;
    Q_EMIT changed();
}

void FolderWatcher::resync()
{
    const QByteArray identity = rootIdentity();
    const QStringList watched = m_watcher->directories();
    m_watched = QSet<QString>(watched.begin(), watched.end());
    QStringList drop;
    if (identity != m_rootIdentity) {
        // A different folder now stands at the root's path: the old watches follow the old one.
        for (const QString& folder : watched) {
            if (isInTree(folder)) {
                drop << folder;
            }
        }
        m_rootIdentity = identity;
    } else {
        for (const QString& folder : watched) {
            if (isInTree(folder) && !QFileInfo(folder).isDir()) {
                drop << folder;
            }
        }
    }

    QString outside;
    if (identity.isEmpty()) {
        outside = QFileInfo(m_root).absolutePath();
        while (!QFileInfo(outside).isDir() && outside != QDir::rootPath()) {
            outside = QFileInfo(outside).absolutePath();
        }
    } else {
        outside = QFileInfo(m_root).absolutePath();
    }
    if (outside != m_outside) {
        if (!m_outside.isEmpty() && watched.contains(m_outside)) {
            drop << m_outside;
        }
        m_outside = outside;
    }
    if (!drop.isEmpty()) {
        m_watcher->removePaths(drop);
        for (const QString& folder : std::as_const(drop)) {
            m_watched.remove(folder);
        }
    }
    if (!m_watched.contains(m_outside) && QFileInfo(m_outside).isDir()) {
        addWatches({ m_outside });
    }
    if (!identity.isEmpty()) {
        watchTree(m_root);
    }
}

void FolderWatcher::watchNewFolders(const QString& folder)
{
    // Only what is new below this folder is walked: a change at the top does not cost a walk of the tree.
    QStringList fresh;
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    while (it.hasNext()) {
        const QString path = QDir::cleanPath(it.next());
        if (!m_watched.contains(path)) {
            fresh << path;
        }
    }
    if (!m_watched.contains(folder)) {
        fresh.prepend(folder);
    }
    for (const QString& path : std::as_const(fresh)) {
        watchTree(path);
    }
}

void FolderWatcher::watchTree(const QString& folder)
{
    QStringList add;
    if (!m_watched.contains(folder)) {
        add << folder;
    }
    QDirIterator it(
        folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir::cleanPath(it.next());
        if (!m_watched.contains(path)) {
            add << path;
        }
    }
    addWatches(add);
}

void FolderWatcher::addWatches(const QStringList& folders)
{
    if (folders.isEmpty()) {
        return;
    }
    const QStringList failed = m_watcher->addPaths(folders);
    const QSet<QString> failedSet(failed.begin(), failed.end());
    QStringList missing;
    for (const QString& path : folders) {
        if (!failedSet.contains(path)) {
            m_watched.insert(path);
        } else if (QFileInfo(path).isDir()) {
            missing << path;
        }
    }
    if (!missing.isEmpty() && !m_reportedLimit) {
        m_reportedLimit = true;
        qCWarning(lcFolderWatcher).noquote() << "Cannot watch" << missing.size() << "folders under" << m_root
                                             << "(the system's limit of watches may be reached); changes in them are "
                                                "seen with the next change elsewhere";
    }
}
