// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DefaultsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
// Keeps one process-wide set of settings behind a mutex and restricts its INI file to the owner.
// The public methods take the mutex and then use the current QSettings object; open() and
// protectFile() do not lock, so their callers must hold it, except in the constructor. Changed
// values reach the disk for certain only through sync(), which also reports whether that worked.
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

DefaultsStore& DefaultsStore::standard()
{
    static DefaultsStore store;
    return store;
}

DefaultsStore::DefaultsStore()
{
    // An unset variable reads as an empty string, which open() takes as the user's own store.
    open(qEnvironmentVariable("ZEPH_DEFAULTS_FILE"));
}

void DefaultsStore::useFile(const QString& path)
{
    DefaultsStore& store = standard();
    QMutexLocker lock(&store.m_mutex);
    // The shared object stays and only its settings are swapped, so references from standard()
    // remain valid and use the new file from their next call.
    store.open(path);
}

void DefaultsStore::open(const QString& path)
{
    if (m_settings) {
        // Pending changes go to the old file before its settings object is replaced.
        m_settings->sync();
    }
    if (!path.isEmpty()) {
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    } else {
#ifdef Q_OS_MACOS
        m_settings
            = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Zeph", "zeph-uploader");
#else
        m_settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Zeph", "zeph-uploader");
#endif
    }
    protectFile();
}

// The store holds the login state: make the file, and its folder when we make it, private
// before the first write so that it is never readable by others, not even for a moment.
void DefaultsStore::protectFile() const
{
    // Other formats are the platform's own storage, whose permissions are left alone.
    if (m_settings->format() != QSettings::IniFormat) {
        return;
    }
    const QString path = m_settings->fileName();
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    if (!dir.exists()) {
        dir.mkpath(".");
        QFile::setPermissions(
            dir.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    if (!info.exists()) {
        QFile file(path);
        // NewOnly fails if the file has appeared since the check, so contents written by another
        // process are not truncated.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.setPermissions(kOwnerOnly);
        }
    } else if (QFile::permissions(path) != kOwnerOnly) {
        QFile::setPermissions(path, kOwnerOnly);
    }
}

QVariant DefaultsStore::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->value(key);
}

void DefaultsStore::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    m_settings->setValue(key, value);
}

void DefaultsStore::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    m_settings->remove(key);
}

bool DefaultsStore::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

QStringList DefaultsStore::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->allKeys();
}

bool DefaultsStore::sync()
{
    QMutexLocker lock(&m_mutex);
    protectFile();
    m_settings->sync();
    // Writing can put a new file in place of the old one, so the permissions are set again
    // afterwards.
    protectFile();
    return m_settings->status() == QSettings::NoError;
}

QString DefaultsStore::fileName() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->fileName();
}
