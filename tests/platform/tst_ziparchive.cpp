// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "platform/ZipArchive.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <unistd.h>

using Fixtures::ZipEntry;
using Entries = QList<ZipEntry>;
// Checks ZipArchive::extractAll with zips built by the Fixtures helpers. Before each test run,
// init() makes a new sandbox with two sibling folders, work and outside; the test then writes
// package.zip beside them, extracts into work, and compares both the returned ZipExtraction and
// the files on disk. The _data functions feed rows to the test of the same name. QList<ZipEntry>
// counts as a metatype once ZipEntry does, which the Entries data column relies on.
Q_DECLARE_METATYPE(ZipEntry)

namespace {
// Gives empty bytes when the file cannot be opened, so a missing file looks like an empty one. The
// callers compare with non-empty content, where a missing file therefore fails.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/** Bytes that deflate well but not to nothing, so that a flipped byte lands in real data. */
QByteArray sampleData(int size)
{
    QByteArray data;
    data.reserve(size);
    quint32 x = 12345;
    while (data.size() < size) {
        // Unsigned overflow wraps at 32 bits, so the same size yields the same bytes on every run.
        x = x * 1103515245u + 12345u;
        // The upper half is used because the low bits of such a generator repeat after short
        // periods. In the first round x becomes 3554416254, x >> 16 is 54236, and 54236 % 7 is 0,
        // which gives 'a'.
        data.append(char('a' + (x >> 16) % 7));
    }
    return data;
}
} // namespace

class TestZipArchive : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void storedNamesLandBelowTheFolder_data();
    void storedNamesLandBelowTheFolder();
    void overwritesAndKeepsTheExecutableBit();

    void hostileEntriesAreSkipped_data();
    void hostileEntriesAreSkipped();
    void linksAlreadyInTheFolderAreNotFollowed();

    void brokenArchivesAreErrors_data();
    void brokenArchivesAreErrors();
    void tooLargeForTheFreeSpaceIsRefusedBeforeWriting();

private:
    QString zipPath() const { return m_sandbox->filePath("package.zip"); }
    // A sibling of outside(), so an entry named "../outside/x" would land in the other folder if
    // its name were joined on unchecked.
    QString work() const { return m_sandbox->filePath("work"); }
    QString outside() const { return m_sandbox->filePath("outside"); }
    /** Nothing but the zip, the (empty) outside folder and the work folder's tree exists in the sandbox. */
    void verifyNothingOutsideWork();

    std::unique_ptr<QTemporaryDir> m_sandbox;
};

void TestZipArchive::init()
{
    // QtTest calls init() before every test function and every data row. Replacing the old
    // QTemporaryDir deletes its tree, so no row sees the files of another.
    m_sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(m_sandbox->isValid());
    QVERIFY(QDir().mkpath(work()));
    QVERIFY(QDir().mkpath(outside()));
}

// A failing QVERIFY2 returns from this helper only, not from the test that called it, so the tests
// call it as their last step. The test with links planted in advance does not use it, since its
// own setup would break both loops.
void TestZipArchive::verifyNothingOutsideWork()
{
    for (const QString& path : Fixtures::listTree(m_sandbox->path())) {
        // "work/" is compared with its slash so that a sibling such as "workshop" is still
        // reported. "outside" must match exactly, so anything within it is reported as well.
        QVERIFY2(path == "package.zip" || path == "outside" || path == "work" || path.startsWith("work/"),
            qPrintable("written outside the folder: " + path));
    }
    for (const QString& path : Fixtures::listTree(work())) {
        // isSymLink() looks at the path itself and not at its target, so a dangling link is found
        // too.
        QVERIFY2(!QFileInfo(work() + '/' + path).isSymLink(), qPrintable("a link was made: " + path));
    }
}

void TestZipArchive::storedNamesLandBelowTheFolder_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("deflate");
    QTest::newRow("nested") << QByteArray("Payload/Demo.app/Info.plist") << "Payload/Demo.app/Info.plist" << true;
    QTest::newRow("stored method") << QByteArray("a/b.bin") << "a/b.bin" << false;
    QTest::newRow("backslashes") << QByteArray("Payload\\Demo.app\\icon.png") << "Payload/Demo.app/icon.png" << true;
    // An absolute name is made relative to the work folder instead of being skipped, unlike the
    // drive letter names in the hostile rows.
    QTest::newRow("leading slash") << QByteArray("/etc/zeph-fixture.txt") << "etc/zeph-fixture.txt" << true;
    // Single dots and empty components drop out: ".", "a", ".", "b", "" and "c.txt" leave
    // a/b/c.txt.
    QTest::newRow("dot components") << QByteArray("./a/./b//c.txt") << "a/b/c.txt" << true;
    QTest::newRow("utf-8 name") << QByteArray("Payload/演示.app/Info.plist") << "Payload/演示.app/Info.plist" << true;
}

void TestZipArchive::storedNamesLandBelowTheFolder()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);
    QFETCH(bool, deflate);
    const QByteArray data = sampleData(700000); // more than one 256 KiB buffer
    QVERIFY(Fixtures::writeZip(zipPath(), { Fixtures::file(stored, data, deflate) }));

    const ZipExtraction result = ZipArchive::extractAll(zipPath(), work());
    QVERIFY2(result.ok(), qPrintable(result.error));
    // The count covers files only: the parent folders made on the way, such as Payload/Demo.app,
    // do not add to it.
    QCOMPARE(result.filesWritten, 1);
    // 700000 bytes are two full buffers of 262144 and a rest of 175712, so a chunk lost or
    // repeated at a buffer edge shows up here.
    QCOMPARE(readAll(work() + '/' + expected), data);
    QVERIFY(!QFileInfo::exists("/etc/zeph-fixture.txt"));
    verifyNothingOutsideWork();
}

void TestZipArchive::overwritesAndKeepsTheExecutableBit()
{
    QVERIFY(QDir().mkpath(work() + "/bin"));
    QFile old(work() + "/bin/tool");
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Longer than the 10 bytes that replace it, so writing over it without truncation would leave
    // a tail that the comparison finds.
    old.write("an older and much longer content that must disappear");
    old.close();
    QVERIFY(QFile::setPermissions(old.fileName(), QFileDevice::ReadOwner)); // read-only is replaced too

    ZipEntry tool = Fixtures::file("bin/tool", "#!/bin/sh\n");
    tool.executable = true;
    // The "bin/" entry names a folder that already exists, which must not count as an error.
    QVERIFY(Fixtures::writeZip(zipPath(), { Fixtures::folder("bin/"), tool, Fixtures::file("bin/data", "x") }));
    const ZipExtraction result = ZipArchive::extractAll(zipPath(), work());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(readAll(work() + "/bin/tool"), QByteArray("#!/bin/sh\n"));
    QVERIFY(QFileInfo(work() + "/bin/tool").isExecutable());
    // The counterpart without the flag shows that the bit comes from the entry and is not given to
    // every file.
    QVERIFY(!QFileInfo(work() + "/bin/data").isExecutable());
}

void TestZipArchive::hostileEntriesAreSkipped_data()
{
    QTest::addColumn<Entries>("hostile");
    QTest::addColumn<int>("skipped");
    QTest::newRow("parent component") << Entries { Fixtures::file("../outside/escape.txt", "x") } << 1;
    // Payload/.. leads back to work and the second .. to the sandbox, so looking at the first
    // component alone would miss this one.
    QTest::newRow("parent deeper") << Entries { Fixtures::file("Payload/../../outside/escape.txt", "x") } << 1;
    // Backslashes have to count as separators before parent components are looked for; otherwise
    // this would pass as one odd file name.
    QTest::newRow("parent with backslashes") << Entries { Fixtures::file("..\\outside\\escape.txt", "x") } << 1;
    QTest::newRow("parent folder entry") << Entries { Fixtures::folder("../outside/made/") } << 1;
    QTest::newRow("drive letter") << Entries { Fixtures::file("C:\\outside\\escape.txt", "x") } << 1;
    QTest::newRow("drive letter slash") << Entries { Fixtures::file("c:/escape.txt", "x") } << 1;
    // Seen from work/Payload, ../../outside is the sandbox's outside folder.
    QTest::newRow("link to outside") << Entries { Fixtures::symlink("Payload/link", "../../outside") } << 1;
    QTest::newRow("absolute link") << Entries { Fixtures::symlink("evil", "/etc/passwd") } << 1;
    // The link is not made, so the second entry makes a real folder in its place.
    QTest::newRow("written through a link") << Entries { Fixtures::symlink("Payload/link", "../../outside"),
        Fixtures::file("Payload/link/escape.txt", "x") }
                                            << 1;
}

void TestZipArchive::hostileEntriesAreSkipped()
{
    QFETCH(Entries, hostile);
    QFETCH(int, skipped);
    const QByteArray info = sampleData(1000);
    // The hostile entries stand between two good ones, so last.txt proves that extraction goes on
    // after a skip.
    QVERIFY(Fixtures::writeZip(zipPath(),
        Entries { Fixtures::file("Payload/Demo.app/Info.plist", info) } + hostile
            + Entries { Fixtures::file("Payload/Demo.app/last.txt", "last") }));

    const ZipExtraction result = ZipArchive::extractAll(zipPath(), work());
    // A skipped entry is listed in skipped but leaves the result ok; only broken or refused
    // archives are errors.
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.skipped.size(), skipped);
    QCOMPARE(readAll(work() + "/Payload/Demo.app/Info.plist"), info);
    QCOMPARE(readAll(work() + "/Payload/Demo.app/last.txt"), QByteArray("last"));
    QVERIFY(Fixtures::listTree(outside()).isEmpty());
    verifyNothingOutsideWork();
}

void TestZipArchive::linksAlreadyInTheFolderAreNotFollowed()
{
    QFile secret(outside() + "/secret.txt");
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("keep me");
    secret.close();
    QVERIFY(QFile::link(outside(), work() + "/linked-folder"));
    QVERIFY(QFile::link(outside() + "/secret.txt", work() + "/linked-file"));
    // QFile::link() makes symbolic links, hence the system call. Both names then share one file,
    // so writing into "hard" in place would change secret.txt.
    QCOMPARE(
        ::link(QFile::encodeName(secret.fileName()).constData(), QFile::encodeName(work() + "/hard").constData()), 0);

    QVERIFY(Fixtures::writeZip(zipPath(),
        { Fixtures::file("linked-folder/escape.txt", "x"), Fixtures::file("linked-folder/secret.txt", "overwritten"),
            Fixtures::file("linked-file", "overwritten"), Fixtures::file("hard", "overwritten"),
            Fixtures::file("ok.txt", "ok") }));
    const ZipExtraction result = ZipArchive::extractAll(zipPath(), work());
    QVERIFY2(result.ok(), qPrintable(result.error));
    // One check for three ways out: through the linked folder, through the linked file and through
    // the hard link.
    QCOMPARE(readAll(outside() + "/secret.txt"), QByteArray("keep me"));
    QCOMPARE(Fixtures::listTree(outside()), QStringList { "secret.txt" });
    QCOMPARE(result.skipped.size(), 2); // the two entries below the linked folder
    // A file entry replaces a link or a hard link by a file of its own.
    QVERIFY(!QFileInfo(work() + "/linked-file").isSymLink());
    QCOMPARE(readAll(work() + "/linked-file"), QByteArray("overwritten"));
    QCOMPARE(readAll(work() + "/hard"), QByteArray("overwritten"));
    QCOMPARE(readAll(work() + "/ok.txt"), QByteArray("ok"));
}

void TestZipArchive::brokenArchivesAreErrors_data()
{
    // The label steers the test: the size rows alter the entry before the zip is written, the
    // others alter the finished bytes.
    QTest::addColumn<QString>("breakage");
    QTest::newRow("not a zip") << "not a zip";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("corrupt deflate data") << "corrupt";
    QTest::newRow("data past its declared size") << "past";
    QTest::newRow("stored data past its declared size") << "stored past";
    QTest::newRow("data short of its declared size") << "short";
}

void TestZipArchive::brokenArchivesAreErrors()
{
    QFETCH(QString, breakage);
    const QByteArray data = sampleData(300000);
    Entries entries { Fixtures::file("first.txt", "fine"), Fixtures::file("Payload/big.bin", data) };
    if (breakage == "past" || breakage == "stored past") {
        // Only 1000 of the 300000 bytes are declared, so extraction has to stop on the data itself
        // and not just trust the header.
        entries[1].declaredSize = 1000;
        entries[1].deflate = breakage == "past";
    } else if (breakage == "short") {
        entries[1].declaredSize = quint64(data.size()) + 10;
        entries[1].deflate = false;
    }
    QVERIFY(Fixtures::writeZip(zipPath(), entries));
    QFile zip(zipPath());
    QVERIFY(zip.open(QIODevice::ReadWrite));
    QByteArray bytes = zip.readAll();
    if (breakage == "not a zip") {
        bytes = "plain text, not an archive\n";
    } else if (breakage == "truncated") {
        // A zip keeps its central directory at the end, so the first half has lost it.
        bytes.truncate(bytes.size() / 2);
    } else if (breakage == "corrupt") {
        // The first match is the name in the entry's local header. Skipping its 15 characters and
        // 4000 bytes more lands well inside the compressed data.
        const qsizetype middle = bytes.indexOf("Payload/big.bin") + 15 + 4000;
        for (qsizetype i = middle; i < middle + 64; ++i) {
            // Inverting all bits guarantees that each of the 64 bytes really changes.
            bytes[i] = char(~bytes.at(i));
        }
    }
    // Empties the file and brings the position back to 0, so a shorter replacement leaves no old
    // bytes behind it.
    zip.resize(0);
    zip.write(bytes);
    zip.close();

    const ZipExtraction result = ZipArchive::extractAll(zipPath(), work());
    QVERIFY(!result.ok());
    QVERIFY(!result.error.isEmpty());
    // A broken entry is never left behind, in part or beyond its declared size.
    QVERIFY(!QFileInfo::exists(work() + "/Payload/big.bin"));
    verifyNothingOutsideWork();
}

void TestZipArchive::tooLargeForTheFreeSpaceIsRefusedBeforeWriting()
{
    // minizip 1.1 reads no zip64 sizes on 64-bit Linux, so the bomb is many entries that each declare almost 4 GiB: 8
    // TiB.
    Entries entries { Fixtures::file("first.txt", "fine") };
    for (int i = 0; i < 2000; ++i) {
        ZipEntry bomb = Fixtures::file("bomb" + QByteArray::number(i), "tiny", false);
        // 4294967280 stays just below 0xFFFFFFFF, the value that marks a zip64 size. Each entry
        // really holds 4 bytes, so the zip stays small and only the declared sizes can cause the
        // refusal. The disk must have less free space than their sum.
        bomb.declaredSize = 0xFFFFFFF0u;
        entries << bomb;
    }
    QVERIFY(Fixtures::writeZip(zipPath(), entries));
    const ZipExtraction result = ZipArchive::extractAll(zipPath(), work());
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains("free"), qPrintable(result.error));
    QVERIFY(Fixtures::listTree(work()).isEmpty());
}

ZEPH_TEST_CORE_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
