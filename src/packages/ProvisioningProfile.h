// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <optional>

class SLArchiveModel;

/**
 * @brief The facts of an app's embedded provisioning profile that decide whether the build
 * can be installed: name, team, type, expiration date and device count. Display-free.
 *
 * `type` follows the archive model's export method rule ("development", "ad-hoc",
 * "enterprise", "app-store"). A profile without an "ExpirationDate" never counts as expired.
 */
struct ProvisioningProfile
{
    /** Days before the expiration date from which a profile is said to expire soon. */
    static constexpr int kSoonDays = 7;

    QString name;
    QString teamName;
    QString type;
    QDateTime expirationDate; ///< UTC; invalid when the profile gives none
    int deviceCount = 0;

    bool isExpired(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    /** Not yet expired, but expired within kSoonDays days of @p now. */
    bool expiresSoon(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    /** "name", "teamName", "type", "expirationDate" (ISO 8601, UTC), "deviceCount", "expired". */
    QVariantMap toVariantMap(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    /** The facts back from toVariantMap's record; none when @p record is no such record. */
    static std::optional<ProvisioningProfile> fromVariantMap(const QVariant& record);

    /** The facts of a profile's property list; none when it is empty. */
    static std::optional<ProvisioningProfile> fromPropertyList(const QVariantMap& profile);
    /** The facts of @p appFolder's "embedded.mobileprovision"; none without a readable one. */
    static std::optional<ProvisioningProfile> ofAppFolder(const QString& appFolder);
    /** The facts of the archive's app's profile; none without a readable one. */
    static std::optional<ProvisioningProfile> ofArchive(const SLArchiveModel& archive);

    /**
     * The property list inside a signed profile file: the text from the first "<plist" to the
     * next "</plist>", read one character per byte so that the signature cannot stop the
     * reading. Empty (with a log line when the file was read) when there is none.
     */
    static QVariantMap readPropertyList(const QString& profilePath);
    /** The same for the bytes of a profile file. */
    static QVariantMap propertyListOfBytes(const QByteArray& profile);

    /** The export method a profile stands for; "development" for an empty one. */
    static QString methodOf(const QVariantMap& profile);
};
