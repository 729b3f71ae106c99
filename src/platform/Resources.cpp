// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Resources.h"

#include "BuildInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// Finds resources and tools by searching a list of folders in order, the first match winning. The
// list is rebuilt for each lookup, so a changed environment variable takes effect at once. The
// image and tool lookups go through path, which walks that list.
QStringList Resources::directories()
{
    QStringList dirs;
    const QString custom = qEnvironmentVariable("ZEPH_RESOURCE_DIR");
    if (!custom.isEmpty()) {
        dirs << custom;
    }
    bool inBuildTree = true;
    if (QCoreApplication::instance()) {
        const QString appPath = QCoreApplication::applicationDirPath();
        const QDir appDir(appPath);
        dirs << QDir::cleanPath(appDir.filePath("../share/zeph-uploader"));
        dirs << QDir::cleanPath(appDir.filePath("../libexec/zeph-uploader"));
        dirs << QDir::cleanPath(appDir.filePath("../Resources"));
        // An empty canonical path means that the build folder does not exist on this machine. The
        // added slashes keep "/src/build2" from passing as part of "/src/build". Without an
        // application object the flag stays true.
        const QString buildTree = QFileInfo(QStringLiteral(ZEPH_BINARY_DIR)).canonicalFilePath();
        inBuildTree = !buildTree.isEmpty() && (appPath + '/').startsWith(buildTree + '/');
    }
    // The build tree's resources serve only what runs from the build tree (a macOS bundle
    // there has none of its own): an installed or unpacked copy must never pick them up.
    if (inBuildTree) {
        dirs << QStringLiteral(ZEPH_BUILD_DATA_DIR);
    }
    dirs.removeDuplicates();
    return dirs;
}

QString Resources::path(const QString& name, const QString& type)
{
    // An empty name would otherwise resolve to the first existing folder itself.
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
        QString found = path(name, QString::fromLatin1(type));
        if (!found.isEmpty()) {
            return found;
        }
    }
    return path(name);
}

QString Resources::toolPath(const QString& name)
{
    QString bundled = path(name);
    // A match that is not executable is passed over in favour of PATH.
    if (!bundled.isEmpty() && QFileInfo(bundled).isExecutable()) {
        return bundled;
    }
    return QStandardPaths::findExecutable(name);
}
