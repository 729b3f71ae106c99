// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

/**
 * @brief One Xcode archive on disk and the app identity derived from it. Display-free.
 *
 * Every property is read from files inside the archive. packageName, identifier, version,
 * build, appName and lastModifiedDate are kept once a read found a value (a read that finds
 * nothing looks again next time); iconPath is kept after its first read; mobileProvision
 * and the values derived from it are read anew on every call. A value that cannot be found
 * is a null QString (an invalid QDateTime, an empty record). Not thread-safe: one thread at a
 * time uses a model (the archive scan reads it on its worker, then hands it to the window).
 */
class SLArchiveModel final
{
public:
    SLArchiveModel() = default;
    explicit SLArchiveModel(const QString& archivePath) { setArchivePath(archivePath); }

    QString archivePath() const { return m_archivePath; }
    void setArchivePath(const QString& path);

    /** Name of the app folder under Products/Applications (e.g. "Demo.app"). */
    QString packageName() const;
    QString bundleName() const;
    QString identifier() const;
    QString version() const;
    QString build() const;
    QString appName() const;
    QString iconPath() const;
    QDateTime lastModifiedDate() const;
    /** The same time in milliseconds since 1970-01-01 UTC (for sorting without time zone work). */
    std::optional<qint64> lastModifiedTime() const;
    /** The embedded provisioning profile's property list; empty when none can be read. */
    QVariantMap mobileProvision() const;
    QString provisionFileName() const;
    /** "development", "ad-hoc", "enterprise" or "app-store", as xcodebuild's export takes it. */
    QString archiveMethod() const;
    /** The archive folder's name up to its first blank. */
    QString archiveName() const;

    /**
     * Why the app's Info.plist was refused (nested too deep, too many nodes, too large, no
     * property-list record); null when it was read, or when there is none to read.
     */
    QString infoPlistRefusal() const;

    /** Every property above by its name, for the command line ("" entries left out). */
    QVariantMap toVariantMap() const;

private:
    QString appFolderPath() const;
    /** The app's Info.plist under @p fileName; only the entries named in @p keys unless it is empty. */
    QVariantMap infoPlist(const QString& fileName, const QStringList& keys = {}) const;

    QString m_archivePath;
    QString keptInfoValue(std::optional<QString>& kept, const QString& fileName, const QString& key) const;

    mutable std::optional<QString> m_packageName;
    mutable std::optional<QString> m_identifier;
    mutable std::optional<QString> m_version;
    mutable std::optional<QString> m_build;
    mutable std::optional<QString> m_appName;
    mutable std::optional<QString> m_iconPath;
    mutable std::optional<qint64> m_lastModifiedTime;
    mutable std::optional<QString> m_infoPlistRefusal;
};
