// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"

#include "platform/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

namespace {
QByteArray rawDeflate(const QByteArray& data)
{
    z_stream stream = {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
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

bool writeZip(const QString& path, const QList<ZipEntry>& entries)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip) {
        qWarning("cannot create %s", qPrintable(path));
        return false;
    }
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info = {};
        mode_t mode = 0;
        switch (entry.kind) {
        case ZipEntry::File:
            mode = S_IFREG | (entry.executable ? 0755 : 0644);
            break;
        case ZipEntry::Folder:
            mode = S_IFDIR | 0755;
            info.external_fa = 0x10;
            break;
        case ZipEntry::Symlink:
            mode = S_IFLNK | 0777;
            break;
        }
        info.external_fa |= uLong(mode) << 16;
        const bool raw = entry.declaredSize.has_value();
        const int method = entry.deflate ? Z_DEFLATED : 0;
        const bool zip64 = raw && *entry.declaredSize > 0xFFFFFFFFull;
        if (zipOpenNewFileInZip4_64(zip, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0,
                zip64 ? 1 : 0)
            != ZIP_OK) {
            ok = false;
            break;
        }
        if (raw) {
            const QByteArray stored = entry.deflate ? rawDeflate(entry.data) : entry.data;
            const QByteArray prefix
                = entry.data.left(qsizetype(qMin<quint64>(*entry.declaredSize, quint64(entry.data.size()))));
            const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(prefix.constData()), uInt(prefix.size()));
            ok = zipWriteInFileInZip(zip, stored.constData(), unsigned(stored.size())) == ZIP_OK
                && zipCloseFileInZipRaw64(zip, *entry.declaredSize, crc) == ZIP_OK;
        } else {
            ok = (entry.data.isEmpty()
                     || zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())) == ZIP_OK)
                && zipCloseFileInZip(zip) == ZIP_OK;
        }
        if (!ok) {
            break;
        }
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

QByteArray pngBytes()
{
    // A real 1x1 RGBA image: aapt decodes the icons it packages.
    auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray out;
        const quint32 size = quint32(data.size());
        out.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
        const QByteArray body = QByteArray(type) + data;
        out += body;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
        out.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
        return out;
    };
    const QByteArray header("\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 13);
    const QByteArray pixels("\0\xff\x80\0\xff", 5); // filter byte, one orange pixel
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
    return writeZip(path, ipaEntries(apps) + extra);
}

QString writeAPK(const QString& path, const Apk& apk)
{
    QTemporaryDir source;
    const QDir dir(source.path());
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
        writeFile(dir.filePath("res/drawable/icon.png"), pngBytes());
        arguments << "-S" << dir.filePath("res");
    }
    QProcess aapt;
    aapt.setProcessChannelMode(QProcess::MergedChannels);
    // The real tool, whatever fake one a test has put among the resources.
    aapt.start(QStandardPaths::findExecutable("aapt"), arguments);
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
    paths.sort();
    return paths;
}

} // namespace Fixtures
