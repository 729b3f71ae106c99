// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "formats/ZipArchive.h"
#include "packages/IPAReader.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using Fixtures::App;
using Apps = QList<App>;

namespace {
const QString kAppFolder = QStringLiteral("Demo.app");
}

// The tests write small packages into a temporary folder, have IPAReader::inspect read them, and
// check the returned record, the error text and the files left in the work folder. The _data slots
// supply the rows for the slots of the same name. Qt Test runs init() before each test function
// and again for each data row, so a row never meets files that an earlier one left behind.
class TestIPAReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void record_data();
    void record();
    void icon_data();
    void icon();
    void fileSize_data();
    void fileSize();
    void createdDateIsTheFilesModificationTime();
    void lastAppFolderIsRead_data();
    void lastAppFolderIsRead();

    void unreadablePackagesAreErrors_data();
    void unreadablePackagesAreErrors();
    void onlyTheIconIsWritten_data();
    void onlyTheIconIsWritten();
    void hostileEntriesLeaveTheAppReadable();

private:
    QString ipa() const { return m_sandbox->filePath("Demo Package.ipa"); }
    QString work() const { return m_sandbox->filePath("work"); }
    // The tests in this class reach the reader through this helper, because ignoreMessage() also
    // works as an expectation: a test fails if a message it was told to ignore never arrives. An
    // existing package must therefore log exactly "File exist." at info level. For a missing path
    // nothing is announced, so the test does not wait for a message that has no reason to come.
    PackageInspection inspect(const QString& path)
    {
        if (QFileInfo::exists(path)) {
            QTest::ignoreMessage(QtInfoMsg, "File exist.");
        }
        return IPAReader::inspect(path, work());
    }

    // Held by pointer so that init() can swap in a new folder. Assigning the new one destroys the
    // previous QTemporaryDir, which deletes its folder and everything in it.
    std::unique_ptr<QTemporaryDir> m_sandbox;
};

void TestIPAReader::init()
{
    m_sandbox = std::make_unique<QTemporaryDir>();
    // The work folder has to exist before inspect() gets its path. It starts empty, so whatever
    // listTree(work()) finds later was put there by the reader.
    QVERIFY(QDir().mkpath(work()));
}

void TestIPAReader::record_data()
{
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QStringList>("expected"); // packageName, appName, appVersion, appBuild

    const QStringList usual { "com.example.demo", QStringLiteral("演示"), "2.3.1", "45" };
    QTest::newRow("xml") << Fixtures::infoPlist() << false << usual;
    QTest::newRow("binary") << Fixtures::infoPlist() << true << usual;
    // An empty display name counts as absent, so the name falls back to CFBundleName, which gives
    // "Demo".
    QTest::newRow("display name empty") << Fixtures::infoPlist({ { "CFBundleDisplayName", "" } }) << false
                                        << QStringList { "com.example.demo", "Demo", "2.3.1", "45" };
    // Text that is just a line feed is treated like an empty one: the display name "\n" also ends
    // in "Demo".
    QTest::newRow("display name a line feed") << Fixtures::infoPlist({ { "CFBundleDisplayName", "\n" } }) << true
                                              << QStringList { "com.example.demo", "Demo", "2.3.1", "45" };
    QTest::newRow("no display name") << Fixtures::infoPlist({ { "CFBundleDisplayName", QVariant() } }) << false
                                     << QStringList { "com.example.demo", "Demo", "2.3.1", "45" };
    // CFBundleName is taken as it is, also when empty.
    QTest::newRow("both names empty") << Fixtures::infoPlist({ { "CFBundleDisplayName", "" }, { "CFBundleName", "" } })
                                      << false << QStringList { "com.example.demo", "", "2.3.1", "45" };
    QTest::newRow("no build") << Fixtures::infoPlist({ { "CFBundleVersion", QVariant() } }) << false
                              << QStringList { "com.example.demo", QStringLiteral("演示"), "2.3.1", "" };
    // For the identifier, version and build a bad value becomes an empty text and not an error:
    // the number 7, the line feed and the empty text all give "". The app name in the same plist
    // is untouched.
    QTest::newRow("values that are no strings") << Fixtures::infoPlist(
        { { "CFBundleIdentifier", 7 }, { "CFBundleShortVersionString", "\n" }, { "CFBundleVersion", "" } })
                                                << true << QStringList { "", QStringLiteral("演示"), "", "" };
}

void TestIPAReader::record()
{
    QFETCH(QVariantMap, info);
    QFETCH(bool, binary);
    QFETCH(QStringList, expected);
    App app;
    app.info = info;
    app.binaryPlist = binary;
    QVERIFY(Fixtures::writeIPA(ipa(), { app }));

    const PackageInspection result = inspect(ipa());
    QVERIFY2(result.ok(), qPrintable(result.error));
    const QVariantMap& record = result.appInfo;
    QCOMPARE(record.value("packageName").toString(), expected.at(0));
    QCOMPARE(record.value("appName").toString(), expected.at(1));
    QCOMPARE(record.value("appVersion").toString(), expected.at(2));
    QCOMPARE(record.value("appBuild").toString(), expected.at(3));
    // The size is taken from the file just written, since the length of the generated zip is not
    // known beforehand.
    QCOMPARE(record.value("fileSize").toString(), PackageRecord::fileSize(quint64(QFileInfo(ipa()).size())));
    // The plist lists no icons, so the path falls back to Icon.png in the app folder. It is
    // reported although the package holds no such file.
    QCOMPARE(record.value("iconPath").toString(), work() + "/Payload/Demo.app/Icon.png");
    // QVariantMap returns its keys sorted, so the expected list must stay in alphabetical order.
    // Comparing the full list also catches an additional key; "provisioning", for one, must be
    // absent when the app has no profile.
    QCOMPARE(record.keys(),
        QStringList({ "appBuild", "appName", "appVersion", "createdDate", "fileSize", "iconPath", "packageName" }));
    // The toString() calls above would convert a number or a date without complaint, so the stored
    // type is checked separately.
    for (const QVariant& value : record) {
        QCOMPARE(value.typeId(), QMetaType::QString);
    }
}

// The rows fix how the icon file is chosen. The last listed name counts, and its plain file is
// tried first, then @2x, then @3x. With an empty or missing list the answer is Icon.png.
void TestIPAReader::icon_data()
{
    QTest::addColumn<QVariantMap>("icons");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    const QVariantMap list = Fixtures::iconFiles({ "AppIcon29x29", "AppIcon60x60" });
    QTest::newRow("plain wins") << list
                                << QStringList { "AppIcon60x60.png", "AppIcon60x60@2x.png", "AppIcon60x60@3x.png" }
                                << "AppIcon60x60.png";
    QTest::newRow("@2x wins over @3x") << list << QStringList { "AppIcon60x60@2x.png", "AppIcon60x60@3x.png" }
                                       << "AppIcon60x60@2x.png";
    QTest::newRow("@3x alone") << list << QStringList { "AppIcon60x60@3x.png" } << "AppIcon60x60@3x.png";
    // With no candidate in the package the path still ends in the @3x name, so a record's iconPath
    // does not prove that the file exists.
    QTest::newRow("none present gives @3x") << list << QStringList {} << "AppIcon60x60@3x.png";
    QTest::newRow("last name counts") << list << QStringList { "AppIcon29x29.png" } << "AppIcon60x60@3x.png";
    QTest::newRow("extension removed") << Fixtures::iconFiles({ "Icon-60.png" }) << QStringList { "Icon-60@2x.png" }
                                       << "Icon-60@2x.png";
    QTest::newRow("empty list") << Fixtures::iconFiles({}) << QStringList { "AppIcon60x60.png" } << "Icon.png";
    QTest::newRow("no icon list, no file")
        << QVariantMap { { "CFBundleIcons", QVariantMap {} } } << QStringList {} << "Icon.png";
}

void TestIPAReader::icon()
{
    QFETCH(QVariantMap, icons);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    App app;
    app.info = Fixtures::infoPlist(icons);
    app.files = files;
    QVERIFY(Fixtures::writeIPA(ipa(), { app }));
    const PackageInspection result = inspect(ipa());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.appInfo.value("iconPath").toString(), work() + "/Payload/Demo.app/" + expected);
}

// The size is bytes divided by 1,048,576 with two decimals: 12,345,678 bytes are 11.7738, shown as
// 11.77MB, and 1,023 bytes are below 0.001, shown as 0.00MB.
void TestIPAReader::fileSize_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << quint64(0) << "0.00MB";
    QTest::newRow("1,023 bytes") << quint64(1023) << "0.00MB";
    QTest::newRow("one megabyte") << quint64(1048576) << "1.00MB";
    QTest::newRow("12,345,678 bytes") << quint64(12345678) << "11.77MB";
    // Single precision rounds this one down; double precision would give 16.02MB.
    QTest::newRow("single precision") << quint64(16792945) << "16.01MB";
    // The first factor is a quint64 so that the product is computed in 64 bits; 5,368,709,120 does
    // not fit in an int.
    QTest::newRow("5 GiB") << quint64(5) * 1024 * 1024 * 1024 << "5120.00MB";
}

void TestIPAReader::fileSize()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(PackageRecord::fileSize(bytes), expected);
}

void TestIPAReader::createdDateIsTheFilesModificationTime()
{
    QVERIFY(Fixtures::writeIPA(ipa(), { App() }));
    QFile file(ipa());
    // ReadWrite opens the package without truncating it, and setFileTime() needs an open file. The
    // time is set after the package is written, because writing would replace it with the current
    // time.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 30)), QFileDevice::FileModificationTime));
    file.close();
    const PackageInspection result = inspect(ipa());
    QVERIFY2(result.ok(), qPrintable(result.error));
    // The 30 seconds are cut off, not rounded up. Both the time set above and the expected text
    // are local time, so the result does not depend on the machine's time zone.
    QCOMPARE(result.appInfo.value("createdDate").toString(), QStringLiteral("2024-03-05 14:07")); // "TimeFormat"
}

void TestIPAReader::lastAppFolderIsRead_data()
{
    QTest::addColumn<QStringList>("order"); // app folders in the order the package lists them
    QTest::addColumn<QString>("expected");
    // The folder listed last here is Second.app.dSYM. It contains ".app" but does not end in it,
    // so it must not be taken for the app.
    QTest::newRow("second listed last") << QStringList { "First.app", "Second.app", "Second.app.dSYM" } << "Second.app";
    // First.app sorts before Second.app but is listed after it, which shows that the order in the
    // package decides and not the alphabet.
    QTest::newRow("first listed last") << QStringList { "Second.app", "First.app" } << "First.app";
}

void TestIPAReader::lastAppFolderIsRead()
{
    QFETCH(QStringList, order);
    QFETCH(QString, expected);
    QList<App> apps;
    for (const QString& folderName : order) {
        App app;
        app.folderName = folderName;
        // The identifier is built from the folder name up to its first dot, so First.app carries
        // com.example.First and the record tells which plist was read.
        app.info = Fixtures::infoPlist({ { "CFBundleIdentifier", "com.example." + folderName.section('.', 0, 0) } });
        apps << app;
    }
    QVERIFY(Fixtures::writeIPA(ipa(), apps));
    const PackageInspection result = inspect(ipa());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.appInfo.value("packageName").toString(), "com.example." + expected.section('.', 0, 0));
    // Second.app and Second.app.dSYM both shorten to com.example.Second, so the identifier cannot
    // tell them apart. The folder in the icon path can.
    QCOMPARE(result.appInfo.value("iconPath").toString(), work() + "/Payload/" + expected + "/Icon.png");
}

void TestIPAReader::unreadablePackagesAreErrors_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("not a zip") << "text";
    QTest::newRow("truncated zip") << "truncated";
    QTest::newRow("no app folder") << "no app";
    QTest::newRow("no Info.plist") << "no plist";
    QTest::newRow("no name at all") << "no name";
    // A CFBundleName of 42 is an error, unlike a numeric identifier, which record_data() expects
    // to come out as an empty text.
    QTest::newRow("name is not text") << "number name";
    // Two entries of a name the identity is read from: what is shown may not be what is installed.
    QTest::newRow("two Info.plists") << "twice Info.plist";
    QTest::newRow("two profiles") << "twice embedded.mobileprovision";
    QTest::newRow("two icons") << "twice AppIcon60x60@2x.png";
}

void TestIPAReader::unreadablePackagesAreErrors()
{
    QFETCH(QString, kind);
    App app;
    // The default entries form a readable package. "text" and "truncated" start from it and damage
    // the written file further down; the other kinds replace the list or write no file.
    QList<Fixtures::ZipEntry> entries = Fixtures::ipaEntries({ app });
    if (kind == "no app") {
        entries = { Fixtures::folder("Payload/"), Fixtures::file("Payload/readme.txt", "no app here") };
    } else if (kind == "no plist") {
        entries = { Fixtures::folder("Payload/Demo.app/"), Fixtures::file("Payload/Demo.app/Demo", "binary") };
    } else if (kind == "no name") {
        app.info = Fixtures::infoPlist({ { "CFBundleDisplayName", QVariant() }, { "CFBundleName", QVariant() } });
        entries = Fixtures::ipaEntries({ app });
    } else if (kind == "number name") {
        app.info = Fixtures::infoPlist({ { "CFBundleDisplayName", QVariant() }, { "CFBundleName", 42 } });
        entries = Fixtures::ipaEntries({ app });
    } else if (kind.startsWith("twice ")) {
        // mid(6) drops the six characters of "twice ", so "twice Info.plist" gives "Info.plist".
        const QByteArray name = kind.mid(6).toUtf8();
        // The three "twice" rows share one package with a plist, an icon and a profile. Just the
        // name of the added second entry differs, so the error can come from that duplicate alone.
        app.info = Fixtures::infoPlist(Fixtures::iconFiles({ "AppIcon60x60" }));
        app.files = QStringList { "AppIcon60x60@2x.png" };
        entries = Fixtures::ipaEntries({ app });
        entries << Fixtures::file("Payload/Demo.app/embedded.mobileprovision", "profile");
        // The second one under another spelling of the same path.
        entries << Fixtures::file("Payload\\Demo.app\\" + name, "the other " + name);
    }
    if (kind != "missing") {
        QVERIFY(Fixtures::writeZip(ipa(), entries));
    }
    QFile file(ipa());
    // WriteOnly truncates, so the zip written above is replaced completely by the text.
    if (kind == "text") {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("just text\n");
    } else if (kind == "truncated") {
        // ReadWrite keeps the content. Cutting 30 bytes removes the end-of-central-directory
        // record, at least 22 bytes at the end of a zip, from which the entries are found.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() - 30));
    }
    file.close();

    const PackageInspection result = inspect(ipa());
    QVERIFY(!result.ok());
    QVERIFY(!result.error.isEmpty());
    // A failed inspection must not hand back a partly filled record along with its error.
    QVERIFY(result.appInfo.isEmpty());
    if (kind.startsWith("twice ")) {
        // The message uses the slash form although the second entry was stored with backslashes,
        // which shows that both spellings are brought to one path before they are counted.
        QVERIFY2(result.error.contains("2 entries named Payload/Demo.app/" + kind.mid(6)), qPrintable(result.error));
    }
}

void TestIPAReader::onlyTheIconIsWritten_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("iconEntry");
    QTest::newRow("icon present") << QStringList { "AppIcon60x60@2x.png", "Other.png" }
                                  << "Payload/Demo.app/AppIcon60x60@2x.png";
    // A missing icon is no error: the inspection succeeds, iconEntry is empty and the work folder
    // stays empty.
    QTest::newRow("icon missing") << QStringList { "Other.png" } << "";
}

void TestIPAReader::onlyTheIconIsWritten()
{
    QFETCH(QStringList, files);
    QFETCH(QString, iconEntry);
    App app;
    app.info = Fixtures::infoPlist(Fixtures::iconFiles({ "AppIcon60x60" }));
    app.files = files;
    QVERIFY(Fixtures::writeIPA(ipa(), { app },
        { Fixtures::file("Payload/Demo.app/Frameworks/Big.dylib", "x"), Fixtures::file("Symbols/Demo.symbols", "y") }));
    const PackageInspection result = inspect(ipa());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.iconEntry, iconEntry);
    if (iconEntry.isEmpty()) {
        QCOMPARE(Fixtures::listTree(work()), QStringList());
        return;
    }
    QCOMPARE(result.appInfo.value("iconPath").toString(), work() + '/' + iconEntry);
    // The tree holds the icon and its two parent folders. Other.png, the library under Frameworks
    // and the symbols file stay in the package.
    QCOMPARE(Fixtures::listTree(work()), QStringList({ "Payload", "Payload/Demo.app", iconEntry }));
    QFile icon(work() + '/' + iconEntry);
    QVERIFY(icon.open(QIODevice::ReadOnly));
    QCOMPARE(icon.readAll(), Fixtures::pngBytes());
}

void TestIPAReader::hostileEntriesLeaveTheAppReadable()
{
    // A second temporary folder serves as the target of the absolute path and of the symbolic
    // link. Anything found in it afterwards was written outside the work folder.
    QTemporaryDir outside;
    const QByteArray target = QFile::encodeName(outside.path());
    // The entries try several ways out: ".." at the start and in the middle, an absolute path,
    // backslashes as separators, and a link followed by a file stored beneath it.
    QVERIFY(Fixtures::writeIPA(ipa(), { App() },
        { Fixtures::file("../escaped.txt", "x"), Fixtures::file("Payload/../../escaped.txt", "x"),
            Fixtures::file(target + "/absolute.txt", "stays inside"), Fixtures::file("..\\escaped-backslash.txt", "x"),
            Fixtures::symlink("Payload/Demo.app/link", target),
            Fixtures::file("Payload/Demo.app/link/through.txt", "x") }));
    const PackageInspection result = inspect(ipa());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.appInfo.value("packageName").toString(), QStringLiteral("com.example.demo"));
    QVERIFY(Fixtures::listTree(outside.path()).isEmpty());
    // The ".." entries would land beside the work folder: work/Payload/../../escaped.txt resolves
    // to escaped.txt in the sandbox. That is why the whole sandbox is listed and not just work.
    const QStringList sandbox = Fixtures::listTree(m_sandbox->path());
    for (const QString& path : sandbox) {
        QVERIFY2(path == "Demo Package.ipa" || path == "work" || path.startsWith("work/"), qPrintable(path));
    }
    QCOMPARE(Fixtures::listTree(work()), QStringList()); // no icon in the package, nothing written
}

ZEPH_TEST_CORE_MAIN(TestIPAReader)
#include "tst_ipareader.moc"
