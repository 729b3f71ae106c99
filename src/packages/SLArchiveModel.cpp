// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/SLArchiveModel.h"

#include "formats/PropertyList.h"
#include "formats/PropertyListFile.h"
#include "packages/IPAReader.h"
#include "packages/PackagesLog.h"
#include "packages/ProvisioningProfile.h"
#include "platform/FolderListing.h"
#include "service/DataCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// Answers questions about an Xcode archive folder by reading it on demand. Nearly everything
// starts from packageName(), which finds the app folder; the property list and the provisioning
// profile are then read inside it. Several answers are kept in optional members until
// setArchivePath() clears them, while most failed lookups are not kept and are tried again on the
// next call. A null string means "not found", and toVariantMap() leaves such entries out.
QString deletingExtension(const QString& name)
{
    // A leading dot does not count: "Demo.app" becomes "Demo", but ".app" stays whole.
    const qsizetype dot = name.lastIndexOf('.');
    return dot > 0 ? name.left(dot) : name;
}

/**
 * The file @p name of @p folder, the name matched without regard to case as on the platform's
 * default file system: the name as given, else "Info.plist" (the form the tools write) when
 * @p name is another form of it, else the first listed entry whose name matches; empty when
 * there is none.
 */
QString caseInsensitivePath(const QString& folder, const QString& name)
{
    // Only an absent file moves on to the next: a present one that cannot be read is the one.
    if (QFileInfo::exists(folder + '/' + name)) {
        return folder + '/' + name;
    }
    const QString written = QStringLiteral("Info.plist");
    // For "info.plist" this prefers "Info.plist" over another spelling such as "INFO.plist", which
    // the unsorted listing below might return first.
    if (name != written && name.compare(written, Qt::CaseInsensitive) == 0
        && QFileInfo::exists(folder + '/' + written)) {
        return folder + '/' + written;
    }
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) {
            return folder + '/' + entry;
        }
    }
    return {};
}

/** The record in caseInsensitivePath() (only the entries named in @p keys, unless that is empty). */
QVariantMap caseInsensitiveRecord(const QString& folder, const QString& name, const QStringList& keys)
{
    const QString path = caseInsensitivePath(folder, name);
    return path.isEmpty() ? QVariantMap() : PropertyList::readDictionaryFile(path, keys);
}
} // namespace

void SLArchiveModel::setArchivePath(const QString& path)
{
    // Each kept answer belongs to the old path, so a new optional member that caches something
    // must be reset here too.
    m_archivePath = path;
    m_packageName.reset();
    m_identifier.reset();
    m_version.reset();
    m_build.reset();
    m_appName.reset();
    m_iconPath.reset();
    m_lastModifiedTime.reset();
    m_infoPlistRefusal.reset();
}

QString SLArchiveModel::packageName() const
{
    if (m_packageName) {
        return *m_packageName;
    }
    const QStringList entries = FolderListing::names(m_archivePath + QStringLiteral("/Products/Applications"));
    QString found;
    // There is no break: of several matching entries the last one listed wins.
    for (const QString& entry : entries) {
        if (entry.contains(QLatin1String(".app"))) {
            found = entry;
        }
    }
    // Not kept, so an app that appears later is found by the next call. The result is a null
    // string, which the other methods test for with isNull().
    if (found.isEmpty()) {
        return {};
    }
    m_packageName = found;
    return found;
}

QString SLArchiveModel::bundleName() const
{
    const QString name = packageName();
    return name.isNull() ? QString() : deletingExtension(name);
}

QString SLArchiveModel::appFolderPath() const
{
    // Both values go into one arg() call, so a "%2" within the archive path is not taken for a
    // placeholder. Without an app the result ends at the slash, which is why infoPlist() and
    // mobileProvision() check packageName() first.
    return QStringLiteral("%1/Products/Applications/%2").arg(m_archivePath, packageName());
}

QVariantMap SLArchiveModel::infoPlist(const QString& fileName, const QStringList& keys) const
{
    if (packageName().isNull()) {
        return {};
    }
    return caseInsensitiveRecord(appFolderPath(), fileName, keys);
}

// Returns the value in kept, or reads the one key from the property list and stores it there.
// Callers pass the member that belongs to the key. A missing key stores nothing, so the file is
// read again next time.
QString SLArchiveModel::keptInfoValue(std::optional<QString>& kept, const QString& fileName, const QString& key) const
{
    if (kept) {
        return *kept;
    }
    const QVariant value = infoPlist(fileName, { key }).value(key);
    if (!value.isValid()) {
        return {};
    }
    kept = value.toString();
    return *kept;
}

QString SLArchiveModel::identifier() const
{
    return keptInfoValue(m_identifier, QStringLiteral("info.plist"), QStringLiteral("CFBundleIdentifier"));
}

QString SLArchiveModel::version() const
{
    return keptInfoValue(m_version, QStringLiteral("info.plist"), QStringLiteral("CFBundleShortVersionString"));
}

QString SLArchiveModel::build() const
{
    return keptInfoValue(m_build, QStringLiteral("info.plist"), QStringLiteral("CFBundleVersion"));
}

QString SLArchiveModel::appName() const
{
    if (m_appName) {
        return *m_appName;
    }
    const QVariantMap info = infoPlist(QStringLiteral("Info.plist"), { "CFBundleDisplayName", "CFBundleName" });
    // Presence decides: a "CFBundleDisplayName" that is there but empty still wins over
    // "CFBundleName".
    const QVariant value
        = info.contains("CFBundleDisplayName") ? info.value("CFBundleDisplayName") : info.value("CFBundleName");
    if (!value.isValid()) {
        return {};
    }
    m_appName = value.toString();
    return *m_appName;
}

QString SLArchiveModel::iconPath() const
{
    if (!m_iconPath) {
        // Needs the whole property list, so no keys are named. Unlike the names and versions, the
        // answer is kept even when it is empty.
        m_iconPath = IPAReader::iconPath(infoPlist(QStringLiteral("info.plist")), appFolderPath());
    }
    return *m_iconPath;
}

QDateTime SLArchiveModel::lastModifiedDate() const
{
    const std::optional<qint64> time = lastModifiedTime();
    return time ? QDateTime::fromMSecsSinceEpoch(*time) : QDateTime();
}

std::optional<qint64> SLArchiveModel::lastModifiedTime() const
{
    if (!m_lastModifiedTime) {
        m_lastModifiedTime = FolderListing::modificationTime(m_archivePath);
    }
    return m_lastModifiedTime;
}

QVariantMap SLArchiveModel::mobileProvision() const
{
    if (packageName().isNull()) {
        return {};
    }
    // Read from disk on every call and not kept; toVariantMap() alone causes two reads, through
    // provisionFileName() and archiveMethod().
    return ProvisioningProfile::readPropertyList(appFolderPath() + QStringLiteral("/embedded.mobileprovision"));
}

QString SLArchiveModel::provisionFileName() const
{
    const QVariant name = mobileProvision().value("Name");
    return name.isValid() ? name.toString() : QString();
}

QString SLArchiveModel::archiveMethod() const
{
    // Without a readable profile the map is empty, and the method is "development".
    return ProvisioningProfile::methodOf(mobileProvision());
}

QString SLArchiveModel::archiveName() const
{
    // cleanPath() drops a trailing slash, after which fileName() would be empty. The name ends at
    // the first blank: "Demo 1-2-24.xcarchive" gives "Demo", while "Demo.xcarchive" has no blank
    // and stays whole, extension included.
    const QString component = QFileInfo(QDir::cleanPath(m_archivePath)).fileName();
    const qsizetype blank = component.indexOf(' ');
    return blank < 0 ? component : component.left(blank);
}

// Tells why the property list could not be used, by reading it again with the error kept; a null
// string means there is no refusal to report. inspect() in PackageInspector asks this only when
// identifier() is null.
QString SLArchiveModel::infoPlistRefusal() const
{
    if (m_infoPlistRefusal) {
        return *m_infoPlistRefusal;
    }
    if (packageName().isNull()) {
        return {};
    }
    // The file the identity is read from.
    const QString path = caseInsensitivePath(appFolderPath(), QStringLiteral("info.plist"));
    // An absent file is not a refused one. The null string is kept as the answer, so later calls
    // do not look again.
    if (path.isEmpty()) {
        m_infoPlistRefusal = QString();
        return {};
    }
    QString error;
    bool missing = false;
    const std::optional<QByteArray> bytes = PropertyListFile::bytes(path, &error, &missing);
    // The file was there a moment ago but is gone now; nothing is kept, and the next call starts
    // over.
    if (missing) {
        return {};
    }
    if (bytes) {
        const QVariant root = PropertyList::read(*bytes, PropertyList::NoOptions, &error);
        if (root.isValid()) {
            // A list that parses may still have an array or a string at its root, which gives no
            // identity. When the reading or parsing itself fails, error already holds the reason.
            error = root.typeId() == QMetaType::QVariantMap ? QString() : QStringLiteral("no dictionary at its root");
        }
    }
    // The file name is the one found on disk, for example "Info.plist: no dictionary at its root".
    m_infoPlistRefusal = error.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), error);
    return *m_infoPlistRefusal;
}

QVariantMap SLArchiveModel::toVariantMap() const
{
    QVariantMap map;
    auto put = [&map](const char* key, const QString& value) {
        // Null is left out, but an empty string is a found value and goes in, so readers of the
        // map must expect absent keys.
        if (!value.isNull()) {
            map.insert(QString::fromLatin1(key), value);
        }
    };
    put("archivePath", archivePath());
    put("packageName", packageName());
    put("bundleName", bundleName());
    put("identifier", identifier());
    put("version", version());
    put("build", build());
    put("appName", appName());
    put("iconPath", iconPath());
    const QDateTime modified = lastModifiedDate();
    // The date goes in as UTC text in ISO form, so the record does not depend on the local time
    // zone.
    if (modified.isValid()) {
        map.insert("lastModifiedDate", modified.toUTC().toString(Qt::ISODate));
    }
    put("provisionFileName", provisionFileName());
    put("archiveMethod", archiveMethod());
    put("archiveName", archiveName());
    return map;
}
