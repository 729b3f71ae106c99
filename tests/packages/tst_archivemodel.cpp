// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "formats/PropertyList.h"
#include "packages/SLArchiveModel.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>

using Fixtures::Archive;

namespace {
/** Sets a folder's modification time (QFile only sets it on files). */
bool setModified(const QString& path, const QDateTime& time)
{
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time, set to a whole second with no nanoseconds, so a time with milliseconds
    // would not compare equal when read back.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(time.toSecsSinceEpoch()), 0 } };
    // The flag 0 follows a symbolic link to its target. Failure comes back as false, so callers
    // wrap the call in QVERIFY.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Builds the content of a provisioning profile from three fixed entries and lays the caller's keys
// over them. Rows name just the keys that decide their outcome, while the name and team stay there
// to be checked.
QVariantMap profile(const QVariantMap& keys)
{
    // The name holds non-ASCII characters, so its encoding is tested on the way through. The
    // explicit length 5 keeps the closing zero byte of the certificate data, which a length taken
    // from the C string would drop, leaving 4 bytes.
    QVariantMap plist { { "Name", QStringLiteral("Demo Distribution 配置") },
        { "TeamIdentifier", QVariantList { "ABCDE12345" } },
        { "DeveloperCertificates", QVariantList { QByteArray("\x30\x82\x05\xff\x00", 5) } } };
    // Inserting replaces an entry of the same key, so a caller can also override one of the three
    // defaults.
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        plist.insert(it.key(), it.value());
    }
    return plist;
}
} // namespace

// Tests SLArchiveModel on archive folders written into a temporary folder. The functions ending in
// _data supply rows to the test of the same name. Since init() runs again before each row, the
// rows can all write to the same archive path without meeting each other's files.
class TestArchiveModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void identity_data();
    void identity();
    void infoPlistFoundUnderEitherName();
    void archiveMethod_data();
    void archiveMethod();
    void brokenProfilesAreLogged_data();
    void brokenProfilesAreLogged();
    void archiveName_data();
    void archiveName();
    void lastAppFolderWins();
    void keptValuesAndLookingAgain();
    void noAppFolder();

private:
    // Only composes the path; a test has to create the folder itself. The default name has two
    // blanks and a dot inside the time, so it also exercises paths with blanks.
    QString archive(const QString& name = QStringLiteral("Demo 2024-03-05 14.07.xcarchive")) const
    {
        return m_sandbox->filePath(name);
    }

    // Held by pointer so that init() can put a new folder in place of the old one; a QTemporaryDir
    // deletes its folder when it is destroyed.
    std::unique_ptr<QTemporaryDir> m_sandbox;
};

// Qt Test calls this before each test function and, for a test with data, before each row.
void TestArchiveModel::init()
{
    m_sandbox = std::make_unique<QTemporaryDir>();
}

void TestArchiveModel::identity_data()
{
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("icon");
    // The plist names the icon without scale or extension, so the rows using it decide through
    // their list of files which image is there to be found.
    const QVariantMap icons = Fixtures::iconFiles({ "AppIcon60x60" });
    QTest::newRow("display name") << Fixtures::infoPlist() << QStringList {} << QStringLiteral("演示") << "Icon.png";
    // An empty display name is a value of its own: the expected name is empty, not the "Demo" of
    // the next row.
    QTest::newRow("empty display name is kept")
        << Fixtures::infoPlist({ { "CFBundleDisplayName", "" } }) << QStringList {} << ""
        << "Icon.png";
    // Without a display name the app name falls back to "Demo".
    QTest::newRow("no display name") << Fixtures::infoPlist({ { "CFBundleDisplayName", QVariant() } }) << QStringList {}
                                     << "Demo"
                                     << "Icon.png";
    // This row and the next fix the preference among the images present: the plain one before @2x,
    // and @2x before @3x.
    QTest::newRow("@2x over @3x") << Fixtures::infoPlist(icons)
                                  << QStringList { "AppIcon60x60@2x.png", "AppIcon60x60@3x.png" }
                                  << QStringLiteral("演示") << "AppIcon60x60@2x.png";
    QTest::newRow("plain icon") << Fixtures::infoPlist(icons)
                                << QStringList { "AppIcon60x60.png", "AppIcon60x60@2x.png" } << QStringLiteral("演示")
                                << "AppIcon60x60.png";
    // With none of the images present the path still comes out, ending in the @3x name. A path
    // from the model is therefore no proof that the file exists.
    QTest::newRow("no icon image") << Fixtures::infoPlist(icons) << QStringList {} << QStringLiteral("演示")
                                   << "AppIcon60x60@3x.png";
}

void TestArchiveModel::identity()
{
    QFETCH(QVariantMap, info);
    QFETCH(QStringList, files);
    QFETCH(QString, appName);
    QFETCH(QString, icon);
    Archive fixture;
    fixture.app.info = info;
    fixture.app.files = files;
    // Stores Info.plist in the binary form, so this test covers the reading of binary property
    // lists.
    fixture.app.binaryPlist = true;
    QVERIFY(Fixtures::writeArchive(archive(), fixture));
    // This has to follow the writing, because creating entries in a folder changes its
    // modification time.
    QVERIFY(setModified(archive(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 1))));

    SLArchiveModel model;
    // The path is set after construction here, while the other tests pass it to the constructor;
    // both ways have to work.
    model.setArchivePath(archive());
    QCOMPARE(model.archivePath(), archive());
    QCOMPARE(model.packageName(), QStringLiteral("Demo.app"));
    QCOMPARE(model.bundleName(), QStringLiteral("Demo"));
    QCOMPARE(model.identifier(), QStringLiteral("com.example.demo"));
    QCOMPARE(model.version(), QStringLiteral("2.3.1"));
    QCOMPARE(model.build(), QStringLiteral("45"));
    QCOMPARE(model.appName(), appName);
    // QCOMPARE takes a null and an empty QString as equal. This check tells them apart, so that an
    // empty display name comes out as empty and not as absent.
    QVERIFY(!model.appName().isNull());
    QCOMPARE(model.iconPath(), archive() + "/Products/Applications/Demo.app/" + icon);
    QCOMPARE(model.lastModifiedDate(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 1)));
}

// Checks how the plist is looked up when its name differs in case, first with a single file and
// then with two side by side. A new model is built for each check, because a model keeps the
// values it has found and would not look again.
void TestArchiveModel::infoPlistFoundUnderEitherName()
{
    Archive fixture;
    QVERIFY(Fixtures::writeArchive(archive(), fixture));
    const QString app = archive() + "/Products/Applications/Demo.app/";
    // The lower-case form that the identifier reads is found as well as the upper-case one of the name.
    QVERIFY(QFile::rename(app + "Info.plist", app + "info.plist"));
    QCOMPARE(SLArchiveModel(archive()).identifier(), QStringLiteral("com.example.demo"));
    QCOMPARE(SLArchiveModel(archive()).appName(), QStringLiteral("演示"));
    // This spelling is neither "Info.plist" nor "info.plist", so it is found only by a search that
    // ignores case. The version, the app name and the icon path all have to come through it.
    QVERIFY(QFile::rename(app + "info.plist", app + "INFO.PLIST"));
    QCOMPARE(SLArchiveModel(archive()).version(), QStringLiteral("2.3.1"));
    QCOMPARE(SLArchiveModel(archive()).appName(), QStringLiteral("演示"));
    QCOMPARE(SLArchiveModel(archive()).iconPath(), app + "Icon.png");

    // Where the file system tells the forms apart, the form asked for comes first, even when
    // it cannot be read: no other file is taken in its place.
    QVERIFY(QFile::rename(app + "INFO.PLIST", app + "Info.plist"));
    QFile lower(app + "info.plist");
    QVERIFY(lower.open(QIODevice::WriteOnly));
    // The identifier is the one key given another value here, so it shows which of the two files
    // was read.
    lower.write(PropertyList::writeXml(Fixtures::infoPlist({ { "CFBundleIdentifier", "com.example.lower" } })));
    lower.close();
    QCOMPARE(SLArchiveModel(archive()).identifier(), QStringLiteral("com.example.lower"));
    QCOMPARE(SLArchiveModel(archive()).appName(), QStringLiteral("演示"));
    // Truncating empties the file first, so nothing of the former plist remains after the text.
    QVERIFY(lower.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lower.write("not a property list");
    lower.close();
    // The lower-case file no longer parses, and the identifier becomes null instead of coming from
    // Info.plist, which still holds a good one.
    QVERIFY(SLArchiveModel(archive()).identifier().isNull());
    // This is where the app name proves its source: the lower-case file is unreadable now, so the
    // name can come from Info.plist alone.
    QCOMPARE(SLArchiveModel(archive()).appName(), QStringLiteral("演示"));
}

// The rows spell out the decision. With a device list, get-task-allow set to true gives
// "development" and anything else "ad-hoc". Without a list, ProvisionsAllDevices set to true gives
// "enterprise" and anything else "app-store". A missing or empty profile counts as "development".
void TestArchiveModel::archiveMethod_data()
{
    // An optional without a value means that no profile is written, which differs from a profile
    // file with an empty record in it.
    QTest::addColumn<std::optional<QByteArray>>("profileFile");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("name");
    const QVariantList devices { "00008030-001A2B3C4D5E6F70" };
    const QString name = QStringLiteral("Demo Distribution 配置");
    QTest::newRow("no profile") << std::optional<QByteArray>() << "development" << QString();
    QTest::newRow("empty profile") << std::optional(Fixtures::profileBytes({})) << "development" << QString();
    QTest::newRow("devices, debuggable") << std::optional(Fixtures::profileBytes(
        profile({ { "ProvisionedDevices", devices }, { "Entitlements", QVariantMap { { "get-task-allow", true } } } })))
                                         << "development" << name;
    QTest::newRow("devices, not debuggable") << std::optional(Fixtures::profileBytes(profile(
        { { "ProvisionedDevices", devices }, { "Entitlements", QVariantMap { { "get-task-allow", false } } } })))
                                             << "ad-hoc" << name;
    QTest::newRow("devices, get-task-allow absent")
        << std::optional(Fixtures::profileBytes(profile({ { "ProvisionedDevices", devices },
               { "Entitlements", QVariantMap { { "aps-environment", "production" } } } })))
        << "ad-hoc" << name;
    // The presence of the device list counts, not its length, so an empty one still gives
    // "ad-hoc". The entitlements are a plain string that reads like the key itself, which must not
    // be taken as the key being set.
    QTest::newRow("empty device list, entitlements not a record") << std::optional(Fixtures::profileBytes(
        profile({ { "ProvisionedDevices", QVariantList() }, { "Entitlements", QStringLiteral("get-task-allow") } })))
                                                                  << "ad-hoc" << name;
    QTest::newRow("all devices") << std::optional(Fixtures::profileBytes(profile({ { "ProvisionsAllDevices", true } })))
                                 << "enterprise" << name;
    // Here the value counts and not the presence: false is handled like an absent key.
    QTest::newRow("all devices false") << std::optional(
        Fixtures::profileBytes(profile({ { "ProvisionsAllDevices", false } })))
                                       << "app-store" << name;
    QTest::newRow("store") << std::optional(Fixtures::profileBytes(profile({}))) << "app-store" << name;
}

void TestArchiveModel::archiveMethod()
{
    QFETCH(std::optional<QByteArray>, profileFile);
    QFETCH(QString, method);
    QFETCH(QString, name);
    Archive fixture;
    fixture.profile = profileFile;
    QVERIFY(Fixtures::writeArchive(archive(), fixture));
    const SLArchiveModel model(archive());
    QCOMPARE(model.archiveMethod(), method);
    QCOMPARE(model.provisionFileName(), name);
    // The rows with a null name have no profile content, so there is no team to look for. In the
    // others the team is read from a list nested in the profile, which shows that more than the
    // top-level strings survive.
    if (!name.isNull()) {
        QCOMPARE(
            model.mobileProvision().value("TeamIdentifier").toList().value(0).toString(), QStringLiteral("ABCDE12345"));
    }
}

// Damages one good profile in three ways, one for each step of reading it: finding the start of
// the plist, finding its end, and parsing what lies between.
void TestArchiveModel::brokenProfilesAreLogged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    const QByteArray plist = Fixtures::profileBytes(profile({ { "ProvisionsAllDevices", true } }));
    // The third byte is zero, so the length 20 is given explicitly; without it the array would end
    // after two bytes.
    QTest::newRow("no beginning") << QByteArray("\x30\x82\x00 signature only \xff", 20)
                                  << "unable to find beginning of plist";
    // Cuts right before the closing tag, so the start is still found and just the end is missing.
    QTest::newRow("no end") << plist.left(plist.indexOf("</plist>")) << "unable to find end of plist";
    QByteArray broken = plist;
    // The mismatched tag sits inside the plist, whose outer tags stay whole. The text is therefore
    // extracted and fails at parsing.
    broken.replace("<key>Name</key>", "<key>Name</kez>");
    // Only the start of the message is given, up to the dash, as the rest is the parser's own
    // wording.
    QTest::newRow("not a plist") << broken << QString::fromUtf8("error parsing extracted plist \u2014 ");
}

void TestArchiveModel::brokenProfilesAreLogged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    Archive fixture;
    fixture.profile = bytes;
    QVERIFY(Fixtures::writeArchive(archive(), fixture));
    const SLArchiveModel model(archive());
    // Must come before the call that logs. Qt Test fails the test if the message does not appear,
    // so this demands the warning as well as hiding it. The text is escaped to match literally and
    // anchored at the start, leaving the end open.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(line)));
    QVERIFY(model.mobileProvision().isEmpty());
    // One ignoreMessage covers one message. The profile is read a second time for the method, so a
    // second warning is due.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(line)));
    // The undamaged profile would give "enterprise"; one that cannot be read is handled like no
    // profile.
    QCOMPARE(model.archiveMethod(), QStringLiteral("development"));
}

void TestArchiveModel::archiveName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks") << "Demo 2024-03-05 14.07.xcarchive"
                            << "Demo";
    // Without a blank there is nothing to cut at, so the extension stays in the name.
    QTest::newRow("no blank") << "Demo.xcarchive"
                              << "Demo.xcarchive";
    QTest::newRow("leading part only") << "演示 App.xcarchive" << QStringLiteral("演示");
}

void TestArchiveModel::archiveName()
{
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    // No folder is created in this test: the name comes from the path alone, as the part of the
    // last component before its first blank.
    QCOMPARE(SLArchiveModel(archive(folder)).archiveName(), expected);
    // A trailing slash must not make the last component empty.
    QCOMPARE(SLArchiveModel(archive(folder) + '/').archiveName(), expected);
}

// With several app folders the model takes the last one in directory order. That order depends on
// the file system, so the test works out the expected folder with the same kind of listing instead
// of fixing it.
void TestArchiveModel::lastAppFolderWins()
{
    Archive first;
    first.app.folderName = "First.app";
    Archive second;
    second.app.folderName = "Second.app";
    second.app.info = Fixtures::infoPlist({ { "CFBundleIdentifier", "com.example.second" } });
    QVERIFY(Fixtures::writeArchive(archive(), first));
    // Written to the same path, so both app folders end up in one archive.
    QVERIFY(Fixtures::writeArchive(archive(), second));
    // An entry without ".app" in its name, which must be passed over even if it is listed last.
    QVERIFY(QDir().mkpath(archive() + "/Products/Applications/Readme"));
    QString last;
    for (const QString& entry :
        QDir(archive() + "/Products/Applications").entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        if (entry.contains(".app")) {
            last = entry;
        }
    }
    const SLArchiveModel model(archive());
    QCOMPARE(model.packageName(), last);
    // The identifier has to come from the same folder as the package name; the first app keeps the
    // fixture's default one.
    QCOMPARE(model.identifier(),
        last == "Second.app" ? QStringLiteral("com.example.second") : QStringLiteral("com.example.demo"));
}

// Follows one model through three states of the disk: no app, an app, and a changed app. The same
// object has to be used throughout, since what it keeps between calls is the subject.
void TestArchiveModel::keptValuesAndLookingAgain()
{
    QVERIFY(QDir().mkpath(archive() + "/Products/Applications"));
    const SLArchiveModel model(archive());
    QVERIFY(model.packageName().isNull());
    QVERIFY(model.identifier().isNull());

    // A read that found nothing kept nothing: the app that appears later is found.
    Archive fixture;
    QVERIFY(Fixtures::writeArchive(archive(), fixture));
    QCOMPARE(model.packageName(), QStringLiteral("Demo.app"));
    QCOMPARE(model.identifier(), QStringLiteral("com.example.demo"));
    QCOMPARE(model.appName(), QStringLiteral("演示"));
    // Read here for the first time. This and the identifier and app name above are what the model
    // must still return after the change below.
    const QDateTime modified = model.lastModifiedDate();
    QVERIFY(modified.isValid());

    // Found values are kept although the file changed.
    fixture.app.info
        = Fixtures::infoPlist({ { "CFBundleIdentifier", "com.example.changed" }, { "CFBundleDisplayName", "New" } });
    fixture.profile = Fixtures::profileBytes(profile({ { "ProvisionsAllDevices", true } }));
    QVERIFY(Fixtures::writeArchive(archive(), fixture));
    // Moves the folder three days back, so a date read again from disk could not match the kept
    // one.
    QVERIFY(setModified(archive(), modified.addDays(-3)));
    QCOMPARE(model.identifier(), QStringLiteral("com.example.demo"));
    QCOMPARE(model.appName(), QStringLiteral("演示"));
    QCOMPARE(model.lastModifiedDate(), modified);
    // The profile is read anew on every call.
    QCOMPARE(model.archiveMethod(), QStringLiteral("enterprise"));
    // A new model has kept nothing and sees the rewritten file, which proves that the change did
    // reach the disk.
    QCOMPARE(SLArchiveModel(archive()).identifier(), QStringLiteral("com.example.changed"));
}

void TestArchiveModel::noAppFolder()
{
    // The archive folder exists but is empty, without even the Products folder.
    QVERIFY(QDir().mkpath(archive()));
    const SLArchiveModel model(archive());
    QVERIFY(model.packageName().isNull());
    QVERIFY(model.bundleName().isNull());
    QVERIFY(model.identifier().isNull());
    QVERIFY(model.version().isNull());
    QVERIFY(model.build().isNull());
    QVERIFY(model.appName().isNull());
    QVERIFY(model.mobileProvision().isEmpty());
    QVERIFY(model.provisionFileName().isNull());
    QCOMPARE(model.archiveMethod(), QStringLiteral("development"));
    // Unlike the other values, the icon path is not null without an app. It ends in a default file
    // name that does not exist, so a user of the model has to check for the file.
    QVERIFY(model.iconPath().endsWith("/Icon.png"));
    QVERIFY(!QFileInfo::exists(model.iconPath()));
    // A path where nothing exists gives an invalid date.
    QVERIFY(!SLArchiveModel(m_sandbox->filePath("missing")).lastModifiedDate().isValid());
}

ZEPH_TEST_CORE_MAIN(TestArchiveModel)
#include "tst_archivemodel.moc"
