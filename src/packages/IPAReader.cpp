// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/IPAReader.h"

#include "formats/PropertyList.h"
#include "formats/ZipArchive.h"
#include "packages/PackagesLog.h"
#include "packages/ProvisioningProfile.h"
#include "service/DataCheck.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

// Builds the application information record of an .ipa straight from the zip, without extracting
// the app. inspect() picks the app folder with lastAppFolder(), refuses doubled identity entries,
// reads the Info.plist, and then hands its values to iconPath(), which tests candidate names
// against the package's entries. The icon found is written below the work folder and the
// provisioning facts are added last. Trouble with the identity ends in a failure, while an icon
// that cannot be written or an unreadable profile only leaves the result poorer.
Q_LOGGING_CATEGORY(lcPackages, "zeph.packages")

namespace {
QString withoutTrailingSlash(const QString& folder)
{
    QString path = folder;
    // The size test keeps a lone "/" from being chopped to nothing.
    while (path.size() > 1 && path.endsWith('/')) {
        path.chop(1);
    }
    return path;
}

/** The name without its last extension ("AppIcon.png" -> "AppIcon"; "AppIcon60x60" stays whole). */
QString deletingExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf('.');
    // Covers no dot (-1), a name that starts with its only dot, and a dot that belongs to a
    // folder: in "a.b/Icon" the dot is at 1, before the name's start at 4, so the name stays
    // whole.
    if (dot <= 0 || dot < name.lastIndexOf('/') + 1) {
        return name;
    }
    return name.left(dot);
}

QString stringOrEmpty(const QVariant& value)
{
    // The result is empty but not null, so the record holds its key even when the Info.plist lacks
    // the value.
    return DataCheck::isValidString(value) ? value.toString() : QString(QLatin1String(""));
}
} // namespace

QString IPAReader::lastAppFolder(const ZipArchive& package)
{
    // Each child counts where it is first named. For entries in A.app, B.app and A.app again the
    // answer is B.app; without this set the third entry would bring back A.app.
    QSet<QString> seen;
    QString found;
    for (const ZipEntryInfo& entry : package.entries()) {
        if (!entry.refusal.isEmpty() || !entry.path.startsWith(QLatin1String("Payload/"))) {
            continue;
        }
        const QString child = entry.path.section('/', 1, 1);
        if (seen.contains(child)) {
            continue;
        }
        seen.insert(child);
        if (child.endsWith(QLatin1String(".app"))) {
            found = child;
        }
    }
    return found;
}

QString IPAReader::iconPath(
    const QVariantMap& infoPlist, const QString& appFolder, const std::function<bool(const QString&)>& exists)
{
    const auto present = [&exists](const QString& path) { return exists ? exists(path) : QFileInfo::exists(path); };
    // A missing or mistyped level becomes an empty map, so the chain ends in an invalid value
    // rather than needing a check at each step.
    const QVariant files
        = infoPlist.value("CFBundleIcons").toMap().value("CFBundlePrimaryIcon").toMap().value("CFBundleIconFiles");
    if (!DataCheck::isValidArray(files)) {
        return appFolder + QStringLiteral("/Icon.png");
    }
    // constLast() needs a list with at least one element, so nothing may reach it without passing
    // the array check above.
    const QString base = deletingExtension(files.toList().constLast().toString());
    QString path = QStringLiteral("%1/%2.png").arg(appFolder, base);
    if (!present(path)) {
        path = QStringLiteral("%1/%2@2x.png").arg(appFolder, base);
    }
    if (!present(path)) {
        path = QStringLiteral("%1/%2@3x.png").arg(appFolder, base);
    }
    return path;
}

PackageInspection IPAReader::inspect(const QString& packagePath, const QString& workFolder)
{
    if (QFileInfo::exists(packagePath)) {
        qCInfo(lcPackages, "File exist.");
    }
    // With an empty folder the icon's path would begin at "/", outside any work folder.
    if (workFolder.isEmpty()) {
        return PackageInspection::failure(QStringLiteral("no work folder"));
    }
    ZipArchive package;
    QString error;
    if (!package.open(packagePath, &error)) {
        return PackageInspection::failure(error);
    }
    const QString appFolderName = lastAppFolder(package);
    if (appFolderName.isEmpty()) {
        return PackageInspection::failure(QStringLiteral("%1 holds no app folder under Payload").arg(packagePath));
    }
    const QString inPackage = QStringLiteral("Payload/") + appFolderName;
    // The entries the identity comes from must each be one: with two of a name, what is shown may not be what a
    // device installs.
    for (const QString& name : { QStringLiteral("Info.plist"), QStringLiteral("embedded.mobileprovision") }) {
        // A null entry with no error means the name is absent, which is no failure yet: a missing
        // Info.plist shows up below as an app without a name, and a missing profile is allowed.
        if (!package.onlyFile(inPackage + '/' + name, &error) && !error.isEmpty()) {
            return PackageInspection::failure(error);
        }
    }
    QVariantMap info;
    if (const ZipEntryInfo* plist = package.file(inPackage + QStringLiteral("/Info.plist"))) {
        const std::optional<QByteArray> bytes = package.read(*plist, PropertyList::maxBytes, &error);
        if (!bytes) {
            return PackageInspection::failure(error);
        }
        info = PropertyList::read(*bytes).toMap();
    }

    const QFileInfo file(packagePath);
    const quint64 size = file.exists() ? quint64(qMax<qint64>(0, file.size())) : 0;
    QString created = PackageRecord::createdDate(file.exists() ? file.lastModified() : QDateTime());
    // A file time that cannot be formatted is replaced by the current time; for an .apk,
    // BadgingParser fails instead.
    if (!DataCheck::isValidString(created)) {
        created = PackageRecord::createdDate(QDateTime::currentDateTime());
    }

    QVariantMap record;
    record.insert("fileSize", PackageRecord::fileSize(size));
    record.insert("createdDate", created);
    record.insert("packageName", stringOrEmpty(info.value("CFBundleIdentifier")));
    record.insert("appVersion", stringOrEmpty(info.value("CFBundleShortVersionString")));
    record.insert("appBuild", stringOrEmpty(info.value("CFBundleVersion")));

    const QVariant displayName = info.value("CFBundleDisplayName");
    const QVariant name = DataCheck::isValidString(displayName) ? displayName : info.value("CFBundleName");
    // Tests the type and not the content: an absent name is refused, but a CFBundleName that is an
    // empty string passes.
    if (name.typeId() != QMetaType::QString) {
        return PackageInspection::failure(info.isEmpty()
                ? QStringLiteral("%1 has no readable Info.plist").arg(appFolderName)
                : QStringLiteral("the Info.plist of %1 gives no name").arg(appFolderName));
    }
    record.insert("appName", name.toString());

    // The icon is chosen among the package's entries, as it was once among the extracted files.
    const QString folder = withoutTrailingSlash(workFolder);
    // The app folder is given as a path inside the package, so the lookup must go to the entries
    // and not to the disk.
    const QString iconEntry = iconPath(info, inPackage,
        [&package](const QString& path) { return package.contains(ZipArchive::normalizedPath(path)); });
    // A name from the Info.plist that leads out of the package names nothing ("" shows the default icon).
    const QString iconInPackage = ZipArchive::normalizedPath(iconEntry);
    record.insert("iconPath", iconInPackage.isEmpty() ? QString(QLatin1String("")) : folder + '/' + iconInPackage);

    if (!iconInPackage.isEmpty() && !package.onlyFile(iconInPackage, &error) && !error.isEmpty()) {
        return PackageInspection::failure(error);
    }
    PackageInspection result;
    if (const ZipEntryInfo* icon = iconInPackage.isEmpty() ? nullptr : package.file(iconInPackage)) {
        result.iconEntry = icon->path;
        if (!package.writeEntry(*icon, folder, maxIconBytes, &error)) {
            qCInfo(lcPackages).noquote() << "icon left out:" << error;
        }
    }
    // Optional: when reading or parsing fails, the record goes without "provisioning" and the
    // error text is dropped.
    if (const ZipEntryInfo* profile = package.file(inPackage + QStringLiteral("/embedded.mobileprovision"))) {
        const std::optional<QByteArray> bytes = package.read(*profile, PropertyList::maxBytes, &error);
        if (bytes) {
            if (const auto facts
                = ProvisioningProfile::fromPropertyList(ProvisioningProfile::propertyListOfBytes(*bytes))) {
                record.insert("provisioning", facts->toVariantMap());
            }
        }
    }
    // The record is copied into the result here, so whatever it should hold has to be inserted
    // before this line.
    result.appInfo = record;
    return result;
}
