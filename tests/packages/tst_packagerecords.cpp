// SPDX-License-Identifier: GPL-3.0-or-later
// The record read straight from a package against the record of the same package fully
// extracted by another zip reader (bsdtar) and read from the disk.
#include "PackageFixtures.h"
#include "formats/PropertyList.h"
#include "packages/IPAReader.h"
#include "packages/ProvisioningProfile.h"
#include "service/DataCheck.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

using Fixtures::App;
using Fixtures::ZipEntry;
// addColumn<App>() and QFETCH carry App through Qt's meta-type system. The macro has to stand
// outside any namespace and before the first such use.
Q_DECLARE_METATYPE(App)

namespace {
/** The record as reading the extracted app folder at @p appFolder gives it. */
QVariantMap recordFromDisk(const QString& package, const QString& appFolder)
{
    // The size, date, icon and profile values come from the same helpers as the application's.
    // What this comparison can reveal is therefore a difference in what was read from the zip, or
    // in the text rules repeated here.
    const QVariantMap info = PropertyList::readDictionaryFile(appFolder + "/Info.plist");
    // A value that is no valid string becomes an empty text, so the number 7 as identifier gives
    // "" and not "7".
    const auto text = [&info](const char* key) {
        const QVariant value = info.value(key);
        return DataCheck::isValidString(value) ? value.toString() : QString("");
    };
    const QVariant display = info.value("CFBundleDisplayName");
    QVariantMap record { { "packageName", text("CFBundleIdentifier") },
        { "appVersion", text("CFBundleShortVersionString") }, { "appBuild", text("CFBundleVersion") },
        { "appName", (DataCheck::isValidString(display) ? display : info.value("CFBundleName")).toString() },
        { "fileSize", PackageRecord::fileSize(quint64(QFileInfo(package).size())) },
        { "createdDate", PackageRecord::createdDate(QFileInfo(package).lastModified()) },
        { "iconPath", IPAReader::iconPath(info, appFolder) } };
    // The key is added only when a profile was read. An empty entry would make the final
    // comparison of the whole maps fail for packages without one.
    if (const auto profile = ProvisioningProfile::ofAppFolder(appFolder)) {
        record.insert("provisioning", profile->toVariantMap());
    }
    return record;
}
} // namespace

// For each row one package is written and then taken down two paths: bsdtar extracts it and
// recordFromDisk() reads the folder, while IPAReader reads the package itself. Both records must
// be equal apart from the folder that their icon paths start with.
class TestPackageRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sameRecordAsTheExtractedPackage_data();
    void sameRecordAsTheExtractedPackage();
};

void TestPackageRecords::initTestCase()
{
    // Silences the info messages of this category, as these tests do not announce them with
    // ignoreMessage().
    QLoggingCategory::setFilterRules(QStringLiteral("zeph.packages.info=false"));
    // A failure in initTestCase() keeps the other test functions from running, so a missing tool
    // is reported once and not as a failed extraction in each row.
    QVERIFY2(!QStandardPaths::findExecutable("bsdtar").isEmpty(), "bsdtar is missing (scripts/bootstrap installs it)");
}

void TestPackageRecords::sameRecordAsTheExtractedPackage_data()
{
    QTest::addColumn<App>("app");
    QTest::addColumn<bool>("zip64");
    QTest::addColumn<quint64>("gap");
    QTest::addColumn<QByteArray>("profile");

    // An empty byte array means that the test adds no profile entry to the package.
    const QByteArray noProfile;
    const QByteArray adHoc = Fixtures::profileBytes(
        { { "Name", "Demo Ad Hoc" }, { "TeamName", "Example" }, { "ProvisionedDevices", QVariantList { "a", "b" } },
            { "ExpirationDate", QDateTime(QDate(2031, 5, 1), QTime(12, 0), QTimeZone::utc()) } });
    const auto app = [](const QVariantMap& extra, const QStringList& files = {}, bool binary = false) {
        App result;
        result.info = Fixtures::infoPlist(extra);
        result.files = files;
        result.binaryPlist = binary;
        return result;
    };
    const QVariantMap icons = Fixtures::iconFiles({ "AppIcon29x29", "AppIcon60x60" });
    QTest::newRow("xml plist") << app({}) << false << quint64(0) << noProfile;
    QTest::newRow("binary plist") << app({}, {}, true) << false << quint64(0) << noProfile;
    QTest::newRow("plain icon") << app(icons, { "AppIcon60x60.png", "AppIcon60x60@2x.png" }) << false << quint64(0)
                                << noProfile;
    QTest::newRow("@2x icon") << app(icons, { "AppIcon60x60@2x.png", "AppIcon60x60@3x.png" }) << false << quint64(0)
                              << noProfile;
    QTest::newRow("no icon file") << app(icons) << false << quint64(0) << noProfile;
    QTest::newRow("Icon.png present") << app({}, { "Icon.png" }) << false << quint64(0) << noProfile;
    QTest::newRow("name fallback") << app({ { "CFBundleDisplayName", "" } }) << false << quint64(0) << noProfile;
    QTest::newRow("values that are no strings")
        << app({ { "CFBundleIdentifier", 7 }, { "CFBundleVersion", QVariantList {} } }, {}, true) << false << quint64(0)
        << noProfile;
    QTest::newRow("profile") << app(icons, { "AppIcon60x60@3x.png" }) << false << quint64(0) << adHoc;
    // Writes the zip64 structures for a small package, so that form is covered without large
    // offsets.
    QTest::newRow("zip64 form") << app(icons, { "AppIcon60x60@2x.png" }) << true << quint64(0) << adHoc;
    // 9 << 29 is 4,831,838,208 bytes, or 4.5 GiB. That is above the 4,294,967,295 a 32-bit zip
    // field can hold, so the entries behind the gap need 64-bit offsets.
    QTest::newRow("entries past 4 GiB, sparse")
        << app(icons, { "AppIcon60x60@2x.png" }) << false << (quint64(9) << 29) << adHoc;
}

void TestPackageRecords::sameRecordAsTheExtractedPackage()
{
    QFETCH(App, app);
    QFETCH(bool, zip64);
    QFETCH(quint64, gap);
    QFETCH(QByteArray, profile);
    QTemporaryDir sandbox;
    const QString package = sandbox.filePath("Demo.ipa");
    QList<ZipEntry> entries = Fixtures::ipaEntries({ app });
    if (!profile.isEmpty()) {
        entries << Fixtures::file("Payload/Demo.app/embedded.mobileprovision", profile);
    }
    // The gap goes before the second entry, so the first stays at the start of the file and the
    // rest move behind it. The list must hold at least two entries.
    entries[1].gapBefore = gap;
    QVERIFY(Fixtures::writeZip(package, entries, { zip64 }));

    const QString extracted = sandbox.filePath("extracted");
    QVERIFY(QDir().mkpath(extracted));
    QProcess bsdtar;
    bsdtar.start("bsdtar", { "-xf", package, "-C", extracted });
    // The limit is two minutes, well above the default of 30 seconds, to leave time for the
    // package with the large gap.
    QVERIFY(bsdtar.waitForFinished(120000));
    QVERIFY2(bsdtar.exitCode() == 0, bsdtar.readAllStandardError().constData());
    QVariantMap expected = recordFromDisk(package, extracted + "/Payload/Demo.app");

    const QString work = sandbox.filePath("work");
    QVERIFY(QDir().mkpath(work));
    const PackageInspection result = IPAReader::inspect(package, work);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QVariantMap record = result.appInfo;
    // The same icon, at the same place below each folder.
    QCOMPARE(record.take("iconPath").toString().mid(work.size()),
        expected.take("iconPath").toString().mid(extracted.size()));
    QCOMPARE(record, expected);
}

ZEPH_TEST_CORE_MAIN(TestPackageRecords)
#include "tst_packagerecords.moc"
