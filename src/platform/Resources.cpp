// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Resources.h"

#include "BuildInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QStringList Resources::directories()
{
    QStringList dirs;
    const QString custom = qEnvironmentVariable("ZEPH_RESOURCE_DIR");
    if (!custom.isEmpty()) {
        dirs << custom;
    }
    if (QCoreApplication::instance()) {
        const QDir appDir(QCoreApplication::applicationDirPath());
        dirs << QDir::cleanPath(appDir.filePath("../share/zeph-uploader"));
        dirs << QDir::cleanPath(appDir.filePath("../Resources"));
    }
    dirs << QStringLiteral(ZEPH_BUILD_DATA_DIR);
    dirs.removeDuplicates();
    return dirs;
}

QString Resources::path(const QString& name, const QString& type)
{
    if (name.isEmpty()) {
        return {};
    }
    const QString file = type.isEmpty() ? name : name + '.' + type;
    for (const QString& dir : directories()) {
        const QFileInfo info(QDir(dir).filePath(file));
        if (info.exists()) {
            return info.absoluteFilePath();
        }
    }
    return {};
}

QString Resources::imagePath(const QString& name)
{
    for (const char* type : { "png", "svg" }) {
        const QString found = path(name, QString::fromLatin1(type));
        if (!found.isEmpty()) {
            return found;
        }
    }
    return path(name);
}

QString Resources::toolPath(const QString& name)
{
    const QString bundled = path(name);
    if (!bundled.isEmpty() && QFileInfo(bundled).isExecutable()) {
        return bundled;
    }
    return QStandardPaths::findExecutable(name);
}
