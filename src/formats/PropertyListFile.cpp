// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/PropertyListFile.h"

#include "formats/PropertyList.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool fail(QString* error, const QString& why)
{
    if (error) {
        *error = why;
    }
    return false;
}
} // namespace

std::optional<QByteArray> PropertyListFile::bytes(const QString& path, QString* error, bool* missing)
{
    // Plain POSIX calls: a QFile costs more than reading a small Info.plist does.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (missing) {
        *missing = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
    }
    if (fd < 0) {
        fail(error, QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(errno)));
        return std::nullopt;
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        fail(error, QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(errno)));
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        fail(error, QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(EISDIR)));
        return std::nullopt;
    }
    if (info.st_size > PropertyList::maxBytes) {
        fail(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(PropertyList::maxBytes));
        return std::nullopt;
    }
    // Sized by the file rather than by the cap, and read on until the end (or one byte past the
    // cap) in case the file grows meanwhile: a small file costs a small buffer.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail(error, QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(errno)));
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += qsizetype(got);
        if (filled < bytes.size()) {
            continue;
        }
        if (filled > PropertyList::maxBytes) {
            break;
        }
        bytes.resize(qsizetype(qMin(qint64(filled) * 2, PropertyList::maxBytes + 1)));
    }
    bytes.truncate(filled);
    return bytes;
}
