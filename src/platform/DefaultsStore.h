// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMutex>
#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

/**
 * @brief The per-user defaults store: string keys, property-list-like values.
 *
 * Backed by QSettings (the platform's defaults on macOS, an INI file elsewhere). The file
 * is kept readable by its owner only. Usable from any thread.
 */
class DefaultsStore final
{
public:
    static DefaultsStore& standard();

    /** Points the store at @p path (tests, scripts); an empty path goes back to the user's own store. */
    static void useFile(const QString& path);

    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;
    QStringList keys() const;

    /** Writes pending changes to disk; false when the store could not be written. */
    bool sync();
    QString fileName() const;

private:
    DefaultsStore();
    void open(const QString& path);
    void protectFile() const;

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
