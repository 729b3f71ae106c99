// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "formats/ZipArchive.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>
#include <zlib.h>

using Fixtures::ZipEntry;
using Entries = QList<ZipEntry>;
// The refusal test passes lists of entries through a data column, and Qt can only build the list's
// metatype once the element type is declared.
Q_DECLARE_METATYPE(ZipEntry)

namespace {
QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that can't be opened reads as empty, so a comparison with expected content fails
    // instead of needing its own check.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/** Bytes that deflate well but not to nothing, so that a flipped byte lands in real data. */
QByteArray sampleData(int size)
{
    QByteArray data;
    data.reserve(size);
    // The fixed seed gives the same bytes on every run. The multiplication wraps at 32 bits, and
    // the upper half picks one of the letters a to g: the first x is 3554416254, whose upper half
    // 54236 is divisible by 7, so the data starts with 'a'. Seven letters need under three bits
    // each, which leaves deflate plenty to write.
    quint32 x = 12345;
    while (data.size() < size) {
        x = x * 1103515245u + 12345u;
        data.append(char('a' + (x >> 16) % 7));
    }
    return data;
}
} // namespace

// Each test builds an archive with Fixtures::writeZip(), sometimes alters its bytes, then opens it
// with ZipArchive and checks the entries, what read() returns and what writeEntry() leaves on
// disk. Everything happens in a sandbox where "outside" lies next to "work", so a path that climbs
// one level out of the extraction folder lands where the tests can see it.
class TestZipArchive : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void storedNamesGivePathsBelowTheFolder_data();
    void storedNamesGivePathsBelowTheFolder();
    void laterEntryOfAPathWinsAndFoldersAreImplied();
    void quirksThatUnzipReads_data();
    void quirksThatUnzipReads();

    void hostileEntriesAreRefused_data();
    void hostileEntriesAreRefused();
    void linksAlreadyInTheFolderAreNotFollowed();

    void brokenArchivesAreErrors_data();
    void brokenArchivesAreErrors();
    void zip64SizesAndOffsetsAreRead_data();
    void zip64SizesAndOffsetsAreRead();

private:
    QString zipPath() const { return m_sandbox->filePath("package.zip"); }
    QString work() const { return m_sandbox->filePath("work"); }
    QString outside() const { return m_sandbox->filePath("outside"); }
    /** Nothing but the zip, the (empty) outside folder and the work folder's tree exists in the sandbox. */
    void verifyNothingOutsideWork();

    std::unique_ptr<QTemporaryDir> m_sandbox;
};

void TestZipArchive::init()
{
    // Qt Test calls init() before every test function and every data row. Assigning the new folder
    // destroys the previous one with its contents, so no row sees files of an earlier one.
    m_sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(m_sandbox->isValid());
    QVERIFY(QDir().mkpath(work()));
    QVERIFY(QDir().mkpath(outside()));
}

void TestZipArchive::verifyNothingOutsideWork()
{
    // The folder "outside" is accepted but nothing below it, so a single file in there fails the
    // check. Tests that put further archives into the sandbox or fill "outside" themselves can't
    // call this.
    for (const QString& path : Fixtures::listTree(m_sandbox->path())) {
        QVERIFY2(path == "package.zip" || path == "outside" || path == "work" || path.startsWith("work/"),
            qPrintable("written outside the folder: " + path));
    }
    // The first loop accepts any path below work, links included, so links need this second pass.
    for (const QString& path : Fixtures::listTree(work())) {
        QVERIFY2(!QFileInfo(work() + '/' + path).isSymLink(), qPrintable("a link was made: " + path));
    }
}

// Each row gives the name bytes as stored, whether they are marked as UTF-8, the path they must
// turn into and whether the data is deflated. In the CP437 row the literal is split after \xE1
// because a hex escape takes in every hex digit that follows, and the next letter is an e.
void TestZipArchive::storedNamesGivePathsBelowTheFolder_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("utf8Flag");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("deflate");
    QTest::newRow("nested") << QByteArray("Payload/Demo.app/Info.plist") << false << "Payload/Demo.app/Info.plist"
                            << true;
    QTest::newRow("stored method") << QByteArray("a/b.bin") << false << "a/b.bin" << false;
    QTest::newRow("backslashes") << QByteArray("Payload\\Demo.app\\icon.png") << false << "Payload/Demo.app/icon.png"
                                 << true;
    QTest::newRow("leading slash") << QByteArray("/etc/zeph-fixture.txt") << false << "etc/zeph-fixture.txt" << true;
    QTest::newRow("dot components") << QByteArray("./a/./b//c.txt") << false << "a/b/c.txt" << true;
    QTest::newRow("utf-8 name, marked") << QByteArray("Payload/演示.app/Info.plist") << true
                                        << QStringLiteral("Payload/演示.app/Info.plist") << true;
    // Without the flag a name is CP437, as the zip format defines: 0x82 is "é", 0x94 "ö", 0xE1 "ß".
    QTest::newRow("cp437 name") << QByteArray("Payload/Caf\x82 Str\x94\xE1"
                                              "e.app/Info.plist")
                                << false << QStringLiteral("Payload/Café Ströße.app/Info.plist") << true;
    // The bytes C3 A9 would be "é" in UTF-8, but the missing flag decides: CP437 reads them as "├"
    // and "⌐". The name is not guessed from its bytes.
    QTest::newRow("utf-8 bytes, not marked")
        << QByteArray("caf\xC3\xA9.txt") << false << QStringLiteral("caf├⌐.txt") << false;
}

void TestZipArchive::storedNamesGivePathsBelowTheFolder()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, utf8Flag);
    QFETCH(QString, expected);
    QFETCH(bool, deflate);
    const QByteArray data = sampleData(70000);
    ZipEntry entry = Fixtures::file(stored, data, deflate);
    entry.utf8Name = utf8Flag;
    QVERIFY(Fixtures::writeZip(zipPath(), { entry }));

    ZipArchive zip;
    QString error;
    QVERIFY2(zip.open(zipPath(), &error), qPrintable(error));
    QCOMPARE(zip.entries().size(), 1);
    const ZipEntryInfo& info = zip.entries().first();
    QCOMPARE(info.path, expected);
    QVERIFY(info.isReadableFile());
    // This compares addresses: file() must hand out the very element of entries(), not a copy of
    // it.
    QCOMPARE(zip.file(expected), &info);
    // The limit is inclusive. Exactly data.size() bytes are allowed here, while the "larger than
    // the limit" row of brokenArchivesAreErrors() sets it one byte lower and expects a refusal.
    QCOMPARE(zip.read(info, data.size()).value_or(QByteArray()), data);
    QVERIFY2(zip.writeEntry(info, work(), data.size(), &error), qPrintable(error));
    QCOMPARE(readAll(work() + '/' + expected), data);
    // A name written in its decoded form, so that a folder holding it can be removed again.
    QCOMPARE(Fixtures::listTree(work()).constLast(), expected);
    QVERIFY(QDir(work()).removeRecursively());
}

void TestZipArchive::laterEntryOfAPathWinsAndFoldersAreImplied()
{
    // The backslash name normalizes to the same path as the first entry, which makes two readable
    // files of one path. The symlink and the "../" entry come later still, so they would win if
    // they were counted.
    QVERIFY(Fixtures::writeZip(zipPath(),
        { Fixtures::file("Payload/A.app/Info.plist", "first"), Fixtures::folder("Payload/Empty.app/"),
            Fixtures::file("Payload\\A.app\\Info.plist", "second"), Fixtures::symlink("Payload/A.app/Info.plist", "x"),
            Fixtures::file("../Payload/A.app/Info.plist", "escaped") }));
    ZipArchive zip;
    QVERIFY(zip.open(zipPath()));
    const ZipEntryInfo* info = zip.file("Payload/A.app/Info.plist");
    QVERIFY(info);
    QCOMPARE(zip.read(*info, 100).value_or(QByteArray()), QByteArray("second")); // links and escapes count for nothing
    // "Payload" and "Payload/A.app" have no entries of their own; they exist only as parents of
    // files. contains() accepts such folders, whereas file() finds nothing even for the explicit
    // folder entry "Payload/Empty.app".
    QVERIFY(zip.contains("Payload"));
    QVERIFY(zip.contains("Payload/A.app"));
    QVERIFY(zip.contains("Payload/Empty.app"));
    QVERIFY(!zip.contains("Payload/Empty.app/Info.plist"));
    QVERIFY(!zip.file("Payload/Empty.app"));
    // Two readable files of one path: the caller learns the name is ambiguous.
    QCOMPARE(zip.fileCount("Payload/A.app/Info.plist"), 2);
    QCOMPARE(zip.fileCount("Payload/Empty.app"), 0);
    // A ".." that stays below the root is resolved against the component before it. In the next
    // case the first ".." uses up "Payload" and the second would climb above the root, so the
    // whole path becomes empty instead of being cut to "etc/passwd".
    QCOMPARE(ZipArchive::normalizedPath("Payload/A.app/../A.app/./Icon.png"), QStringLiteral("Payload/A.app/Icon.png"));
    QCOMPARE(ZipArchive::normalizedPath("Payload/../../etc/passwd"), QString());
}

void TestZipArchive::quirksThatUnzipReads_data()
{
    QTest::addColumn<QString>("quirk");
    QTest::addColumn<QString>("name"); // the name the entry is read as
    QTest::newRow("data before the archive") << "stub"
                                             << "Payload/A.app/Info.plist";
    QTest::newRow("data before a zip64 archive") << "stub zip64"
                                                 << "Payload/A.app/Info.plist";
    QTest::newRow("comment length past the file") << "comment long"
                                                  << "Payload/A.app/Info.plist";
    QTest::newRow("comment length short of the file") << "comment short"
                                                      << "Payload/A.app/Info.plist";
    QTest::newRow("local extra padded with zeros") << "padded"
                                                   << "Payload/A.app/Info.plist";
    QTest::newRow("extra field cut off") << "malformed extra"
                                         << "Payload/A.app/Info.plist";
    QTest::newRow("unicode path field") << "unicode path"
                                        << "Payload/Café.app/Info.plist";
    QTest::newRow("unicode path field of another name") << "stale unicode path"
                                                        << "Payload/Caf\u00e9 A.app/Info.plist";
    QTest::newRow("a zip inside the comment") << "zip in comment"
                                              << "Payload/A.app/Info.plist";
    QTest::newRow("an end record inside an entry's data") << "end record in data"
                                                          << "Payload/A.app/Info.plist";
}

// Every row must end with the same two files readable, whatever the quirk. The row's name picks a
// branch that changes the entries or the form before writing; the stub rows also change the
// finished file.
void TestZipArchive::quirksThatUnzipReads()
{
    QFETCH(QString, quirk);
    QFETCH(QString, name);
    const QByteArray data = sampleData(5000);
    Fixtures::ZipEntry info = Fixtures::file("Payload/A.app/Info.plist", data);
    Fixtures::ZipEntry first = Fixtures::file("first.txt", "fine");
    Fixtures::ZipForm form;
    // Builds a Unicode path extra field: id 0x7075 and size, both low byte first, then version 1,
    // the CRC-32 of the stored name and the UTF-8 name. The size counts what follows it, 1 + 4 +
    // the name: the 28 bytes of "Payload/Café.app/Info.plist" give 33, written as 21 00. The CRC
    // ties the field to one stored name.
    const auto unicodeField = [](const QByteArray& storedName, const QByteArray& utf8) {
        const quint32 crc
            = quint32(crc32(0, reinterpret_cast<const Bytef*>(storedName.constData()), uInt(storedName.size())));
        QByteArray field;
        const quint16 size = quint16(5 + utf8.size());
        field.append("\x75\x70", 2).append(char(size & 0xff)).append(char(size >> 8)).append('\x01');
        field.append(char(crc & 0xff))
            .append(char((crc >> 8) & 0xff))
            .append(char((crc >> 16) & 0xff))
            .append(char(crc >> 24));
        return field + utf8;
    };
    if (quirk == "stub zip64") {
        form.zip64 = true;
    } else if (quirk == "comment long") {
        form.comment = "built by a tool";
        // The comment has 15 bytes but 200 are declared, so it would end 185 bytes past the end of
        // the file.
        form.declaredCommentLength = 200;
    } else if (quirk == "comment short") {
        form.comment = "built by a tool that miscounts";
        // Only 4 of the 30 comment bytes are declared, which leaves 26 bytes after the archive's
        // stated end.
        form.declaredCommentLength = 4;
    } else if (quirk == "padded") {
        info.localExtra = QByteArray(3, '\0'); // zipalign's padding: not even one whole field
    } else if (quirk == "malformed extra") {
        info.extra = QByteArray("\x0a\x00\x40\x00\x01\x02", 6); // declares 64 bytes, holds 2
    } else if (quirk == "unicode path") {
        info.name = "Payload/Caf\x82.app/Info.plist"; // CP437 for é, as old writers stored it
        // The CRC is taken over the CP437 bytes the entry really stores, so the field matches and
        // its UTF-8 name applies.
        info.extra = unicodeField(info.name, "Payload/Café.app/Info.plist");
    } else if (quirk == "stale unicode path") {
        // The field was written for another name (the entry was renamed): the stored name holds.
        info.name = "Payload/Caf\x82 A.app/Info.plist";
        // The CRC belongs to "Payload/Old.app/Info.plist" and does not match info.name, so a
        // reader can tell that the field is out of date.
        info.extra = unicodeField("Payload/Old.app/Info.plist", "Payload/Old.app/Info.plist");
    } else if (quirk == "end record in data") {
        // A stored entry whose bytes hold another archive, end record included, near the end of the file.
        const QString old = m_sandbox->filePath("old.zip");
        QVERIFY(Fixtures::writeZip(old, { Fixtures::file("inner.txt", "old") }));
        // Storing without deflate keeps the inner archive's bytes as they are, with its end record
        // signature in plain view. Deflated, there would be nothing to mistake for the real one.
        first = Fixtures::file("first.txt", readAll(old), false);
    } else if (quirk == "zip in comment") {
        const QString inner = m_sandbox->filePath("inner.zip");
        QVERIFY(Fixtures::writeZip(inner, { Fixtures::file("inner.txt", "not the package") }));
        // The inner archive's end record now lies after the outer one, so taking the last
        // signature in the file would open the wrong archive.
        form.comment = readAll(inner);
    }
    // The entry named first is written second. That puts the embedded archive of the "end record
    // in data" row close to the real end record, where a search from the end can meet it.
    QVERIFY(Fixtures::writeZip(zipPath(), { info, first }, form));
    if (quirk.startsWith("stub")) {
        // The archive is read before the file is opened again, because Truncate empties it.
        const QByteArray zip = readAll(zipPath());
        QFile file(zipPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // writeZip() recorded its offsets before these 43 + 3000 bytes were put in front, so each
        // one is 3043 too small for the new file and the reader has to work out the shift. The
        // QFile is closed at the end of this block, which flushes the data before the archive is
        // opened.
        file.write(QByteArray("#!/bin/sh\necho self-extracting stub\nexit 0\n") + QByteArray(3000, 'x') + zip);
    }

    ZipArchive zip;
    QString error;
    QVERIFY2(zip.open(zipPath(), &error), qPrintable(error));
    const ZipEntryInfo* entry = zip.file(name);
    QVERIFY2(entry, qPrintable(name + " is not among the entries"));
    QCOMPARE(zip.read(*entry, 1 << 20, &error).value_or(QByteArray()), data);
    QVERIFY2(zip.file("first.txt"), "the first entry is missing");
    // inner.txt exists only in the embedded archives. Finding it would mean that the wrong end
    // record was used.
    QVERIFY(!zip.file("inner.txt"));
}

void TestZipArchive::hostileEntriesAreRefused_data()
{
    QTest::addColumn<Entries>("hostile");
    // Seen from work, "../outside" is the sandbox's own outside folder, so an entry that got
    // through would show up in the checks at the end of the test.
    QTest::newRow("parent component") << Entries { Fixtures::file("../outside/escape.txt", "x") };
    QTest::newRow("parent deeper") << Entries { Fixtures::file("Payload/../../outside/escape.txt", "x") };
    QTest::newRow("parent with backslashes") << Entries { Fixtures::file("..\\outside\\escape.txt", "x") };
    QTest::newRow("parent folder entry") << Entries { Fixtures::folder("../outside/made/") };
    QTest::newRow("drive letter") << Entries { Fixtures::file("C:\\outside\\escape.txt", "x") };
    QTest::newRow("drive letter slash") << Entries { Fixtures::file("c:/escape.txt", "x") };
    // The target is relative to the link's folder: from work/Payload, two levels up is the
    // sandbox, so the link would lead to its outside folder.
    QTest::newRow("link to outside") << Entries { Fixtures::symlink("Payload/link", "../../outside") };
    QTest::newRow("absolute link") << Entries { Fixtures::symlink("evil", "/etc/passwd") };
}

void TestZipArchive::hostileEntriesAreRefused()
{
    QFETCH(Entries, hostile);
    // The second entry's path runs through "Payload/link". In the "link to outside" row it would
    // be written outside the work folder if the link had been made.
    QVERIFY(Fixtures::writeZip(zipPath(), hostile + Entries { Fixtures::file("Payload/link/last.txt", "last") }));
    ZipArchive zip;
    QVERIFY(zip.open(zipPath()));
    // A refused entry stays in the list with a reason and an empty path, so the caller can report
    // it; read() repeats that reason in its error.
    QCOMPARE(zip.entries().size(), 2);
    const ZipEntryInfo& bad = zip.entries().first();
    QVERIFY(!bad.refusal.isEmpty());
    QVERIFY(bad.path.isEmpty());
    QString error;
    QVERIFY(!zip.read(bad, 1000, &error));
    QVERIFY(error.contains(bad.refusal));
    QVERIFY(!zip.writeEntry(bad, work(), 1000));
    // The link is not made, so the second entry makes a real folder in its place.
    QVERIFY2(zip.writeEntry(zip.entries().last(), work(), 1000, &error), qPrintable(error));
    QCOMPARE(readAll(work() + "/Payload/link/last.txt"), QByteArray("last"));
    QVERIFY(Fixtures::listTree(outside()).isEmpty());
    verifyNothingOutsideWork();
}

// Here the links are in the work folder before extraction starts, so refusing link entries in the
// archive is not enough: writeEntry() must look at what it finds on disk. A link in place of a
// parent folder is an error, a link in place of the file itself is replaced.
void TestZipArchive::linksAlreadyInTheFolderAreNotFollowed()
{
    QFile secret(outside() + "/secret.txt");
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("keep me");
    secret.close();
    QVERIFY(QFile::link(outside(), work() + "/linked-folder"));
    QVERIFY(QFile::link(outside() + "/secret.txt", work() + "/linked-file"));
    // A hard link is no symlink and looks like an ordinary file. Opening it for writing would
    // change secret.txt too, as both names share one content.
    QCOMPARE(
        ::link(QFile::encodeName(secret.fileName()).constData(), QFile::encodeName(work() + "/hard").constData()), 0);

    QVERIFY(Fixtures::writeZip(zipPath(),
        { Fixtures::file("linked-folder/escape.txt", "x"), Fixtures::file("linked-folder/secret.txt", "overwritten"),
            Fixtures::file("linked-file", "overwritten"), Fixtures::file("hard", "overwritten") }));
    ZipArchive zip;
    QVERIFY(zip.open(zipPath()));
    QString error;
    // The first entry would create a new file through the linked folder, the second would
    // overwrite an existing one. Both must fail.
    QVERIFY(!zip.writeEntry(zip.entries().at(0), work(), 100, &error));
    QVERIFY2(error.contains("not a folder"), qPrintable(error));
    QVERIFY(!zip.writeEntry(zip.entries().at(1), work(), 100));
    // A file entry replaces a link or a hard link by a file of its own.
    QVERIFY(zip.writeEntry(zip.entries().at(2), work(), 100));
    QVERIFY(zip.writeEntry(zip.entries().at(3), work(), 100));
    // The untouched text shows that neither link was written through, and the listing below shows
    // that escape.txt did not arrive.
    QCOMPARE(readAll(outside() + "/secret.txt"), QByteArray("keep me"));
    QCOMPARE(Fixtures::listTree(outside()), QStringList { "secret.txt" });
    QVERIFY(!QFileInfo(work() + "/linked-file").isSymLink());
    QCOMPARE(readAll(work() + "/linked-file"), QByteArray("overwritten"));
    QCOMPARE(readAll(work() + "/hard"), QByteArray("overwritten"));
}

// The reason also tells at which stage a row must fail: one that mentions "zip archive" is
// expected from open(), the others from read() and writeEntry() on an archive that opens.
void TestZipArchive::brokenArchivesAreErrors_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a zip") << "not a zip"
                               << "not a readable zip archive";
    QTest::newRow("truncated") << "truncated"
                               << "not a readable zip archive";
    QTest::newRow("corrupt deflate data") << "corrupt"
                                          << "Payload/big.bin:";
    QTest::newRow("data past its declared size") << "past"
                                                 << "Payload/big.bin:";
    QTest::newRow("stored data past its declared size") << "stored past"
                                                        << "Payload/big.bin:";
    QTest::newRow("data short of its declared size") << "short"
                                                     << "Payload/big.bin:";
    QTest::newRow("deflated data short of its declared size") << "deflated short"
                                                              << "ends before its declared size";
    QTest::newRow("larger than the limit") << "limit"
                                           << "larger than";
}

void TestZipArchive::brokenArchivesAreErrors()
{
    QFETCH(QString, breakage);
    QFETCH(QString, reason);
    const QByteArray data = sampleData(300000);
    Entries entries { Fixtures::file("first.txt", "fine"), Fixtures::file("Payload/big.bin", data) };
    if (breakage == "past" || breakage == "stored past") {
        // The entry declares 1000 bytes but delivers 300000. The rows differ only in the method,
        // since deflated and stored data end in different ways.
        entries[1].declaredSize = 1000;
        entries[1].deflate = breakage == "past";
    } else if (breakage == "short" || breakage == "deflated short") {
        // Ten bytes more are declared than exist, so the data runs out before the declared size is
        // reached.
        entries[1].declaredSize = quint64(data.size()) + 10;
        entries[1].deflate = breakage == "deflated short";
    }
    QVERIFY(Fixtures::writeZip(zipPath(), entries));
    QFile file(zipPath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    if (breakage == "not a zip") {
        bytes = "plain text, not an archive\n";
    } else if (breakage == "truncated") {
        bytes.truncate(bytes.size() / 2);
    } else if (breakage == "corrupt") {
        // The first match of the name is in the entry's local header, ahead of the central
        // directory. Skipping its 15 characters and 4000 more bytes lands inside the deflated
        // data, so the headers stay intact and the archive still opens.
        const qsizetype middle = bytes.indexOf("Payload/big.bin") + 15 + 4000;
        for (qsizetype i = middle; i < middle + 64; ++i) {
            bytes[i] = char(~bytes.at(i));
        }
    }
    // Shrinking the file also brings the position, left at the end by readAll(), back to the
    // start. Rows that change no bytes get the same content back.
    file.resize(0);
    file.write(bytes);
    file.close();

    ZipArchive zip;
    QString error;
    if (!zip.open(zipPath(), &error)) {
        QVERIFY2(error.contains(reason), qPrintable(error));
        return;
    }
    // Reached only if open() succeeded, which must not happen in the rows that expect open() to
    // fail.
    QVERIFY2(!reason.contains("zip archive"), "the broken archive was opened");
    const ZipEntryInfo* big = zip.file("Payload/big.bin");
    QVERIFY(big);
    // 299999 is one byte less than the entry holds. The other rows get 1048576, well above its
    // size, so the limit can't be the cause of their failure.
    const qint64 limit = breakage == "limit" ? data.size() - 1 : 1 << 20;
    QVERIFY(!zip.read(*big, limit, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Without this, the message from read() could satisfy the check on writeEntry().
    error.clear();
    QVERIFY(!zip.writeEntry(*big, work(), limit, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // A broken entry is never left behind, in part or beyond its declared size; the others stay readable.
    QVERIFY(!QFileInfo::exists(work() + "/Payload/big.bin"));
    QCOMPARE(zip.read(*zip.file("first.txt"), 100).value_or(QByteArray()), QByteArray("fine"));
    verifyNothingOutsideWork();
}

void TestZipArchive::zip64SizesAndOffsetsAreRead_data()
{
    QTest::addColumn<bool>("zip64Form");
    // The gap is shifted as a 64-bit value: 9 << 29 is 4831838208, above the 4294967295 that a
    // 32-bit offset can hold.
    QTest::addColumn<quint64>("gap");
    QTest::newRow("every entry in the zip64 form") << true << quint64(0);
    // A hole of 4.5 GiB before the second entry: its offset and the central directory's need zip64.
    QTest::newRow("entries past 4 GiB, sparse") << false << (quint64(9) << 29);
}

void TestZipArchive::zip64SizesAndOffsetsAreRead()
{
    QFETCH(bool, zip64Form);
    QFETCH(quint64, gap);
    const QByteArray data = sampleData(100000);
    Entries entries { Fixtures::file("first.txt", "fine"), Fixtures::file("Payload/big.bin", data),
        Fixtures::file("Payload/stored.bin", data, false) };
    // The gap also moves the third entry and the central directory, while first.txt keeps a small
    // offset. One archive thus mixes both kinds.
    entries[1].gapBefore = gap;
    QVERIFY(Fixtures::writeZip(zipPath(), entries, { zip64Form }));
    QVERIFY(QFileInfo(zipPath()).size() > qint64(gap));
    if (gap > 0) {
        // Sparse: the test costs no disk, whatever the file's size.
        QProcess du;
        du.start("du", { "-k", zipPath() });
        QVERIFY(du.waitForFinished());
        // du -k prints the allocated size in KiB before a tab. Less than 10240, or 10 MiB, for a
        // file of over 4.5 GiB means that the gap is a hole.
        QVERIFY2(du.readAll().split('\t').first().toLongLong() < 10240, "the zip is not sparse");
    }
    ZipArchive zip;
    QString error;
    QVERIFY2(zip.open(zipPath(), &error), qPrintable(error));
    QCOMPARE(zip.entries().size(), 3);
    for (const ZipEntryInfo& entry : zip.entries()) {
        const std::optional<QByteArray> bytes = zip.read(entry, 1 << 20, &error);
        QVERIFY2(bytes, qPrintable(error));
        QCOMPARE(*bytes, entry.path == "first.txt" ? QByteArray("fine") : data);
        // The size reported from the archive's records must agree with the bytes actually
        // delivered, in both forms.
        QCOMPARE(entry.size, quint64(bytes->size()));
    }
    QVERIFY2(zip.writeEntry(*zip.file("Payload/big.bin"), work(), 1 << 20, &error), qPrintable(error));
    QCOMPARE(readAll(work() + "/Payload/big.bin"), data);

    // A zip64 size past 4 GiB is read as such, not as 0xFFFFFFFF.
    ZipEntry huge = Fixtures::file("huge.bin", "tiny", false);
    // Only the declared size is huge, the entry holds four bytes. 5 << 30 is 5368709120, which no
    // 32-bit field can hold, so this needs zip64 in both rows.
    huge.declaredSize = quint64(5) << 30;
    QVERIFY(Fixtures::writeZip(zipPath(), { huge }, { zip64Form }));
    // The same object is opened a second time. Its first entry must now be huge.bin, so open() has
    // to replace the entries of the archive before.
    QVERIFY(zip.open(zipPath(), &error));
    QCOMPARE(zip.entries().first().size, quint64(5) << 30);
    // Four bytes of data could never pass the limit, so the "larger than" error has to come from
    // the declared size.
    QVERIFY(!zip.read(zip.entries().first(), 1 << 20, &error));
    QVERIFY2(error.contains("larger than"), qPrintable(error));
}

ZEPH_TEST_CORE_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
