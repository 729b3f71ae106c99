// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "packages/PackageInspector.h"
#include "packages/ProvisioningProfile.h"
#include "testsupport/TestSupport.h"

#include <QTemporaryDir>

namespace {
// Gives a plist with a name and a team, then lays the caller's keys over it; a key that is already
// there is replaced. No expiration date is set by default, which expiryAround() uses for its
// undated profile.
QVariantMap profilePlist(const QVariantMap& keys)
{
    QVariantMap plist { { "Name", QStringLiteral("Demo Profile 配置") }, { "TeamName", QStringLiteral("Example Team") },
        { "TeamIdentifier", QVariantList { "ABCDE12345" } } };
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        plist.insert(it.key(), it.value());
    }
    return plist;
}

/** The record of an .ipa or an archive holding @p profile (none when empty) as the inspection gives it. */
QVariantMap inspected(const QString& kind, const std::optional<QByteArray>& profile, const QTemporaryDir& sandbox)
{
    QString path;
    if (kind == "ipa") {
        path = sandbox.filePath("Demo.ipa");
        QList<Fixtures::ZipEntry> extra;
        // An optional without a value means no profile file at all, while an optional holding
        // unusable bytes still writes one. noProfile() needs both cases.
        if (profile) {
            extra << Fixtures::file("Payload/Demo.app/embedded.mobileprovision", *profile);
        }
        if (!Fixtures::writeIPA(path, { Fixtures::App() }, extra)) {
            // An empty map stands for failure. The callers check for it first, so a package that
            // could not be written is not mistaken for one without a profile.
            return {};
        }
    } else {
        path = sandbox.filePath("Demo 2026-01-01.xcarchive");
        Fixtures::Archive archive;
        archive.profile = profile;
        if (!Fixtures::writeArchive(path, archive)) {
            return {};
        }
    }
    const PackageInspection result = PackageInspector::inspect(path, sandbox.filePath("work"));
    if (!result.ok()) {
        // The caller just sees an empty record, so the reason is logged here.
        qWarning() << result.error;
    }
    return result.appInfo;
}
} // namespace

// facts() and noProfile() write a real package of either kind and go through PackageInspector, so
// they cover finding the profile as well as reading it. expiryAround() builds the facts directly
// from a plist and passes its own clock time, which lets it test limits one second apart.
class TestProvisioningProfile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void facts_data();
    void facts();
    void noProfile_data();
    void noProfile();
    void expiryAround_data();
    void expiryAround();
};

// The type follows from the keys: a device list with get-task-allow true is development, a device
// list without it is ad-hoc, ProvisionsAllDevices is enterprise, and none of these is app-store.
void TestProvisioningProfile::facts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("keys");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("deviceCount");
    QTest::addColumn<int>("daysLeft");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("soon");

    const QVariantList devices { "00008101-000A", "00008101-000B", "00008101-000C" };
    const QVariantMap debuggable { { "get-task-allow", true } };
    const QVariantMap release { { "get-task-allow", false } };
    // Each row is made for both package kinds, since the same profile must give the same facts
    // from an .ipa and from an archive.
    for (const QString kind : { "ipa", "archive" }) {
        const QByteArray k = kind.toUtf8();
        QTest::newRow(k + " development, valid")
            << kind << QVariantMap { { "ProvisionedDevices", devices }, { "Entitlements", debuggable } }
            << "development" << 3 << 60 << false << false;
        QTest::newRow(k + " ad-hoc, expiring soon")
            << kind << QVariantMap { { "ProvisionedDevices", devices }, { "Entitlements", release } } << "ad-hoc" << 3
            << 3 << false << true;
        // An empty device list still counts as a list, so the type is ad-hoc with 0 devices and
        // not app-store. A profile that has already expired is not also called expiring soon.
        QTest::newRow(k + " ad-hoc, empty device list, expired")
            << kind << QVariantMap { { "ProvisionedDevices", QVariantList() } } << "ad-hoc" << 0 << -1 << true << false;
        QTest::newRow(k + " enterprise, valid")
            << kind << QVariantMap { { "ProvisionsAllDevices", true } } << "enterprise" << 0 << 300 << false << false;
        QTest::newRow(k + " app store, expired") << kind << QVariantMap() << "app-store" << 0 << -30 << true << false;
    }
}

void TestProvisioningProfile::facts()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, keys);
    QFETCH(QString, type);
    QFETCH(int, deviceCount);
    QFETCH(int, daysLeft);
    QFETCH(bool, expired);
    QFETCH(bool, soon);

    // Whole seconds: a property list date keeps no more.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime expiration = QDateTime::fromSecsSinceEpoch(now.addDays(daysLeft).toSecsSinceEpoch(), Qt::UTC);
    keys.insert("ExpirationDate", expiration);
    QTemporaryDir sandbox;
    const QVariantMap record = inspected(kind, Fixtures::profileBytes(profilePlist(keys)), sandbox);
    QVERIFY(!record.isEmpty());

    const QVariantMap provisioning = record.value("provisioning").toMap();
    QCOMPARE(provisioning.value("name").toString(), QStringLiteral("Demo Profile 配置"));
    QCOMPARE(provisioning.value("teamName").toString(), QStringLiteral("Example Team"));
    QCOMPARE(provisioning.value("type").toString(), type);
    QCOMPARE(provisioning.value("deviceCount").toInt(), deviceCount);
    QCOMPARE(provisioning.value("expired").toBool(), expired);
    const QString iso = provisioning.value("expirationDate").toString();
    // The date must be stored as UTC. Without the Z it would be parsed as local time and the
    // comparison below would be off by the zone's offset.
    QVERIFY2(iso.endsWith('Z'), qPrintable(iso));
    QCOMPARE(QDateTime::fromString(iso, Qt::ISODate), expiration);

    // The stored map is turned back into facts, so a key that is written but not read back, or the
    // reverse, shows up here.
    const auto facts = ProvisioningProfile::fromVariantMap(provisioning);
    QVERIFY(facts);
    QCOMPARE(facts->isExpired(now), expired);
    QCOMPARE(facts->expiresSoon(now), soon);
    QCOMPARE(facts->type, type);
}

void TestProvisioningProfile::noProfile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("fileWritten");
    for (const QString kind : { "ipa", "archive" }) {
        const QByteArray k = kind.toUtf8();
        QTest::newRow(k + " without a profile") << kind << QByteArray() << false;
        // The length is given explicitly: two bytes written as escapes and the seven characters of
        // " signed" make 9.
        QTest::newRow(k + " no property list in the profile") << kind << QByteArray("\x30\x82 signed", 9) << true;
        // The property list begins but has no closing tag, so there is no end up to which it could
        // be cut out.
        QTest::newRow(k + " unterminated property list")
            << kind << QByteArray("\x30<plist version=\"1.0\"><dict>") << true;
    }
}

void TestProvisioningProfile::noProfile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fileWritten);
    QTemporaryDir sandbox;
    const QVariantMap record = inspected(kind, fileWritten ? std::optional<QByteArray>(bytes) : std::nullopt, sandbox);
    QVERIFY(!record.isEmpty());
    // An unusable profile costs the record just its "provisioning" key; the inspection as a whole
    // still succeeds.
    QVERIFY(!record.contains("provisioning"));
}

// The rows stand on both sides of each limit. Zero seconds left is already expired, 1 to 604,800
// seconds (7 * 86400) is soon, and 604,801 is neither.
void TestProvisioningProfile::expiryAround_data()
{
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("soon");
    QTest::newRow("expires this second") << qint64(0) << true << false;
    QTest::newRow("one second left") << qint64(1) << false << true;
    QTest::newRow("exactly seven days left") << qint64(7 * 86400) << false << true;
    QTest::newRow("seven days and a second") << qint64(7 * 86400 + 1) << false << false;
}

void TestProvisioningProfile::expiryAround()
{
    QFETCH(qint64, secondsLeft);
    QFETCH(bool, expired);
    QFETCH(bool, soon);
    // A fixed moment keeps the limits exact; with the real clock, a second passing during the test
    // would turn "one second left" into expired.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    const auto facts
        = ProvisioningProfile::fromPropertyList(profilePlist({ { "ExpirationDate", now.addSecs(secondsLeft) } }));
    QVERIFY(facts);
    QCOMPARE(facts->isExpired(now), expired);
    QCOMPARE(facts->expiresSoon(now), soon);
    // toVariantMap() gets the same moment, so its stored flag must agree with isExpired().
    QCOMPARE(facts->toVariantMap(now).value("expired").toBool(), expired);

    // A profile that names no expiration date is not called expired.
    const auto undated = ProvisioningProfile::fromPropertyList(profilePlist({}));
    QVERIFY(undated);
    QVERIFY(!undated->isExpired(now));
    QVERIFY(!undated->expiresSoon(now));
    // The key is left out and not stored empty, so a reader of the map can tell that no date is
    // known.
    QVERIFY(!undated->toVariantMap(now).contains("expirationDate"));
}

ZEPH_TEST_CORE_MAIN(TestProvisioningProfile)
#include "tst_provisioningprofile.moc"
