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
#include <zlib.h>

namespace {
// Reads a zip archive through a plain descriptor, lists its entries and streams, loads or extracts
// them. Opening searches the file's tail for end records and tries them in order until one leads
// to a usable central directory, from which the entry list and the lookup tables are built. Names
// are judged once, at that time, and refused entries stay listed but cannot be found or read.
// Loading and extracting share one streaming routine, which checks sizes and the CRC and hands
// pieces to a callback; its final verdict comes only after the last piece.
constexpr qsizetype kBufferSize = qsizetype { 256 } * 1024;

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

// Owns one descriptor and closes it when destroyed. It can be moved but not copied, so no
// descriptor is closed twice; -1 means none.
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
        // The old descriptor goes to the other object and is closed with it. In writeEntry() this
        // closes the parent folder at the end of each step down the path.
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
        // EEXIST is accepted, since something else may have made the entry since the first
        // attempt. The second open then decides whether it really is a folder and not a link.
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

// A write may take only part of the data, so this goes on from where it stopped. The error code is
// set only on failure, and is passed out so that later calls cannot overwrite it.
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

// Header values of the zip format (APPNOTE.TXT).
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr qint64 kEndSize = 22;
constexpr qint64 kZip64LocatorSize = 20;
constexpr qint64 kZip64EndSize = 56;
constexpr qint64 kCentralSize = 46;
constexpr qint64 kLocalSize = 30;
constexpr qint64 kMaxComment = 0xffff;
constexpr quint16 kExtraZip64 = 0x0001;
constexpr quint16 kExtraUnicodePath = 0x7075;
constexpr quint8 kHostUnix = 3;
constexpr quint8 kHostMacOS = 19;
constexpr quint16 kFlagEncrypted = 0x0001;
constexpr quint16 kFlagUtf8 = 0x0800;
constexpr quint16 kMethodStored = 0;
constexpr quint16 kMethodDeflated = 8;
/** A central directory larger than this is refused: it would be a million entries of long names. */
constexpr quint64 kMaxDirectoryBytes = quint64 { 256 } << 20;

// For these hosts classify() reads the upper 16 bits of the attributes as a Unix file mode.
bool isUnixHost(quint8 system)
{
    return system == kHostUnix || system == kHostMacOS;
}

/** Fills path, refusal and isFolder of @p entry from its name and attributes. */
void classify(ZipEntryInfo& entry, quint8 system, quint32 attributes)
{
    // Works on a copy, so the entry keeps its name as written for messages.
    QString name = entry.name;
    name.replace('\\', '/');
    entry.isFolder = name.endsWith('/') || (attributes & 0x10) != 0;
    if (isUnixHost(system) && (attributes >> 16) != 0) {
        // Attributes of 0xA1FF0000, for example, give the mode 0xA1FF, octal 0120777, which is a
        // symbolic link.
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
        // Dropping empty parts also makes an absolute name relative: /etc/x becomes etc/x.
        if (component.isEmpty() || component == u".") {
            continue;
        }
        // Refused even where it would stay inside, as in a/../b. This is stricter than
        // normalizedPath(), which resolves such parts.
        if (component == u"..") {
            entry.refusal = QStringLiteral("the name leads to the parent folder");
            return;
        }
        components << component;
    }
    const QString first = components.value(0);
    // Catches C:/x as well as C:x. Only the first part is tested, as a drive prefix has its
    // meaning at the start.
    if (first.size() >= 2 && first.at(1) == ':' && first.at(0).isLetter() && first.at(0).unicode() < 128) {
        entry.refusal = QStringLiteral("the name starts with a drive letter");
        return;
    }
    if (components.isEmpty()) {
        entry.refusal = QStringLiteral("the name is empty");
        return;
    }
    // Set only once every check has passed; a refused entry returns earlier, without a path from
    // here.
    entry.path = components.join('/');
}

quint16 le16(const char* p)
{
    // The unsigned view matters: where char is signed, a byte such as 0xFF would otherwise widen
    // to a negative number and spoil the upper bits.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16(u[0] | (u[1] << 8));
}

quint32 le32(const char* p)
{
    // The bytes 50 4B 05 06 give the halves 0x4B50 and 0x0605, and together 0x06054B50, the form
    // in which the signatures above are written.
    return quint32(le16(p)) | (quint32(le16(p + 2)) << 16);
}

quint64 le64(const char* p)
{
    return quint64(le32(p)) | (quint64(le32(p + 4)) << 32);
}

// The upper half of code page 437, which names that are not marked UTF-8 are written in.
constexpr char16_t kCp437High[128] = { 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB,
    0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1,
    0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C,
    0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219,
    0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0 };

QString fromCp437(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // ASCII maps to itself, and the table starts at byte 0x80: byte 0x81 takes index 1,
        // U+00FC.
        text.append(u < 0x80 ? QChar(u) : QChar(kCp437High[u - 0x80]));
    }
    return text;
}

/** Reads exactly @p size bytes at @p offset; false at the end of the file or on an error. */
bool readAt(int fd, qint64 offset, char* data, qint64 size)
{
    while (size > 0) {
        // pread() leaves the descriptor's own position alone, so callers can jump between
        // directory, headers and data without seeking back.
        const ssize_t n = ::pread(fd, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

/** The end-of-central-directory record found at a place of the file's tail. */
struct EndRecord
{
    qint64 position = 0; ///< of the record (of the zip64 record when there is one)
    bool commentReachesEnd = false; ///< its comment length leads exactly to the end of the file
    quint64 entries = 0;
    quint64 directorySize = 0;
    quint64 directoryOffset = 0;
};

/** Reads the zip64 end record that the locator before @p end names; false when there is none or it is broken. */
bool readZip64End(int fd, const QByteArray& tail, qint64 tailStart, EndRecord& end)
{
    const qint64 locator = end.position - kZip64LocatorSize;
    // The locator must lie wholly inside the bytes already read. The tail is taken 20 bytes longer
    // than an end record with the longest comment, to make room for it.
    if (locator < tailStart || le32(tail.constData() + (locator - tailStart)) != kZip64LocatorSignature) {
        return false;
    }
    const quint64 declared = le64(tail.constData() + (locator - tailStart) + 8);
    // The record sits right before the locator, whatever the locator says (data before the archive moves both).
    for (const qint64 at : { locator - kZip64EndSize, qint64(declared) }) {
        char record[kZip64EndSize];
        // A declared offset beyond the signed range turns negative in the cast and is skipped
        // here, like a position before the start of a small file.
        if (at < 0 || !readAt(fd, at, record, kZip64EndSize) || le32(record) != kZip64EndSignature) {
            continue;
        }
        // The directory ends at the zip64 record when there is one, and readDirectory() counts
        // back from this position.
        end.position = at;
        end.entries = le64(record + 32);
        end.directorySize = le64(record + 40);
        end.directoryOffset = le64(record + 48);
        return true;
    }
    return false;
}

/** Every end record of the file's last 64 KiB, the first in the file first. */
QList<EndRecord> endRecords(int fd, qint64 fileSize)
{
    QList<EndRecord> found;
    // At most 22 + 65535 + 20 = 65577 bytes; a smaller file is read whole.
    const qint64 tailStart = qMax<qint64>(0, fileSize - (kEndSize + kMaxComment + kZip64LocatorSize));
    QByteArray tail(fileSize - tailStart, Qt::Uninitialized);
    if (tail.isEmpty() || !readAt(fd, tailStart, tail.data(), tail.size())) {
        return found;
    }
    // Moves one byte at a time because the record may start anywhere. The bound keeps its 22 fixed
    // bytes inside the buffer.
    for (qint64 i = 0; i + kEndSize <= tail.size(); ++i) {
        const char* p = tail.constData() + i;
        if (le32(p) != kEndSignature) {
            continue;
        }
        EndRecord end;
        end.position = tailStart + i;
        // A record at 1000 with a comment of 5 bytes reaches the end of a file of 1027 bytes.
        end.commentReachesEnd = end.position + kEndSize + le16(p + 20) == fileSize;
        end.entries = le16(p + 10);
        end.directorySize = le32(p + 12);
        end.directoryOffset = le32(p + 16);
        const bool wantsZip64
            = end.entries == 0xffff || end.directorySize == 0xffffffff || end.directoryOffset == 0xffffffff;
        // The zip64 record is looked for even when no field asks for it. If a field holds its
        // maximum and no zip64 record turns up, the real value is unknown and this candidate is
        // dropped.
        if (!readZip64End(fd, tail, tailStart, end) && wantsZip64) {
            continue;
        }
        found.append(end);
    }
    return found;
}
} // namespace

/** What the reader keeps of an entry beyond ZipEntryInfo: where its data is and how it is stored. */
struct ZipArchive::Stored
{
    // Kept as the archive states it; streamEntry() adds m_shift to get the place in the file.
    quint64 localOffset = 0;
    quint64 compressedSize = 0;
    quint32 crc = 0;
    quint16 flags = 0;
    quint16 method = 0;
};

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive()
{
    close();
}

// Can be called repeatedly, and open() does so before it starts. Pointers that file() or
// onlyFile() returned point into m_entries and are invalid afterwards.
void ZipArchive::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_entries.clear();
    m_stored.clear();
    m_files.clear();
    m_fileCount.clear();
    m_present.clear();
    m_shift = 0;
}

// Resolves a path by its text alone, without looking at the archive: a/./b/../c gives a/c. A path
// that climbs above the root gives an empty string, as does the root itself, and contains()
// answers false for both.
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
    close();
    m_fd = ::open(QFile::encodeName(zipPath).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        return fail(error, QStringLiteral("%1 is not a readable zip archive: %2").arg(zipPath, errnoText(errno)));
    }
    struct stat info;
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close();
        return fail(error, QStringLiteral("%1 is not a readable zip archive: not a file").arg(zipPath));
    }
    const qint64 fileSize = info.st_size;
    // As unzip reads them: an end record whose comment reaches the end of the file, the outermost first (a zip
    // inside the comment is the comment's); else the last record of the file, whatever its comment length says.
    const QList<EndRecord> ends = endRecords(m_fd, fileSize);
    QList<EndRecord> order;
    for (const EndRecord& end : ends) {
        if (end.commentReachesEnd) {
            order.append(end);
        }
    }
    // Walks backwards, so that the last of the remaining records in the file is tried first.
    for (auto it = ends.crbegin(); it != ends.crend(); ++it) {
        if (!it->commentReachesEnd) {
            order.append(*it);
        }
    }
    // Each failed attempt replaces this text, so the caller learns why the last candidate was
    // rejected.
    QString why = QStringLiteral("no end of central directory");
    for (const EndRecord& end : std::as_const(order)) {
        if (readDirectory(end.position, end.entries, end.directorySize, end.directoryOffset, &why)) {
            return true;
        }
    }
    close();
    return fail(error, QStringLiteral("%1 is not a readable zip archive: %2").arg(zipPath, why));
}

bool ZipArchive::readDirectory(qint64 endPosition, quint64 count, quint64 size, quint64 offset, QString* why)
{
    // The fixed cap is tested first, which keeps the cast to a signed number in range and bounds
    // the buffer allocated below.
    if (size > kMaxDirectoryBytes || qint64(size) > endPosition) {
        return fail(why, QStringLiteral("the central directory is larger than the archive allows"));
    }
    // The directory ends where the end record starts; data before the archive (a self-extracting stub) shifts
    // every offset by the same amount.
    const qint64 start = endPosition - qint64(size);
    QByteArray directory(qsizetype(size), Qt::Uninitialized);
    if (!readAt(m_fd, start, directory.data(), qint64(size))) {
        return fail(why, QStringLiteral("the central directory cannot be read"));
    }
    // If the directory really starts at 6000 but is declared at 5000, 1000 bytes precede the
    // archive and every local offset needs the same 1000 added. A negative result would mean that
    // bytes are missing in front.
    m_shift = start - qint64(offset);
    if (m_shift < 0) {
        return fail(why, QStringLiteral("the central directory lies outside the archive"));
    }
    // Filled locally and moved into the members only on success, so a failed candidate leaves no
    // entries behind when open() tries the next one.
    QList<ZipEntryInfo> entries;
    std::vector<Stored> stored;
    qsizetype at = 0;
    // The count of the end record may be short (only 16 bits there); the directory's bytes decide.
    while (at + kCentralSize <= directory.size() && le32(directory.constData() + at) == kCentralSignature) {
        const char* h = directory.constData() + at;
        const quint16 nameLength = le16(h + 28);
        const quint16 extraLength = le16(h + 30);
        const quint16 commentLength = le16(h + 32);
        // All three variable parts must fit before any of them is read. The lengths are at most
        // 65535 each, so the sum cannot overflow.
        if (at + kCentralSize + nameLength + extraLength + commentLength > directory.size()) {
            return fail(why, QStringLiteral("entry %1 of the central directory is cut off").arg(entries.size()));
        }
        const QByteArray rawName(h + kCentralSize, nameLength);
        Stored s;
        s.flags = le16(h + 8);
        s.method = le16(h + 10);
        s.crc = le32(h + 16);
        s.compressedSize = le32(h + 20);
        quint64 uncompressed = le32(h + 24);
        s.localOffset = le32(h + 42);
        QString unicodeName;
        // Extra fields: a malformed or padded tail is left unread, as unzip does.
        const char* extra = h + kCentralSize + nameLength;
        for (qsizetype e = 0; e + 4 <= extraLength;) {
            const quint16 id = le16(extra + e);
            const quint16 length = le16(extra + e + 2);
            // The 4 bytes of id and length are known to be there; this makes sure that the field's
            // content is too.
            if (e + 4 + length > extraLength) {
                break;
            }
            const char* field = extra + e + 4;
            if (id == kExtraZip64) {
                qsizetype f = 0;
                // The zip64 field holds only the values whose 32-bit counterpart is 0xffffffff,
                // packed in a fixed order. If just the offset is marked, its 8 bytes come first,
                // so the three calls below must keep their order and skip unmarked values without
                // advancing.
                const auto take = [&](quint64& value, bool wanted) {
                    if (wanted && f + 8 <= length) {
                        value = le64(field + f);
                        f += 8;
                    }
                };
                take(uncompressed, le32(h + 24) == 0xffffffff);
                take(s.compressedSize, le32(h + 20) == 0xffffffff);
                take(s.localOffset, le32(h + 42) == 0xffffffff);
            } else if (id == kExtraUnicodePath && length >= 5 && quint8(field[0]) == 1
                && le32(field + 1)
                    == quint32(crc32(0, reinterpret_cast<const Bytef*>(rawName.constData()), uInt(rawName.size())))) {
                // Info-ZIP's UTF-8 name, valid while it was written for this very name.
                unicodeName = QString::fromUtf8(field + 5, length - 5);
            }
            e += 4 + length;
        }
        ZipEntryInfo entry;
        entry.index = entries.size();
        // The checked Unicode field wins over the raw name; after that the entry's UTF-8 flag
        // decides how the raw bytes are decoded.
        entry.name = !unicodeName.isEmpty() ? unicodeName
            : (s.flags & kFlagUtf8)         ? QString::fromUtf8(rawName)
                                            : fromCp437(rawName);
        entry.size = uncompressed;
        // The upper byte of this field names the host system, which tells classify() how to read
        // the attributes.
        classify(entry, quint8(le16(h + 4) >> 8), le32(h + 38));
        entries.append(std::move(entry));
        stored.push_back(s);
        at += kCentralSize + nameLength + extraLength + commentLength;
    }
    // The stated count serves only to tell an empty archive, which is valid, from a place that
    // holds no directory at all.
    if (entries.isEmpty() && count > 0) {
        return fail(why, QStringLiteral("the central directory holds no entry where the end record says"));
    }
    // Both lists share their positions: an entry's index in one finds its storage details in the
    // other.
    m_entries = std::move(entries);
    m_stored = std::move(stored);
    for (qsizetype position = 0; position < m_entries.size(); ++position) {
        const ZipEntryInfo& entry = m_entries.at(position);
        // Refused entries remain in the list, so their reason can be shown, but no lookup by path
        // leads to them.
        if (!entry.refusal.isEmpty()) {
            continue;
        }
        if (!entry.isFolder) {
            m_files.insert(entry.path, position);
            // Counts the entries that share a path, which onlyFile() needs to detect an ambiguous
            // name.
            ++m_fileCount[entry.path];
        }
        // The folders that the name implies exist after an extraction too.
        for (qsizetype slash = entry.path.indexOf('/'); slash > 0; slash = entry.path.indexOf('/', slash + 1)) {
            m_present.insert(entry.path.left(slash), true);
        }
        m_present.insert(entry.path, true);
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

int ZipArchive::fileCount(const QString& path) const
{
    return m_fileCount.value(path);
}

// A null result has two meanings: the error is set when several entries share the path, and left
// untouched when there is none.
const ZipEntryInfo* ZipArchive::onlyFile(const QString& path, QString* error) const
{
    const int count = fileCount(path);
    if (count > 1) {
        fail(error,
            QStringLiteral("the package holds %1 entries named %2, and which one is installed is unclear")
                .arg(count)
                .arg(path));
        return nullptr;
    }
    return file(path);
}

// Passes the entry's data to the sink in pieces of at most kBufferSize bytes. A sink that returns
// false stops the reading and is expected to give the reason itself. Since size and CRC can be
// settled only at the end, the sink's caller must discard what it received when the result is
// false.
bool ZipArchive::streamEntry(const ZipEntryInfo& entry, qint64 limit, QString* error,
    const std::function<bool(const char*, qsizetype, QString*)>& sink)
{
    if (m_fd < 0 || entry.index < 0 || entry.index >= qint64(m_stored.size())) {
        return fail(error, QStringLiteral("no archive is open"));
    }
    if (!entry.isReadableFile()) {
        return fail(error,
            QStringLiteral("%1: %2").arg(
                entry.name, entry.refusal.isEmpty() ? QStringLiteral("a folder") : entry.refusal));
    }
    // Rejects by the declared size before any data is read. deliver() then holds the real data to
    // that size, so the limit applies to both.
    if (entry.size > quint64(limit)) {
        return fail(error, QStringLiteral("%1 is larger than %2 bytes").arg(entry.name).arg(limit));
    }
    const Stored& s = m_stored.at(size_t(entry.index));
    const auto broken = [&](const QString& why) { return fail(error, QStringLiteral("%1: %2").arg(entry.name, why)); };
    if (s.flags & kFlagEncrypted) {
        return broken(QStringLiteral("the entry is encrypted"));
    }
    if (s.method != kMethodStored && s.method != kMethodDeflated) {
        return broken(QStringLiteral("compression method %1 is not supported").arg(s.method));
    }
    char local[kLocalSize];
    const qint64 localAt = m_shift + qint64(s.localOffset);
    if (!readAt(m_fd, localAt, local, kLocalSize) || le32(local) != kLocalSignature) {
        return broken(QStringLiteral("its local header is missing"));
    }
    // The name and extra lengths are taken from the local header, because its extra field may
    // differ in length from the one in the central directory.
    qint64 at = localAt + kLocalSize + le16(local + 26) + le16(local + 28);
    quint64 left = s.compressedSize;
    // Stored data is not compressed, so both sizes must agree; a mismatch is found before the sink
    // gets anything.
    if (s.method == kMethodStored && left != entry.size) {
        return broken(left > entry.size ? QStringLiteral("the data runs past its declared size")
                                        : QStringLiteral("the data ends before its declared size"));
    }

    z_stream z {};
    // Negative window bits select raw deflate data, which is how zip stores it, without a zlib
    // header and checksum.
    if (s.method == kMethodDeflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        return broken(QStringLiteral("cannot start inflating"));
    }
    // Sized to the data up to 256 KiB, so an entry of 100 compressed bytes takes 100. At least one
    // byte is kept, so the buffer is not empty for an empty entry.
    std::vector<char> input(size_t(qMin<quint64>(qMax<quint64>(left, 1), quint64(kBufferSize))));
    std::vector<char> output(static_cast<size_t>(kBufferSize));
    quint64 total = 0;
    quint32 crc = quint32(crc32(0, nullptr, 0));
    bool ok = true;
    bool ended = false;
    const auto deliver = [&](const char* bytes, qsizetype n) {
        total += quint64(n);
        // Tested before the sink is called, so it never receives more than the declared size,
        // however far the data would expand.
        if (total > entry.size) {
            return broken(QStringLiteral("the data runs past its declared size"));
        }
        crc = quint32(crc32(crc, reinterpret_cast<const Bytef*>(bytes), uInt(n)));
        return sink(bytes, n, error);
    };
    while (ok && !ended) {
        // For stored data this is the normal end, and an empty file gets here at once. Deflated
        // data must have announced its own end before the input ran out.
        if (left == 0) {
            if (s.method == kMethodDeflated) {
                ok = broken(QStringLiteral("the data ends before its declared size"));
            }
            break;
        }
        const qint64 chunk = qint64(qMin<quint64>(left, quint64(input.size())));
        if (!readAt(m_fd, at, input.data(), chunk)) {
            ok = broken(QStringLiteral("the data ends before its declared size"));
            break;
        }
        at += chunk;
        left -= quint64(chunk);
        if (s.method == kMethodStored) {
            ok = deliver(input.data(), chunk);
            continue;
        }
        z.next_in = reinterpret_cast<Bytef*>(input.data());
        z.avail_in = uInt(chunk);
        // One piece of input can fill the output buffer many times, so inflate() is called until
        // it wants more input, ends or fails.
        while (ok && (z.avail_in > 0 || !ended)) {
            z.next_out = reinterpret_cast<Bytef*>(output.data());
            z.avail_out = uInt(output.size());
            const int code = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible with the present buffers, so it
            // is not treated as corruption.
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                ok = broken(QStringLiteral("the compressed data is corrupt (%1)")
                                .arg(QString::fromLatin1(z.msg ? z.msg : "inflate")));
                break;
            }
            const qsizetype produced = qsizetype(output.size()) - qsizetype(z.avail_out);
            if (produced > 0) {
                ok = deliver(output.data(), produced);
            }
            if (code == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (produced == 0 && z.avail_in == 0) {
                break; // wants more input
            }
        }
    }
    // Failures inside the loop break out instead of returning, so that zlib's state is released
    // here.
    if (s.method == kMethodDeflated) {
        inflateEnd(&z);
    }
    if (ok && total != entry.size) {
        ok = broken(QStringLiteral("the data ends before its declared size"));
    }
    if (ok && crc != s.crc) {
        ok = broken(QStringLiteral("the data fails its CRC check"));
    }
    return ok;
}

std::optional<QByteArray> ZipArchive::read(const ZipEntryInfo& entry, qint64 limit, QString* error)
{
    QByteArray data;
    // The declared size is trusted for the reservation only within the limit; a larger one is left
    // for streamEntry() to reject.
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
    // Tested before the disk is touched, as streamEntry() would find out only after folders were
    // made and an existing file removed.
    if (!entry.isReadableFile()) {
        return fail(error,
            QStringLiteral("%1: %2").arg(
                entry.name, entry.refusal.isEmpty() ? QStringLiteral("a folder") : entry.refusal));
    }
    QString why;
    // The target folder itself may be reached through a link. Below it, openFolderAt() follows
    // none.
    Fd parent(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        return fail(error, QStringLiteral("cannot open %1: %2").arg(folder, errnoText(errno)));
    }
    QList<QByteArray> components;
    for (const QString& component : entry.path.split('/')) {
        components << QFile::encodeName(component);
    }
    // The path of a readable entry has at least one part. For a/b/c.txt the loop below opens or
    // makes a and b, and c.txt is the file.
    const QByteArray leaf = components.takeLast();
    for (const QByteArray& component : std::as_const(components)) {
        Fd next = openFolderAt(parent.get(), component, &why);
        if (!next.valid()) {
            return fail(error, why);
        }
        parent = std::move(next);
    }
    // An existing file or link is removed rather than opened, so nothing is written through a link
    // or into a file that shares its data under another name. A folder in this place makes the
    // call fail.
    if (::unlinkat(parent.get(), leaf.constData(), 0) != 0 && errno != ENOENT) {
        return fail(error, QStringLiteral("cannot replace %1: %2").arg(entry.path, errnoText(errno)));
    }
    // O_EXCL insists on a new file: if something takes the name after the removal, the call fails
    // instead of writing to it.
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
    // Data that failed a check or was cut short has partly reached the disk by now, so the file is
    // removed.
    if (!ok) {
        ::unlinkat(parent.get(), leaf.constData(), 0);
    }
    return ok;
}
