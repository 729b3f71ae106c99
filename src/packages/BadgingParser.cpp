// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/BadgingParser.h"

#include "formats/IcuRegex.h"

#include <QDir>
#include <QFileInfo>

namespace {
/**
 * The icon's place in the work folder. The path comes from the package, so one that leads
 * out of the work folder names nothing ("" shows the default icon).
 */
QString iconInWorkFolder(const QString& workFolder, const QString& iconPath)
{
    const QString folder = QDir::cleanPath(workFolder);
    QString joined = QDir::cleanPath(folder + '/' + iconPath);
    if (!joined.startsWith(folder + '/')) {
        return QString(QLatin1String(""));
    }
    return joined;
}
} // namespace

QString BadgingParser::unescapedAaptValue(const QString& value)
{
    // aapt writes \" for " and \\ for \ inside its quotes; every other character stands as it is.
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\\' && i + 1 < value.size() && (value.at(i + 1) == u'"' || value.at(i + 1) == u'\\')) {
            text.append(value.at(++i));
        } else {
            text.append(c);
        }
    }
    return text;
}

QString BadgingParser::getAPKPropertyWithInfo(const QString& info, const QString& pattern)
{
    return IcuRegex::firstCapture(info, pattern, 1);
}

PackageInspection BadgingParser::parseBadgingInfo(
    const QString& text, const QString& filePath, const QString& workFolder)
{
    const QString packageName = getAPKPropertyWithInfo(text, QString::fromLatin1(packageNamePattern));
    if (packageName.isNull()) {
        return PackageInspection::failure(QStringLiteral("aapt's badging gives no package name"));
    }
    QVariantMap record;
    record.insert("packageName", packageName);
    // Without one of these the record goes on without it: the user names the app in the form.
    const struct
    {
        const char* key;
        const char* pattern;
        bool isPath;
    } fields[] = {
        { "appVersion", versionNamePattern, false },
        { "appBuild", versionCodePattern, false },
        { "appName", labelPattern, false },
        { "iconPath", iconPattern, true },
    };
    for (const auto& field : fields) {
        const QString value = getAPKPropertyWithInfo(text, QString::fromLatin1(field.pattern));
        if (value.isNull()) {
            continue;
        }
        record.insert(QString::fromLatin1(field.key),
            field.isPath ? iconInWorkFolder(workFolder, value) : unescapedAaptValue(value));
    }
    const QFileInfo package(filePath);
    const QString created = PackageRecord::createdDate(package.exists() ? package.lastModified() : QDateTime());
    if (created.isEmpty()) {
        return PackageInspection::failure(QStringLiteral("cannot read the modification time of %1").arg(filePath));
    }
    record.insert("fileSize", PackageRecord::fileSize(quint64(qMax<qint64>(0, package.size()))));
    record.insert("createdDate", created);

    PackageInspection result;
    result.appInfo = record;
    return result;
}
