// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {
constexpr qsizetype kBufferSize = qsizetype { 256 } * 1024;

zip_t* archive(void* handle)
{
    return static_cast<zip_t*>(handle);
}

bool fail(QString* error, const QString& why)
{
    if (error) {
        *error = why;
    }
    return false;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

/** Opens (making it when missing) the sub-folder @p name of @p parent without following a link. */
Fd openFolderAt(int parent, const QByteArray& name, QString* why)
{
    Fd fd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT) {
        if (::mkdirat(parent, name.constData(), 0755) != 0 && errno != EEXIST) {
            *why = QStringLiteral("cannot make folder %1: %2").arg(QString::fromUtf8(name), errnoText(errno));
            return Fd();
        }
        fd = Fd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!fd.valid()) {
        *why = QStringLiteral("%1 is not a folder (%2)").arg(QString::fromUtf8(name), errnoText(errno));
    }
    return fd;
}

bool writeAll(int fd, const char* data, size_t size, int* error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errno;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool isUnixHost(zip_uint8_t system)
{
    return system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X;
}

/** Fills path, refusal and isFolder of @p entry from its name and attributes. */
void classify(ZipEntryInfo& entry, zip_uint8_t system, zip_uint32_t attributes)
{
    QString name = entry.name;
    name.replace('\\', '/');
    entry.isFolder = name.endsWith('/') || (attributes & 0x10) != 0;
    if (isUnixHost(system) && (attributes >> 16) != 0) {
        const mode_t mode = mode_t(attributes >> 16);
        if (S_ISLNK(mode)) {
            entry.refusal = QStringLiteral("symbolic links are not extracted");
            return;
        }
        if (S_ISDIR(mode)) {
            entry.isFolder = true;
        } else if ((mode & S_IFMT) != 0 && !S_ISREG(mode)) {
            entry.refusal = QStringLiteral("special files are not extracted");
            return;
        }
    }
    QStringList components;
    for (const QString& component : name.split('/')) {
        if (component.isEmpty() || component == u".") {
            continue;
        }
        if (component == u"..") {
            entry.refusal = QStringLiteral("the name leads to the parent folder");
            return;
        }
        components << component;
    }
    const QString first = components.value(0);
    if (first.size() >= 2 && first.at(1) == ':' && first.at(0).isLetter() && first.at(0).unicode() < 128) {
        entry.refusal = QStringLiteral("the name starts with a drive letter");
        return;
    }
    if (components.isEmpty()) {
        entry.refusal = QStringLiteral("the name is empty");
        return;
    }
    entry.path = components.join('/');
}

QString zipErrorText(zip_error_t* error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}
} // namespace

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive()
{
    if (m_zip) {
        zip_discard(archive(m_zip));
    }
}

QString ZipArchive::normalizedPath(const QString& path)
{
    QString name = path;
    name.replace('\\', '/');
    QStringList components;
    for (const QString& component : name.split('/')) {
        if (component.isEmpty() || component == u".") {
            continue;
        }
        if (component == u"..") {
            if (components.isEmpty()) {
                return {};
            }
            components.removeLast();
            continue;
        }
        components << component;
    }
    return components.join('/');
}

bool ZipArchive::open(const QString& zipPath, QString* error)
{
    if (m_zip) {
        zip_discard(archive(m_zip));
        m_zip = nullptr;
    }
    m_entries.clear();
    m_files.clear();
    m_present.clear();

    int code = 0;
    zip_t* zip = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &code);
    if (!zip) {
        zip_error_t why;
        zip_error_init_with_code(&why, code);
        const QString text = zipErrorText(&why);
        zip_error_fini(&why);
        return fail(error, QStringLiteral("%1 is not a readable zip archive: %2").arg(zipPath, text));
    }
    m_zip = zip;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    m_entries.reserve(qsizetype(qMax<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Strict: a name not marked UTF-8 is CP437, and libzip hands it over converted.
        if (zip_stat_index(zip, zip_uint64_t(i), ZIP_FL_ENC_STRICT, &stat) != 0 || !stat.name) {
            continue;
        }
        ZipEntryInfo entry;
        entry.index = i;
        entry.name = QString::fromUtf8(stat.name);
        entry.size = (stat.valid & ZIP_STAT_SIZE) ? quint64(stat.size) : 0;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, zip_uint64_t(i), 0, &system, &attributes);
        classify(entry, system, attributes);
        if (entry.refusal.isEmpty()) {
            const qsizetype position = m_entries.size();
            if (!entry.isFolder) {
                m_files.insert(entry.path, position);
            }
            // The folders that the name implies exist after an extraction too.
            for (qsizetype slash = entry.path.indexOf('/'); slash > 0; slash = entry.path.indexOf('/', slash + 1)) {
                m_present.insert(entry.path.left(slash), true);
            }
            m_present.insert(entry.path, true);
        }
        m_entries.append(std::move(entry));
    }
    return true;
}

const ZipEntryInfo* ZipArchive::file(const QString& path) const
{
    const auto it = m_files.constFind(path);
    return it == m_files.cend() ? nullptr : &m_entries.at(*it);
}

bool ZipArchive::contains(const QString& path) const
{
    return !path.isEmpty() && m_present.contains(path);
}

bool ZipArchive::streamEntry(const ZipEntryInfo& entry, qint64 limit, QString* error,
    const std::function<bool(const char*, qsizetype, QString*)>& sink)
{
    if (!m_zip) {
        return fail(error, QStringLiteral("no archive is open"));
    }
    if (!entry.isReadableFile()) {
        return fail(error,
            QStringLiteral("%1: %2").arg(
                entry.name, entry.refusal.isEmpty() ? QStringLiteral("a folder") : entry.refusal));
    }
    if (entry.size > quint64(limit)) {
        return fail(error, QStringLiteral("%1 is larger than %2 bytes").arg(entry.name).arg(limit));
    }
    zip_file_t* file = zip_fopen_index(archive(m_zip), zip_uint64_t(entry.index), 0);
    if (!file) {
        return fail(error, QStringLiteral("%1: %2").arg(entry.name, zipErrorText(zip_get_error(archive(m_zip)))));
    }
    std::vector<char> buffer(size_t(qMin<quint64>(entry.size + 1, quint64(kBufferSize))));
    quint64 total = 0;
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            ok = fail(error, QStringLiteral("%1: %2").arg(entry.name, zipErrorText(zip_file_get_error(file))));
            break;
        }
        if (n == 0) {
            break;
        }
        total += quint64(n);
        if (total > entry.size) {
            ok = fail(error, QStringLiteral("%1: the data runs past its declared size").arg(entry.name));
            break;
        }
        if (!sink(buffer.data(), qsizetype(n), error)) {
            ok = false;
            break;
        }
    }
    zip_fclose(file);
    if (ok && total != entry.size) {
        ok = fail(error, QStringLiteral("%1: the data ends before its declared size").arg(entry.name));
    }
    return ok;
}

std::optional<QByteArray> ZipArchive::read(const ZipEntryInfo& entry, qint64 limit, QString* error)
{
    QByteArray data;
    if (entry.isReadableFile() && entry.size <= quint64(limit)) {
        data.reserve(qsizetype(entry.size));
    }
    const bool ok = streamEntry(entry, limit, error, [&data](const char* bytes, qsizetype size, QString*) {
        data.append(bytes, size);
        return true;
    });
    if (!ok) {
        return std::nullopt;
    }
    return data;
}

bool ZipArchive::writeEntry(const ZipEntryInfo& entry, const QString& folder, qint64 limit, QString* error)
{
    if (!entry.isReadableFile()) {
        return fail(error,
            QStringLiteral("%1: %2").arg(
                entry.name, entry.refusal.isEmpty() ? QStringLiteral("a folder") : entry.refusal));
    }
    QString why;
    Fd parent(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        return fail(error, QStringLiteral("cannot open %1: %2").arg(folder, errnoText(errno)));
    }
    QList<QByteArray> components;
    for (const QString& component : entry.path.split('/')) {
        components << QFile::encodeName(component);
    }
    const QByteArray leaf = components.takeLast();
    for (const QByteArray& component : std::as_const(components)) {
        Fd next = openFolderAt(parent.get(), component, &why);
        if (!next.valid()) {
            return fail(error, why);
        }
        parent = std::move(next);
    }
    if (::unlinkat(parent.get(), leaf.constData(), 0) != 0 && errno != ENOENT) {
        return fail(error, QStringLiteral("cannot replace %1: %2").arg(entry.path, errnoText(errno)));
    }
    Fd out(::openat(parent.get(), leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) {
        return fail(error, QStringLiteral("cannot write %1: %2").arg(entry.path, errnoText(errno)));
    }
    const bool ok
        = streamEntry(entry, limit, error, [&out, &entry](const char* bytes, qsizetype size, QString* reason) {
              int code = 0;
              if (!writeAll(out.get(), bytes, size_t(size), &code)) {
                  return fail(reason, QStringLiteral("cannot write %1: %2").arg(entry.path, errnoText(code)));
              }
              return true;
          });
    if (!ok) {
        ::unlinkat(parent.get(), leaf.constData(), 0);
    }
    return ok;
}
