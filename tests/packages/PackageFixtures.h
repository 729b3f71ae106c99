// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

/**
 * @brief Packages made by the tests: zips written byte by byte here (so that they can lie
 * about sizes, take the zip64 form and leave holes), Info.plists with PropertyList, APKs with `aapt package`, Xcode
 * archives as folders.
 */
namespace Fixtures {

struct ZipEntry
{
    enum Kind { File, Folder, Symlink };
    QByteArray name;
    QByteArray data; ///< file contents, or the link target
    Kind kind = File;
    bool deflate = true;
    /** When set, the entry declares this uncompressed size whatever its data holds (CRC of the declared prefix). */
    std::optional<quint64> declaredSize;
    bool executable = false;
    bool utf8Name = false; ///< sets the flag that marks the name as UTF-8; without it the name is CP437
    /** Bytes left unwritten before the entry: a hole in the file, so that offsets past 4 GiB cost no disk. */
    quint64 gapBefore = 0;
    /** Extra-field bytes after the ones the writer adds, in the local header and the central directory alike. */
    QByteArray extra {};
    /** When set, the local header's own extra bytes instead of @c extra (zipalign pads only the local one). */
    std::optional<QByteArray> localExtra {};
};

struct ZipForm
{
    bool zip64 = false; ///< every entry and the end record in the zip64 form, whether needed or not
    QByteArray comment {}; ///< the archive comment
    /** When set, the comment length that the end record declares whatever the comment holds. */
    std::optional<quint16> declaredCommentLength {};
};

ZipEntry file(const QByteArray& name, const QByteArray& data, bool deflate = true);
ZipEntry folder(const QByteArray& name);
ZipEntry symlink(const QByteArray& name, const QByteArray& target);

/** Writes a zip archive; the zip64 form is also taken by itself where a size or offset needs it. */
bool writeZip(const QString& path, const QList<ZipEntry>& entries, const ZipForm& form = {});

/** Bytes that stand in for a PNG image (the inspection never decodes them). */
QByteArray pngBytes();

/** An Info.plist with the usual identity keys; @p extra is merged over them. */
QVariantMap infoPlist(const QVariantMap& extra = {});
QVariantMap iconFiles(const QStringList& names);

struct App
{
    QString folderName = QStringLiteral("Demo.app");
    QVariantMap info = infoPlist();
    bool binaryPlist = false;
    QStringList files; ///< extra file names in the app folder (icons), made with pngBytes()
};

/** The zip entries of an .ipa holding @p apps under Payload. */
QList<ZipEntry> ipaEntries(const QList<App>& apps);
bool writeIPA(const QString& path, const QList<App>& apps, const QList<ZipEntry>& extra = {});

struct Apk
{
    QString package = QStringLiteral("com.example.app");
    QString label = QStringLiteral("Example");
    QString versionCode = QStringLiteral("12");
    QString versionName = QStringLiteral("1.2");
    bool icon = true;
};

/** Builds @p path with `aapt package` against the framework resources; "" or the failure's reason. */
QString writeAPK(const QString& path, const Apk& apk = {});

/** An Xcode archive folder: Products/Applications/<app>/ with Info.plist, icons and an optional profile. */
struct Archive
{
    App app;
    std::optional<QByteArray> profile; ///< bytes of embedded.mobileprovision
};
bool writeArchive(const QString& archivePath, const Archive& archive);

/** A provisioning profile: @p plist between bytes that are not text, as a signed profile is. */
QByteArray profileBytes(const QVariantMap& plist);

/** Every path below @p root, relative, links not followed. */
QStringList listTree(const QString& root);

} // namespace Fixtures
