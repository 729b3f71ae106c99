// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Names a per-user temporary folder and makes sure that a given folder is private to this user.
// The check tries to create the folder first and then inspects whatever stands at the path, so a
// new folder and an existing one pass through the same tests of type, owner and mode.
QString WorkFolder::defaultPath()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("zeph-uploader-%1").arg(::getuid()));
}

bool WorkFolder::ensure(const QString& path, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    if (path.isEmpty()) {
        return fail(QStringLiteral("no work folder is set"));
    }
    // The cleaned path has no trailing slash; with one, lstat below would follow a symbolic link
    // and report its target.
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    const QString parent = QFileInfo(QDir::cleanPath(path)).absolutePath();
    if (!QDir().mkpath(parent)) {
        return fail(QStringLiteral("cannot make %1").arg(parent));
    }
    // EEXIST is no failure here: what already exists is judged by the checks that follow.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return fail(QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0) {
        return fail(QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        return fail(QStringLiteral("%1 is not a folder of its own").arg(path));
    }
    if (st.st_uid != ::getuid()) {
        return fail(QStringLiteral("%1 belongs to another user").arg(path));
    }
    // An own folder with mode 0755 is tightened to 0700 rather than refused; the call fails only
    // if that change does.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        return fail(QStringLiteral("cannot make %1 private").arg(path));
    }
    return true;
}
