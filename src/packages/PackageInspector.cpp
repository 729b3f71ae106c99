// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/PackageInspector.h"

#include "packages/APKReader.h"
#include "packages/IPAReader.h"
#include "packages/ProvisioningProfile.h"
#include "packages/SLArchiveModel.h"

#include <QFileInfo>

// Chooses a reader by the kind of path and returns its record or its reason for failing. kindOf()
// looks at the disk only to tell folders from the rest and otherwise goes by the end of the name;
// inspect() first makes sure that the path exists, then builds an archive's record here from
// SLArchiveModel and leaves files to APKReader or IPAReader.
PackageInspector::Kind PackageInspector::kindOf(const QString& path)
{
    const QFileInfo info(path);
    // Tested before the name, so a folder called "Demo.ipa" is an Archive.
    if (info.isDir()) {
        return Kind::Archive;
    }
    if (path.endsWith(QLatin1String("apk"), Qt::CaseInsensitive)) {
        return Kind::APK;
    }
    // Compared as written: "Demo.APK" is an APK, but "Demo.IPA" is Other, which inspect() still
    // reads as an .ipa.
    if (path.endsWith(QLatin1String("ipa"))) {
        return Kind::IPA;
    }
    return Kind::Other;
}

PackageInspection PackageInspector::inspect(
    const QString& path, const QString& workFolder, const std::atomic<bool>* stop)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        return PackageInspection::failure(QStringLiteral("%1: no such file").arg(path));
    }
    switch (kindOf(path)) {
    case Kind::Archive: {
        const SLArchiveModel model(info.absoluteFilePath());
        if (model.packageName().isNull()) {
            return PackageInspection::failure(QStringLiteral("%1 holds no app under Products/Applications").arg(path));
        }
        // An identity that cannot be read is no identity: the archive is refused, not shown empty.
        if (model.identifier().isNull()) {
            // A null refusal means the property list is readable or absent and merely gives no
            // identifier; such an archive still goes through, without that entry.
            if (const QString refusal = model.infoPlistRefusal(); !refusal.isNull()) {
                return PackageInspection::failure(
                    QStringLiteral("%1: %2 was refused: %3").arg(path, model.packageName(), refusal));
            }
        }
        PackageInspection result;
        result.appInfo = model.toVariantMap();
        if (const auto profile = ProvisioningProfile::ofArchive(model)) {
            result.appInfo.insert(QStringLiteral("provisioning"), profile->toVariantMap());
        }
        return result;
    }
    case Kind::APK:
        return APKReader::inspect(path, workFolder, stop);
    case Kind::IPA:
    case Kind::Other:
        break;
    }
    return IPAReader::inspect(path, workFolder);
}
