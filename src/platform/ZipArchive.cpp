// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unzip.h>
#include <vector>
#include <zlib.h>

// Unpacks a zip archive below a folder, with minizip walking the directory and this code reading,
// inflating and checking the data. extractAll first adds up the declared sizes and compares them
// with the free space, then hands each entry to one Extractor. An entry that is unsuitable or
// cannot be placed is skipped with a reason and the walk goes on; broken data or a failed write
// sets the error and ends it. Folders are opened one component at a time from the root descriptor,
// so a symbolic link below the root is not followed.
Q_LOGGING_CATEGORY(lcZip, "zeph.zip")

namespace {
constexpr size_t kBufferSize = 256 * 1024;
constexpr int kMethodStored = 0;
constexpr int kMethodDeflated = 8;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Sole owner of a file descriptor, closed at the end of its scope. It can be moved but not copied,
// since two owners would close the same number twice; -1 means it holds none.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept
        : m_fd(other.release())
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

struct UnzCloser
{
    void operator()(void* file) const { unzClose(static_cast<unzFile>(file)); }
};

/** A stored name made safe: its components below the folder, or why it is left out. */
struct EntryPath
{
    QList<QByteArray> components;
    bool isFolder = false;
    QString refusal;
};

bool isUnixHost(uLong versionMadeBy)
{
    // The upper byte names the system that wrote the entry: 0x031E gives 3. The answer decides
    // whether the upper half of the external attributes is read as a Unix mode.
    const uLong host = versionMadeBy >> 8;
    return host == 3 || host == 19; // Unix, OS X
}

// Splits the stored name into components and sets a refusal for what must not be written.
// "a\b//./c" becomes a, b, c, and "a/../b" is refused even though it would stay inside the folder.
EntryPath entryPath(const QByteArray& storedName, const unz_file_info64& info)
{
    EntryPath path;
    // A C string ends at the first NUL, so the system calls would see a shorter name than the one
    // checked here.
    if (storedName.contains('\0')) {
        path.refusal = QStringLiteral("the name holds a NUL byte");
        return path;
    }
    QByteArray name = storedName;
    // Done before the split, so that "..\x" is recognised as leading to the parent as well.
    name.replace('\\', '/');
    path.isFolder = name.endsWith('/') || (info.external_fa & 0x10) != 0;
    if (isUnixHost(info.version) && (info.external_fa >> 16) != 0) {
        const mode_t mode = mode_t(info.external_fa >> 16);
        if (S_ISLNK(mode)) {
            path.refusal = QStringLiteral("symbolic links are not extracted");
            return path;
        }
        if (S_ISDIR(mode)) {
            path.isFolder = true;
        } else if ((mode & S_IFMT) != 0 && !S_ISREG(mode)) {
            path.refusal = QStringLiteral("special files are not extracted");
            return path;
        }
    }
    for (const QByteArray& component : name.split('/')) {
        // Dropping empty components also makes an absolute name relative: "/etc/x" ends up as
        // etc/x below the folder.
        if (component.isEmpty() || component == ".") {
            continue;
        }
        if (component == "..") {
            path.refusal = QStringLiteral("the name leads to the parent folder");
            return path;
        }
        path.components << component;
    }
    const QByteArray first = path.components.value(0);
    if (first.size() >= 2 && first.at(1) == ':' && std::isalpha(static_cast<unsigned char>(first.at(0)))) {
        path.refusal = QStringLiteral("the name starts with a drive letter");
        return path;
    }
    return path;
}

/** Opens (making it when missing) the sub-folder @p name of @p parent without following a link. */
Fd openFolderAt(int parent, const QByteArray& name, bool* made, QString* why)
{
    Fd fd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Only a missing folder is made. A link or a plain file at this name fails with another errno
    // and is reported below.
    if (!fd.valid() && errno == ENOENT) {
        if (::mkdirat(parent, name.constData(), 0755) == 0) {
            *made = true;
        } else if (errno != EEXIST) {
            *why = QStringLiteral("cannot make folder %1: %2").arg(QString::fromUtf8(name), errnoText(errno));
            return Fd();
        }
        // Opened again with O_NOFOLLOW even after EEXIST, because what appeared in the meantime
        // may not be a folder.
        fd.reset(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!fd.valid()) {
        *why = QStringLiteral("%1 is not a folder (%2)").arg(QString::fromUtf8(name), errnoText(errno));
    }
    return fd;
}

bool writeAll(int fd, const char* data, size_t size, int* error)
{
    // One write may take only part of the data, so the loop moves on by what was taken: 100 bytes
    // with 60 written leaves 40 for the next round. An interrupted call is repeated.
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

// Extracts the entry minizip currently stands on. It borrows the archive handle, both descriptors
// and the result, which must outlive it; it owns only the cached folder and the two buffers, which
// are reused from entry to entry.
class Extractor
{
public:
    Extractor(unzFile zip, int zipFd, int root, ZipExtraction& result)
        : m_zip(zip)
        , m_zipFd(zipFd)
        , m_root(root)
        , m_result(result)
    {
    }

    /** False when the archive is broken; the reason is in the result. */
    bool extractCurrent();

private:
    enum class Data { Ok, Corrupt, WriteFailed };

    // Returns a descriptor for the folder made of the first count components, or -1 with a reason.
    // The descriptor is borrowed: the cache owns it, and the next call for a different folder
    // closes it.
    int folderFor(const QList<QByteArray>& components, qsizetype count, QString* why);
    Data copyData(int out, const unz_file_info64& info, int method, quint64 offset, QString* why);
    /** Up to one buffer of the entry's compressed bytes; 0 at their end, -1 on a read error. */
    ssize_t readCompressed(quint64* offset, quint64* left, QString* why);
    // Records why an entry is left out without touching the result's error, so the extraction goes
    // on.
    void skip(const QByteArray& name, const QString& reason)
    {
        qCInfo(lcZip, "skipped %s: %s", name.constData(), qPrintable(reason));
        m_result.skipped << QStringLiteral("%1: %2").arg(QString::fromUtf8(name), reason);
    }

    unzFile m_zip;
    int m_zipFd;
    int m_root;
    ZipExtraction& m_result;
    // Path of the folder held in m_cachedFolder, so neighbouring entries of one folder don't walk
    // down from the root again.
    QByteArray m_cachedKey;
    Fd m_cachedFolder;
    std::vector<char> m_in = std::vector<char>(kBufferSize);
    std::vector<char> m_out = std::vector<char>(kBufferSize);
};

int Extractor::folderFor(const QList<QByteArray>& components, qsizetype count, QString* why)
{
    if (count == 0) {
        return m_root;
    }
    QByteArray key;
    // No component contains a slash, so the key is unambiguous: a and b give "a/b/".
    for (qsizetype i = 0; i < count; ++i) {
        key += components.at(i);
        key += '/';
    }
    if (m_cachedFolder.valid() && key == m_cachedKey) {
        return m_cachedFolder.get();
    }
    // Emptied before the walk, so that a failure halfway leaves no old folder behind under a wrong
    // key.
    m_cachedFolder.reset();
    m_cachedKey.clear();
    Fd current;
    int at = m_root;
    for (qsizetype i = 0; i < count; ++i) {
        bool made = false;
        Fd next = openFolderAt(at, components.at(i), &made, why);
        if (!next.valid()) {
            return -1;
        }
        if (made) {
            ++m_result.foldersMade;
        }
        // The move closes the level above, which is no longer needed once the next one is open.
        current = std::move(next);
        at = current.get();
    }
    m_cachedFolder = std::move(current);
    m_cachedKey = key;
    return m_cachedFolder.get();
}

ssize_t Extractor::readCompressed(quint64* offset, quint64* left, QString* why)
{
    if (*left == 0) {
        return 0;
    }
    // Never asks for more than the entry has left, so the bytes of the next entry are not taken
    // for this one's.
    const size_t want = size_t(qMin<quint64>(*left, m_in.size()));
    for (;;) {
        // pread takes its position as an argument and leaves the descriptor's own alone; offset
        // and left are the only record of progress.
        const ssize_t n = ::pread(m_zipFd, m_in.data(), want, off_t(*offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *why = QStringLiteral("cannot read the archive: %1").arg(errnoText(errno));
            return -1;
        }
        // Bytes were still due, so the end of the file means a truncated archive, not the normal
        // end of an entry.
        if (n == 0) {
            *why = QStringLiteral("the archive ends inside the entry's data");
            return -1;
        }
        *offset += quint64(n);
        *left -= quint64(n);
        return n;
    }
}

// minizip finds the entry and checks its local header; the data is read here with pread, since
// minizip's raw reading copies byte by byte and its own inflating cannot tell data that runs past
// the declared size.
Extractor::Data Extractor::copyData(int out, const unz_file_info64& info, int method, quint64 offset, QString* why)
{
    quint64 left = info.compressed_size;
    const ZPOS64_T declared = info.uncompressed_size;
    ZPOS64_T written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    int writeError = 0;
    auto deliver = [&](const char* data, size_t size) {
        // written never exceeds declared, so the subtraction cannot wrap. With 100 declared and 60
        // written, a piece of 50 is refused because only 40 remain, before any of it reaches the
        // file.
        if (size > declared - written) {
            *why = QStringLiteral("the data runs past its declared size");
            return Data::Corrupt;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(size));
        written += size;
        if (!writeAll(out, data, size, &writeError)) {
            *why = QStringLiteral("cannot write: %1").arg(errnoText(writeError));
            return Data::WriteFailed;
        }
        return Data::Ok;
    };

    if (method == kMethodStored) {
        for (;;) {
            const ssize_t n = readCompressed(&offset, &left, why);
            if (n < 0) {
                return Data::Corrupt;
            }
            if (n == 0) {
                break;
            }
            if (const Data d = deliver(m_in.data(), size_t(n)); d != Data::Ok) {
                return d;
            }
        }
    } else {
        z_stream stream = {};
        // Negative window bits select raw deflate: data in a zip entry has no zlib header or
        // trailer.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            *why = QStringLiteral("cannot start decompression");
            return Data::Corrupt;
        }
        // Frees the inflate state on each of the early returns below.
        std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
        bool ended = false;
        while (!ended) {
            const ssize_t n = readCompressed(&offset, &left, why);
            if (n < 0) {
                return Data::Corrupt;
            }
            // The input is used up without an end marker, so ended stays false and the check after
            // the loop rejects the data.
            if (n == 0) {
                break;
            }
            stream.next_in = reinterpret_cast<Bytef*>(m_in.data());
            stream.avail_in = uInt(n);
            // Inflate until the input is used up; a full output buffer may hide more output.
            do {
                stream.next_out = reinterpret_cast<Bytef*>(m_out.data());
                stream.avail_out = uInt(m_out.size());
                const int status = inflate(&stream, Z_NO_FLUSH);
                // Z_BUF_ERROR only means that no progress was possible. It happens when the last
                // round filled the output exactly and nothing is left to fetch.
                if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                    *why = QStringLiteral("the compressed data is corrupt");
                    return Data::Corrupt;
                }
                // The buffer size minus the space left is what this round produced, possibly 0
                // bytes.
                if (const Data d = deliver(m_out.data(), m_out.size() - stream.avail_out); d != Data::Ok) {
                    return d;
                }
                if (status == Z_STREAM_END) {
                    ended = true;
                    break;
                }
            } while (stream.avail_out == 0);
        }
        if (!ended) {
            *why = QStringLiteral("the compressed data ends early");
            return Data::Corrupt;
        }
    }
    // Too much data was already refused piece by piece, so a difference here can only mean too
    // little.
    if (written != declared) {
        *why = QStringLiteral("the data is shorter than its declared size");
        return Data::Corrupt;
    }
    if (crc != info.crc) {
        *why = QStringLiteral("CRC mismatch");
        return Data::Corrupt;
    }
    return Data::Ok;
}

// Handles one entry in a fixed order: name, folder, method, encryption, parent folder, then data.
// The tests come before the old file is removed, so a skipped unsupported entry leaves an existing
// file in place.
bool Extractor::extractCurrent()
{
    unz_file_info64 info = {};
    // A zip name's length is a 16-bit field, at most 65535 bytes, so the longest one fits with its
    // final NUL.
    char nameBuffer[65536];
    if (unzGetCurrentFileInfo64(m_zip, &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK) {
        m_result.error = QStringLiteral("cannot read an entry of the archive");
        return false;
    }
    const QByteArray storedName(nameBuffer, qsizetype(qMin<uLong>(info.size_filename, sizeof nameBuffer)));
    const EntryPath path = entryPath(storedName, info);
    if (!path.refusal.isEmpty()) {
        skip(storedName, path.refusal);
        return true;
    }
    // A name such as "./" stands for the root folder itself, which exists already; nothing is
    // counted or reported.
    if (path.components.isEmpty()) {
        return true;
    }
    QString why;
    if (path.isFolder) {
        if (folderFor(path.components, path.components.size(), &why) < 0) {
            skip(storedName, why);
        }
        return true;
    }
    if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated) {
        skip(storedName, QStringLiteral("compression method %1 is not supported").arg(info.compression_method));
        return true;
    }
    if (info.flag & 1) {
        skip(storedName, QStringLiteral("encrypted entries are not supported"));
        return true;
    }
    // All components but the last form the folder: a/b/c.txt asks for a/b, and a name without a
    // folder asks for 0 components and gets the root.
    const int parent = folderFor(path.components, path.components.size() - 1, &why);
    if (parent < 0) {
        skip(storedName, why);
        return true;
    }
    const QByteArray leaf = path.components.constLast();
    // A new file rather than a rewrite: an existing hard link or the open package itself is never written through.
    if (::unlinkat(parent, leaf.constData(), 0) != 0 && errno != ENOENT) {
        skip(storedName, QStringLiteral("cannot replace: %1").arg(errnoText(errno)));
        return true;
    }
    // Only the execute bits count: a stored 0755 or 0700 gives 0755, a stored 0600 gives 0644,
    // both still subject to the umask. Without a Unix mode the file is not executable.
    const bool executable = isUnixHost(info.version) && ((info.external_fa >> 16) & 0111) != 0;
    // O_EXCL makes the open fail if something takes the name again after the removal above.
    Fd out(::openat(
        parent, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644));
    if (!out.valid()) {
        skip(storedName, QStringLiteral("cannot write: %1").arg(errnoText(errno)));
        return true;
    }
    int method = 0;
    int level = 0;
    // The final 1 opens the entry raw, so minizip does not start inflating data that copyData
    // reads itself.
    if (unzOpenCurrentFile2(m_zip, &method, &level, 1) != UNZ_OK) {
        ::unlinkat(parent, leaf.constData(), 0);
        m_result.error = QStringLiteral("%1: cannot read the entry").arg(QString::fromUtf8(storedName));
        return false;
    }
    // Asked only once the entry is open, when minizip has passed the local header and stands at
    // the first data byte.
    const quint64 dataOffset = unzGetCurrentFileZStreamPos64(m_zip);
    const Data data = copyData(out.get(), info, method, dataOffset, &why);
    unzCloseCurrentFile(m_zip);
    if (data != Data::Ok) {
        out.reset();
        ::unlinkat(parent, leaf.constData(), 0);
        m_result.error = QStringLiteral("%1: %2").arg(QString::fromUtf8(storedName), why);
        return false;
    }
    ++m_result.filesWritten;
    return true;
}

/** Sum of the declared sizes, or false when the central directory cannot be walked. */
bool declaredSize(unzFile zip, quint64* total, QString* why)
{
    *total = 0;
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        unz_file_info64 info = {};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            *why = QStringLiteral("the archive's directory is corrupt");
            return false;
        }
        // Compared by subtraction so that the sum cannot wrap. Sizes that would overflow stay at
        // the maximum, which then fails the free space test instead of looking small.
        if (info.uncompressed_size > std::numeric_limits<quint64>::max() - *total) {
            *total = std::numeric_limits<quint64>::max();
        } else {
            *total += info.uncompressed_size;
        }
        status = unzGoToNextFile(zip);
    }
    // The walk must stop because the list ended; another status means an entry could not be
    // reached.
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        *why = QStringLiteral("the archive's directory is corrupt");
        return false;
    }
    return true;
}
} // namespace

ZipExtraction ZipArchive::extractAll(const QString& zipPath, const QString& folder)
{
    ZipExtraction result;
    const QByteArray nativeZip = QFile::encodeName(zipPath);
    std::unique_ptr<void, UnzCloser> zip(unzOpen64(nativeZip.constData()));
    if (!zip) {
        result.error = QStringLiteral("%1 is not a readable zip archive").arg(zipPath);
        return result;
    }
    if (!QDir().mkpath(folder)) {
        result.error = QStringLiteral("cannot make %1").arg(folder);
        return result;
    }
    Fd root(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        result.error = QStringLiteral("cannot open %1: %2").arg(folder, errnoText(errno));
        return result;
    }

    quint64 total = 0;
    QString why;
    if (!declaredSize(static_cast<unzFile>(zip.get()), &total, &why)) {
        result.error = QStringLiteral("%1: %2").arg(zipPath, why);
        return result;
    }
    struct statvfs space = {};
    // When the free space cannot be found out, the extraction goes ahead, and a full disk shows up
    // as a write error.
    if (::fstatvfs(root.get(), &space) == 0) {
        // Blocks open to ordinary users times the block size: 1000 blocks of 4096 bytes allow
        // 4096000 bytes.
        const quint64 available = quint64(space.f_bavail) * quint64(space.f_frsize);
        if (total > available) {
            result.error = QStringLiteral("%1 needs %2 bytes but only %3 are free in %4")
                               .arg(zipPath)
                               .arg(total)
                               .arg(available)
                               .arg(folder);
            return result;
        }
    }

    // A descriptor apart from minizip's own handle, used for reading the entry data by offset.
    Fd zipFd(::open(nativeZip.constData(), O_RDONLY | O_CLOEXEC));
    if (!zipFd.valid()) {
        result.error = QStringLiteral("cannot open %1: %2").arg(zipPath, errnoText(errno));
        return result;
    }
    Extractor extractor(static_cast<unzFile>(zip.get()), zipFd.get(), root.get(), result);
    // The size check left minizip at the end of the list, so the walk starts over from the first
    // entry.
    int status = unzGoToFirstFile(static_cast<unzFile>(zip.get()));
    while (status == UNZ_OK) {
        // The error is already in the result. Files finished before this entry stay in the folder
        // and remain counted.
        if (!extractor.extractCurrent()) {
            return result;
        }
        status = unzGoToNextFile(static_cast<unzFile>(zip.get()));
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        result.error = QStringLiteral("%1: the archive's directory is corrupt").arg(zipPath);
    }
    return result;
}
