// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/IPAReader.h"

#include "packages/PackagesLog.h"
#include "packages/ProvisioningProfile.h"
#include "platform/PropertyList.h"
#include "platform/ZipArchive.h"
#include "service/DataCheck.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

Q_LOGGING_CATEGORY(lcPackages, "zeph.packages")

namespace {
QString withoutTrailingSlash(const QString& folder)
{
    QString path = folder;
    while (path.size() > 1 && path.endsWith('/')) {
        path.chop(1);
    }
    return path;
}

/** The name without its last extension ("AppIcon.png" -> "AppIcon"; "AppIcon60x60" stays whole). */
QString deletingExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0 || dot < name.lastIndexOf('/') + 1) {
        return name;
    }
    return name.left(dot);
}

QString stringOrEmpty(const QVariant& value)
{
    return DataCheck::isValidString(value) ? value.toString() : QString(QLatin1String(""));
}
} // namespace

QString IPAReader::lastAppFolder(const QString& folder)
{
    const QStringList entries
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QString found;
    for (const QString& entry : entries) {
        if (entry.endsWith(QLatin1String(".app"))) {
            found = entry;
        }
    }
    return found;
}

QString IPAReader::iconPath(const QVariantMap& infoPlist, const QString& appFolder)
{
    const QVariant files
        = infoPlist.value("CFBundleIcons").toMap().value("CFBundlePrimaryIcon").toMap().value("CFBundleIconFiles");
    if (!DataCheck::isValidArray(files)) {
        return appFolder + QStringLiteral("/Icon.png");
    }
    const QString base = deletingExtension(files.toList().constLast().toString());
    QString path = QStringLiteral("%1/%2.png").arg(appFolder, base);
    if (!QFileInfo::exists(path)) {
        path = QStringLiteral("%1/%2@2x.png").arg(appFolder, base);
    }
    if (!QFileInfo::exists(path)) {
        path = QStringLiteral("%1/%2@3x.png").arg(appFolder, base);
    }
    return path;
}

PackageInspection IPAReader::readAppFolder(
    const QString& workFolder, const QString& appFolderName, const QString& packagePath)
{
    const QString appFolder = QStringLiteral("%1/Payload/%2").arg(withoutTrailingSlash(workFolder), appFolderName);
    const QVariantMap info = PropertyList::readDictionaryFile(appFolder + QStringLiteral("/Info.plist"));

    const QFileInfo package(packagePath);
    const quint64 size = package.exists() ? quint64(qMax<qint64>(0, package.size())) : 0;
    QString created = PackageRecord::createdDate(package.exists() ? package.lastModified() : QDateTime());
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
    if (name.typeId() != QMetaType::QString) {
        return PackageInspection::failure(info.isEmpty()
                ? QStringLiteral("%1 has no readable Info.plist").arg(appFolderName)
                : QStringLiteral("the Info.plist of %1 gives no name").arg(appFolderName));
    }
    record.insert("appName", name.toString());
    record.insert("iconPath", iconPath(info, appFolder));
    // Read now: the form removes the extraction as soon as it has shown the package.
    if (const auto profile = ProvisioningProfile::ofAppFolder(appFolder)) {
        record.insert("provisioning", profile->toVariantMap());
    }

    PackageInspection result;
    result.appInfo = record;
    return result;
}

PackageInspection IPAReader::inspect(const QString& packagePath, const QString& workFolder)
{
    if (QFileInfo::exists(packagePath)) {
        qCInfo(lcPackages, "File exist.");
    }
    if (workFolder.isEmpty()) {
        return PackageInspection::failure(QStringLiteral("no work folder"));
    }
    const QString folder = withoutTrailingSlash(workFolder);
    const QString payload = folder + QStringLiteral("/Payload");
    // Nothing of an earlier package may be read for this one.
    if (QFileInfo(payload).isSymLink() ? !QFile::remove(payload) : !QDir(payload).removeRecursively()) {
        return PackageInspection::failure(QStringLiteral("cannot remove the earlier %1").arg(payload));
    }
    const ZipExtraction extraction = ZipArchive::extractAll(packagePath, folder);
    if (!extraction.ok()) {
        return PackageInspection::failure(extraction.error);
    }
    const QString appFolderName = lastAppFolder(payload);
    if (appFolderName.isEmpty()) {
        return PackageInspection::failure(QStringLiteral("%1 holds no app folder under Payload").arg(packagePath));
    }
    return readAppFolder(folder, appFolderName, packagePath);
}
