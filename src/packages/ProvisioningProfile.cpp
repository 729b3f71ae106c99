// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/ProvisioningProfile.h"

#include "formats/PropertyList.h"
#include "packages/PackagesLog.h"
#include "packages/SLArchiveModel.h"
#include "service/DataCheck.h"

#include <QFile>

namespace {
// Turns the signed profile file of an app into a few plain facts and judges them against a given
// time. The bytes of the file are cut down to the property list inside, parsed to a map, and
// fromPropertyList() picks the facts from it. An empty map stands for every failure to read along
// the way and ends as no profile at all. toVariantMap() and fromVariantMap() carry the facts
// through a record and back.
QString stringOf(const QVariant& value)
{
    return DataCheck::isValidString(value) ? value.toString() : QString();
}
} // namespace

bool ProvisioningProfile::isExpired(const QDateTime& now) const
{
    // The expiration moment itself already counts as expired.
    return expirationDate.isValid() && expirationDate <= now;
}

bool ProvisioningProfile::expiresSoon(const QDateTime& now) const
{
    // With kSoonDays at 7 and now at noon on 1 March, a profile that ends at noon on 8 March
    // expires soon; one that ends a second later does not.
    return expirationDate.isValid() && !isExpired(now) && expirationDate <= now.addDays(kSoonDays);
}

QVariantMap ProvisioningProfile::toVariantMap(const QDateTime& now) const
{
    QVariantMap map {
        { QStringLiteral("name"), name },
        { QStringLiteral("teamName"), teamName },
        { QStringLiteral("type"), type },
        { QStringLiteral("deviceCount"), deviceCount },
        { QStringLiteral("expired"), isExpired(now) },
    };
    // Left out rather than written empty; fromVariantMap() then parses an empty string and gets an
    // invalid date again.
    if (expirationDate.isValid()) {
        map.insert(QStringLiteral("expirationDate"), expirationDate.toUTC().toString(Qt::ISODate));
    }
    return map;
}

std::optional<ProvisioningProfile> ProvisioningProfile::fromVariantMap(const QVariant& record)
{
    if (!DataCheck::isValidDictionary(record)) {
        return std::nullopt;
    }
    const QVariantMap map = record.toMap();
    ProvisioningProfile profile;
    profile.name = map.value(QStringLiteral("name")).toString();
    profile.teamName = map.value(QStringLiteral("teamName")).toString();
    profile.type = map.value(QStringLiteral("type")).toString();
    profile.deviceCount = map.value(QStringLiteral("deviceCount")).toInt();
    // The record's "expired" is not read back: it was true for the time of writing, and
    // isExpired() works it out anew from this date.
    profile.expirationDate = QDateTime::fromString(map.value(QStringLiteral("expirationDate")).toString(), Qt::ISODate);
    return profile;
}

std::optional<ProvisioningProfile> ProvisioningProfile::fromPropertyList(const QVariantMap& plist)
{
    if (!DataCheck::isValidDictionary(plist)) {
        return std::nullopt;
    }
    ProvisioningProfile profile;
    profile.name = stringOf(plist.value(QStringLiteral("Name")));
    profile.teamName = stringOf(plist.value(QStringLiteral("TeamName")));
    profile.type = methodOf(plist);
    const QVariant expiration = plist.value(QStringLiteral("ExpirationDate"));
    // Only a real date value is taken. Anything else leaves the date invalid, so the profile never
    // expires.
    if (expiration.typeId() == QMetaType::QDateTime) {
        profile.expirationDate = expiration.toDateTime().toUTC();
    }
    const QVariant devices = plist.value(QStringLiteral("ProvisionedDevices"));
    // A missing list and an empty one both count 0 devices; methodOf() does tell them apart.
    profile.deviceCount = devices.typeId() == QMetaType::QVariantList ? int(devices.toList().size()) : 0;
    return profile;
}

std::optional<ProvisioningProfile> ProvisioningProfile::ofAppFolder(const QString& appFolder)
{
    return fromPropertyList(readPropertyList(appFolder + QStringLiteral("/embedded.mobileprovision")));
}

std::optional<ProvisioningProfile> ProvisioningProfile::ofArchive(const SLArchiveModel& archive)
{
    return fromPropertyList(archive.mobileProvision());
}

QVariantMap ProvisioningProfile::readPropertyList(const QString& profilePath)
{
    QFile file(profilePath);
    // The size is checked before anything is read into memory. A missing file has size 0 and fails
    // at open().
    if (file.size() > PropertyList::maxBytes || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return propertyListOfBytes(file.readAll());
}

QVariantMap ProvisioningProfile::propertyListOfBytes(const QByteArray& profile)
{
    // One character per byte, so that the signature around the property list cannot stop the reading.
    const QString text = QString::fromLatin1(profile);
    const qsizetype begin = text.indexOf(QLatin1String("<plist"));
    if (begin < 0) {
        qCWarning(lcPackages, "unable to find beginning of plist");
        return {};
    }
    // Searched from the opening tag on, so a closing tag in the bytes before it is not matched.
    const qsizetype end = text.indexOf(QLatin1String("</plist>"), begin);
    if (end < 0) {
        qCWarning(lcPackages, "unable to find end of plist");
        return {};
    }
    // The text stops short of the closing tag, which is put back here. Latin-1 maps each byte to
    // one character and back, so UTF-8 text inside the list, such as the bytes C3 A9, comes out
    // unchanged for the parser.
    const QByteArray bytes = QStringLiteral("%1</plist>").arg(text.mid(begin, end - begin)).toLatin1();
    QString error;
    const QVariant value = PropertyList::read(bytes, PropertyList::NoOptions, &error);
    if (!value.isValid()) {
        qCWarning(lcPackages).noquote() << QStringLiteral("error parsing extracted plist \u2014 %1").arg(error);
        return {};
    }
    // A root that is no dictionary gives an empty map, which callers treat as no profile.
    return value.toMap();
}

QString ProvisioningProfile::methodOf(const QVariantMap& profile)
{
    if (!DataCheck::isValidDictionary(profile)) {
        return QStringLiteral("development");
    }
    // The presence of the list decides, not its length: an empty array still counts as listed.
    const bool devicesListed = profile.value("ProvisionedDevices").typeId() == QMetaType::QVariantList;
    const QVariant entitlements = profile.value("Entitlements");
    const bool debuggable
        = entitlements.typeId() == QMetaType::QVariantMap && entitlements.toMap().value("get-task-allow").toBool();
    const bool allDevices = profile.value("ProvisionsAllDevices").toBool();
    // A device list outranks "ProvisionsAllDevices". With a list, "get-task-allow" true gives
    // "development" and false or absent gives "ad-hoc"; without a list that entitlement has no
    // say, and the profile is "enterprise" or "app-store".
    if (devicesListed) {
        return debuggable ? QStringLiteral("development") : QStringLiteral("ad-hoc");
    }
    return allDevices ? QStringLiteral("enterprise") : QStringLiteral("app-store");
}
