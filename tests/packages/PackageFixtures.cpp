// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"

#include "formats/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <zlib.h>

namespace {
// Builds the packages the tests inspect: zips, .ipa and .apk files, Xcode archive folders and
// provisioning profiles. The small entry builders fill ZipEntry values, ipaEntries turns App
// descriptions into a list of them, and writeZip lays the list out as local headers with data,
// then the central directory, then the end records. One running offset ties these together, since
// the directory repeats where every local header began. The .apk route instead writes a manifest
// into a temporary folder and runs aapt on it, while archives are written as plain files.
QByteArray rawDeflate(const QByteArray& data)
{
    z_stream stream = {};
    // Negative window bits make zlib emit a bare deflate stream without its own header and
    // checksum, which is what zip method 8 holds; the zip headers carry the CRC instead.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives an upper limit for this stream, so one deflate call with Z_FINISH has
    // room for everything and no output loop is needed. The buffer is cut to total_out afterwards.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}
} // namespace

namespace Fixtures {

ZipEntry file(const QByteArray& name, const QByteArray& data, bool deflate)
{
    ZipEntry entry;
    entry.name = name;
    entry.data = data;
    entry.deflate = deflate;
    return entry;
}

ZipEntry folder(const QByteArray& name)
{
    ZipEntry entry;
    // Zip marks a folder by a trailing slash. "Payload" becomes "Payload/", while "Payload/" stays
    // as it is.
    entry.name = name.endsWith('/') ? name : name + '/';
    entry.kind = ZipEntry::Folder;
    entry.deflate = false;
    return entry;
}

ZipEntry symlink(const QByteArray& name, const QByteArray& target)
{
    ZipEntry entry;
    entry.name = name;
    entry.data = target;
    entry.kind = ZipEntry::Symlink;
    entry.deflate = false;
    return entry;
}

namespace {
    class LittleEndian
    {
    public:
        LittleEndian& u16(quint64 value) { return put(value, 2); }
        LittleEndian& u32(quint64 value) { return put(value, 4); }
        LittleEndian& u64(quint64 value) { return put(value, 8); }
        LittleEndian& bytes(const QByteArray& data)
        {
            m_out += data;
            return *this;
        }
        const QByteArray& data() const { return m_out; }

    private:
        // Appends the lowest byte first and drops whatever lies above the given size:
        // u32(0x04034b50) yields the bytes 50 4B 03 04. Returning the object lets a header be
        // written as one chain in field order.
        LittleEndian& put(quint64 value, int size)
        {
            for (int i = 0; i < size; ++i) {
                m_out.append(char((value >> (8 * i)) & 0xFF));
            }
            return *this;
        }
        QByteArray m_out;
    };

    // Serves both as the limit from which the zip64 form is taken and as the marker in a 32-bit
    // field saying that the real value is in the zip64 data.
    constexpr quint64 kMax32 = 0xFFFFFFFFull;
} // namespace

bool writeZip(const QString& path, const QList<ZipEntry>& entries, const ZipForm& form)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("cannot create %s", qPrintable(path));
        return false;
    }
    QByteArray central;
    quint64 offset = 0;
    for (const ZipEntry& entry : entries) {
        // The gap is added before the offset is used anywhere, so the header position, the zip64
        // decision and the directory record all agree on it.
        offset += entry.gapBefore;
        mode_t mode = 0;
        quint32 dosAttributes = 0;
        switch (entry.kind) {
        case ZipEntry::File:
            mode = S_IFREG | (entry.executable ? 0755 : 0644);
            break;
        case ZipEntry::Folder:
            mode = S_IFDIR | 0755;
            dosAttributes = 0x10;
            break;
        case ZipEntry::Symlink:
            mode = S_IFLNK | 0777;
            break;
        }
        const QByteArray stored = entry.deflate ? rawDeflate(entry.data) : entry.data;
        const quint64 size = entry.declaredSize.value_or(quint64(entry.data.size()));
        // The CRC has to fit the declared size for a shortened entry to look consistent. With 10
        // bytes of data and a declared size of 4 it covers the first 4 bytes, though all 10 are
        // stored; with a declared size of 100 it covers the 10 there are.
        const QByteArray prefix = entry.data.left(qsizetype(qMin<quint64>(size, quint64(entry.data.size()))));
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(prefix.constData()), uInt(prefix.size())));
        const quint64 compressed = quint64(stored.size());
        const bool zip64 = form.zip64 || size >= kMax32 || offset >= kMax32;
        const quint16 flags = entry.utf8Name ? 0x0800 : 0;
        const quint16 method = entry.deflate ? 8 : 0;
        const quint16 needed = zip64 ? 45 : 20;

        const QByteArray localExtra = entry.localExtra.value_or(entry.extra);
        LittleEndian local;
        // Both headers share this run of fields. The time is 0 and the date 0x21, which is 1
        // January 1980 in DOS form, so the output does not depend on the clock.
        local.u32(0x04034b50).u16(needed).u16(flags).u16(method).u16(0).u16(0x21).u32(crc);
        if (zip64) {
            // The 20 is the zip64 extra field itself: 4 bytes for its tag and length plus two
            // 8-byte sizes. The uncompressed size comes first there, the reverse of the 32-bit
            // fields.
            local.u32(kMax32).u32(kMax32).u16(entry.name.size()).u16(20 + localExtra.size()).bytes(entry.name);
            local.u16(0x0001).u16(16).u64(size).u64(compressed);
        } else {
            local.u32(compressed).u32(size).u16(entry.name.size()).u16(localExtra.size()).bytes(entry.name);
        }
        local.bytes(localExtra);
        // Seeking past the end and then writing is what leaves the hole for gapBefore; without a
        // gap the position is already right.
        if (!out.seek(qint64(offset)) || out.write(local.data()) != local.data().size()
            || out.write(stored) != stored.size()) {
            qWarning("cannot write %s", qPrintable(path));
            return false;
        }

        LittleEndian record;
        // The 3 in the upper byte says the entry was made on Unix, so that readers take the upper
        // half of the attributes below as a file mode. Symlinks and the executable bit depend on
        // it.
        record.u32(0x02014b50).u16((3 << 8) | needed).u16(needed).u16(flags).u16(method).u16(0).u16(0x21).u32(crc);
        if (zip64) {
            // Here the zip64 field takes 28 bytes, 4 for tag and length plus three 8-byte values,
            // because the directory also has to carry the offset.
            record.u32(kMax32).u32(kMax32).u16(entry.name.size()).u16(28 + entry.extra.size()).u16(0).u16(0).u16(0);
        } else {
            record.u32(compressed).u32(size).u16(entry.name.size()).u16(entry.extra.size()).u16(0).u16(0).u16(0);
        }
        record.u32((quint32(mode) << 16) | dosAttributes).u32(zip64 ? kMax32 : offset).bytes(entry.name);
        if (zip64) {
            record.u16(0x0001).u16(24).u64(size).u64(compressed).u64(offset);
        }
        record.bytes(entry.extra);
        central += record.data();
        // Advances by the bytes really written, not by the declared size, so a lying entry does
        // not shift the ones after it.
        offset += quint64(local.data().size()) + compressed;
    }
    const quint64 count = quint64(entries.size());
    const quint64 centralOffset = offset;
    LittleEndian tail;
    tail.bytes(central);
    const bool zip64 = form.zip64 || centralOffset >= kMax32;
    const quint16 commentLength = form.declaredCommentLength.value_or(quint16(form.comment.size()));
    if (zip64) {
        const quint64 record64 = centralOffset + quint64(central.size());
        // The 44 counts the bytes of this record after its signature and the length field itself:
        // 56 in all, less 12. The locator that follows points back to it through record64, and the
        // classic end record then holds only markers in place of counts, size and offset.
        tail.u32(0x06064b50).u64(44).u16((3 << 8) | 45).u16(45).u32(0).u32(0).u64(count).u64(count);
        tail.u64(quint64(central.size())).u64(centralOffset);
        tail.u32(0x07064b50).u32(0).u64(record64).u32(1);
        tail.u32(0x06054b50).u16(0).u16(0).u16(0xFFFF).u16(0xFFFF).u32(kMax32).u32(kMax32).u16(commentLength);
    } else {
        tail.u32(0x06054b50).u16(0).u16(0).u16(count).u16(count).u32(quint64(central.size())).u32(centralOffset);
        tail.u16(commentLength);
    }
    tail.bytes(form.comment);
    // The directory starts right behind the last entry's data. For an empty list that is offset 0,
    // and the file consists of the end records and the comment.
    if (!out.seek(qint64(centralOffset)) || out.write(tail.data()) != tail.data().size()) {
        qWarning("cannot write %s", qPrintable(path));
        return false;
    }
    // QFile buffers writes, so a full disk may show up only here.
    return out.flush();
}

QByteArray pngBytes()
{
    // A real 1x1 RGBA image: aapt decodes the icons it packages.
    auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray out;
        // A PNG chunk is big-endian: the length counts the data alone, whereas the CRC covers the
        // type and the data.
        const quint32 size = quint32(data.size());
        out.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
        const QByteArray body = QByteArray(type) + data;
        out += body;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
        out.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
        return out;
    };
    // Width 1, height 1, 8 bits per channel, colour type 6 (RGBA). The length is passed because
    // the literal contains NULs, at which a plain C string would end.
    const QByteArray header("\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 13);
    const QByteArray pixels("\0\xff\x80\0\xff", 5); // filter byte, one orange pixel
    // PNG wants the zlib wrapper, so this uses compress and not rawDeflate. 64 bytes are ample for
    // 5 bytes of input; length goes in as the capacity and comes back as the size used.
    QByteArray compressed(64, '\0');
    uLongf length = uLongf(compressed.size());
    compress(reinterpret_cast<Bytef*>(compressed.data()), &length, reinterpret_cast<const Bytef*>(pixels.constData()),
        uLong(pixels.size()));
    compressed.resize(qsizetype(length));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed)
        + chunk("IEND", QByteArray());
}

QVariantMap infoPlist(const QVariantMap& extra)
{
    QVariantMap info { { "CFBundleIdentifier", "com.example.demo" }, { "CFBundleShortVersionString", "2.3.1" },
        { "CFBundleVersion", "45" }, { "CFBundleName", "Demo" }, { "CFBundleDisplayName", QStringLiteral("演示") } };
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        if (it.value().isValid()) {
            info.insert(it.key(), it.value());
        } else {
            info.remove(it.key()); // an invalid value in @p extra removes the key
        }
    }
    return info;
}

QVariantMap iconFiles(const QStringList& names)
{
    // Nests the names the way an Info.plist does, so the result can be passed to infoPlist as its
    // extra keys.
    return { { "CFBundleIcons",
        QVariantMap {
            { "CFBundlePrimaryIcon", QVariantMap { { "CFBundleIconFiles", QVariant(names).toList() } } } } } };
}

QList<ZipEntry> ipaEntries(const QList<App>& apps)
{
    QList<ZipEntry> entries { folder("Payload/") };
    for (const App& app : apps) {
        const QByteArray base = "Payload/" + app.folderName.toUtf8() + '/';
        entries << folder(base);
        entries << file(base + "Info.plist",
            app.binaryPlist ? PropertyList::writeBinary(app.info) : PropertyList::writeXml(app.info));
        for (const QString& name : app.files) {
            entries << file(base + name.toUtf8(), pngBytes());
        }
    }
    return entries;
}

bool writeIPA(const QString& path, const QList<App>& apps, const QList<ZipEntry>& extra)
{
    // The extra entries go last and are not checked against the others, so a test can add a second
    // entry of the same name.
    return writeZip(path, ipaEntries(apps) + extra);
}

QString writeAPK(const QString& path, const Apk& apk)
{
    QTemporaryDir source;
    const QDir dir(source.path());
    // The five values are filled in by one arg call, so a "%1" inside a label is not replaced
    // again. The label is escaped because it lands in an XML attribute.
    const QString manifest
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"%1\"\n"
                         "    android:versionCode=\"%2\" android:versionName=\"%3\">\n"
                         "  <application android:label=\"%4\"%5/>\n"
                         "</manifest>\n")
              .arg(apk.package, apk.versionCode, apk.versionName, apk.label.toHtmlEscaped(),
                  apk.icon ? QStringLiteral(" android:icon=\"@drawable/icon\"") : QString());
    writeFile(dir.filePath("AndroidManifest.xml"), manifest.toUtf8());
    QStringList arguments { "package", "-f", "-M", dir.filePath("AndroidManifest.xml"), "-I",
        "/usr/share/android-framework-res/framework-res.apk", "-F", path };
    if (apk.icon) {
        // The path has to match the manifest's @drawable/icon: the folder gives the resource type
        // and the base name its name.
        writeFile(dir.filePath("res/drawable/icon.png"), pngBytes());
        arguments << "-S" << dir.filePath("res");
    }
    QProcess aapt;
    aapt.setProcessChannelMode(QProcess::MergedChannels);
    // The real tool, whatever fake one a test has put among the resources.
    aapt.start(QStandardPaths::findExecutable("aapt"), arguments);
    // The exit code means something only after a normal exit, hence the order. A missing aapt
    // never starts, so waitForFinished returns false and it is reported here too.
    if (!aapt.waitForFinished(30000) || aapt.exitStatus() != QProcess::NormalExit || aapt.exitCode() != 0) {
        return QStringLiteral("aapt package failed: %1").arg(QString::fromUtf8(aapt.readAll()));
    }
    return {};
}

bool writeArchive(const QString& archivePath, const Archive& archive)
{
    const QString appFolder = QStringLiteral("%1/Products/Applications/%2").arg(archivePath, archive.app.folderName);
    if (!QDir().mkpath(appFolder)) {
        return false;
    }
    const QVariant info = archive.app.info;
    bool ok = writeFile(appFolder + "/Info.plist",
        archive.app.binaryPlist ? PropertyList::writeBinary(info) : PropertyList::writeXml(info));
    for (const QString& name : archive.app.files) {
        // The first failure stops all later writes, as ok short-circuits them.
        ok = ok && writeFile(appFolder + '/' + name, pngBytes());
    }
    if (archive.profile) {
        ok = ok && writeFile(appFolder + "/embedded.mobileprovision", *archive.profile);
    }
    return ok;
}

QByteArray profileBytes(const QVariantMap& plist)
{
    // A CMS signature wraps the property list: binary bytes, NULs and bytes above 0x7F on both sides.
    QByteArray head("\x30\x82\x1f\x9a\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02\xa0\x82\x1f\x8b\x00\xff\xfe", 22);
    QByteArray tail("\xa0\x82\x0c\x00\x30\x82\x00\x00\xe4\xb8\xad\x80\x81", 13);
    return head + PropertyList::writeXml(plist) + tail;
}

QStringList listTree(const QString& root)
{
    QStringList paths;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        paths << QDir(root).relativeFilePath(it.next());
    }
    // The iterator promises no order; sorting lets tests compare the result with a fixed list, in
    // which a folder precedes its contents.
    paths.sort();
    return paths;
}

} // namespace Fixtures
