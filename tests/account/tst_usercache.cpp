// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SRUserModel.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace {

// SQLite reads "now" from its file-system layer. The tests put a layer in front of the
// default one that answers with a time they set, so that an age of exactly one day does
// not depend on the second in which a test runs.
std::atomic<qint64> g_sqliteNow { 0 };
// SQLite keeps a pointer to the registered layer and not a copy, so this object must live as long
// as the process does.
sqlite3_vfs g_clockVfs;

// Answers in milliseconds on the Julian day scale, which SQLite uses for its clock. g_sqliteNow
// holds Unix seconds, so it is scaled by 1000 and shifted by the epoch offset.
int fixedCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now)
{
    // The Unix epoch is Julian day 2440587.5, and 2440587.5 * 86400000 ms gives this number. It
    // must agree with the offset in fixedCurrentTime.
    constexpr sqlite3_int64 kUnixEpochJulianMs = 210866760000000LL;
    *now = kUnixEpochJulianMs + g_sqliteNow.load() * 1000;
    return SQLITE_OK;
}

// The same clock in fractional days: 43200 seconds after the epoch gives 2440588.0. SQLite picks
// this or the integer form by the layer's version, so both have to be replaced and both have to
// agree.
int fixedCurrentTime(sqlite3_vfs*, double* now)
{
    *now = 2440587.5 + static_cast<double>(g_sqliteNow.load()) / 86400.0;
    return SQLITE_OK;
}

void installFixedClock()
{
    // After the first run the default layer is g_clockVfs itself, so a second run would have no
    // original left to copy.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    // Copying the default layer keeps its real file operations and private data; only the name and
    // the two clock functions below are exchanged. The name must be new because SQLite does not
    // define what happens with two layers of one name.
    g_clockVfs = *sqlite3_vfs_find(nullptr);
    g_clockVfs.zName = "zeph-test-clock";
    g_clockVfs.xCurrentTime = fixedCurrentTime;
    g_clockVfs.xCurrentTimeInt64 = fixedCurrentTimeInt64;
    // The 1 makes this the default layer. A connection picks its layer when it opens, so this has
    // to happen before the first database is opened.
    sqlite3_vfs_register(&g_clockVfs, 1);
}

constexpr qint64 kNow = 1'800'000'000; // a fixed moment in 2027

// Builds a minimal record. A null alias leaves the u_alias key out, while an empty but non-null
// one stores the key with empty text; displayName_data() relies on that difference.
QVariantMap user(const QString& uid, const QString& name, const QString& alias = QString())
{
    QVariantMap record { { "u_id", uid }, { "u_name", name }, { "u_email", uid + "@example.org" } };
    if (!alias.isNull()) {
        record.insert("u_alias", alias);
    }
    return record;
}

/** Reads the database file directly, apart from the cache. */
class RawDatabase
{
public:
    // Read-only mode neither creates a missing file nor changes an existing one, so a check
    // through this class cannot alter what it checks.
    explicit RawDatabase(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    }
    // Closing succeeds only when no statement is left open, which rows() ensures by finalizing its
    // own. A null handle is accepted.
    ~RawDatabase() { sqlite3_close(m_db); }

    // Returns each result row as text, whatever type SQLite stored. NULL becomes a null QString
    // and the integer 0 becomes "0", which is why the tests compare counts with strings.
    QList<QStringList> rows(const char* sql) const
    {
        QList<QStringList> result;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            return result;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // The text belongs to the statement and is valid only until the next step, so it
                // is copied into a QString at once.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                row << (text ? QString::fromUtf8(text) : QString());
            }
            result << row;
        }
        sqlite3_finalize(statement);
        return result;
    }
    // First column of the first row, or a null string if there is no row. A query that fails
    // therefore does not compare equal to an expected "0".
    QString value(const char* sql) const
    {
        const auto all = rows(sql);
        return all.isEmpty() || all.first().isEmpty() ? QString() : all.first().first();
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace

// Tests SRUserModel against a real SQLite file, comparing what the model returns with what
// RawDatabase finds on disk. Qt Test calls init() and cleanup() around each test function and each
// data row, so every case starts with an empty table and can reuse identifiers such as "u1".
class TestUserCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { installFixedClock(); }
    void init();
    void cleanup();

    void schema();
    void addNeedsAnId_data();
    void addNeedsAnId();
    void addTwiceFailsReplaceUpdates();
    void serverRecordsSetCompleteAndKeepAlias();
    void updateKeepsFieldsThatAreEmpty();
    void valuesAreBoundAsText();
    void expiry_data();
    void expiry();
    void refreshOfExpiredRows();
    void displayName_data();
    void displayName();
    void unopenableDatabase();
    void sharedModelIsMadeOnceWithItsFolder();

private:
    // Declared before m_model so that the model is destroyed first, even if cleanup() did not run.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SRUserModel> m_model;
    QString m_path;
    // The time the model sees, in Unix seconds. It is separate from g_sqliteNow, so a test can
    // write a row in the past while SQLite's own "now" stays at kNow.
    qint64 m_modelNow = kNow;
};

void TestUserCache::init()
{
    g_sqliteNow = kNow;
    m_modelNow = kNow;
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath("User.db");
    m_model = std::make_unique<SRUserModel>(m_path);
    // The lambda reads the member at each call, so a test changes the model's time just by
    // assigning m_modelNow.
    m_model->setClock([this] { return m_modelNow; });
    m_model->createTableIfNotExists();
    QVERIFY(m_model->hasDatabase());
}

void TestUserCache::cleanup()
{
    // The database file lies inside the temporary folder, which is deleted with m_dir, so the
    // model has to go first.
    m_model.reset();
    m_dir.reset();
}

void TestUserCache::schema()
{
    m_model->createTableIfNotExists(); // a second time finds the table and changes nothing
    const RawDatabase raw(m_path);
    const auto columns = raw.rows("PRAGMA table_info(User)");
    // The order matters: the loop below matches columns by position, and index 21, u_updated, is
    // the one integer column.
    const QStringList expected { "u_id", "u_name", "u_email", "u_alias", "u_gender", "u_mobile", "u_signature",
        "u_latitude", "u_longitude", "u_location_updated", "u_allow_share_location", "u_is_complete", "u_job",
        "u_company", "u_fav", "u_normal_place", "u_age", "u_is_vip", "u_belong_house_id", "u_description",
        "screen_name", "u_updated" };
    // Checked before the loop so that expected[i] stays in range.
    QCOMPARE(columns.size(), expected.size());
    for (int i = 0; i < columns.size(); ++i) {
        // cid, name, type, notnull, dflt_value, pk
        QCOMPARE(columns[i][1], expected[i]);
        QCOMPARE(columns[i][2], QString(i == 21 ? "INTEGER" : "VARCHAR"));
        QCOMPARE(columns[i][3], QString("1"));
        QCOMPARE(columns[i][5], QString(i == 0 ? "1" : "0"));
    }
    QCOMPARE(columns[21][4], QString("0"));
    QCOMPARE(raw.value("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), QString("1"));
    QCOMPARE(raw.rows("PRAGMA index_list(User)").size(), 2); // the key's own index and ours
    QCOMPARE(raw.value("SELECT name FROM pragma_index_info('u_is_complete')"), QString("u_is_complete"));
}

void TestUserCache::addNeedsAnId_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::newRow("missing") << QVariantMap { { "u_name", "Lee" } };
    QTest::newRow("empty") << QVariantMap { { "u_id", "" }, { "u_name", "Lee" } };
    QTest::newRow("line feed") << QVariantMap { { "u_id", "\n" }, { "u_name", "Lee" } };
    // An identifier must already be text: 17 is refused and not converted, although other fields
    // such as u_age do accept numbers.
    QTest::newRow("number") << QVariantMap { { "u_id", 17 }, { "u_name", "Lee" } };
    QTest::newRow("list") << QVariantMap { { "u_id", QStringList { "u1" } }, { "u_name", "Lee" } };
    QTest::newRow("empty record") << QVariantMap();
}

// All three ways of writing must refuse the record, and the count read from disk shows that none
// left a partial row.
void TestUserCache::addNeedsAnId()
{
    QFETCH(QVariantMap, record);
    QVERIFY(!m_model->addWithUserInfo(record));
    QVERIFY(!m_model->addWithServerUserInfo(record));
    QVERIFY(!m_model->replaceWithServerUserInfo(record));
    QCOMPARE(RawDatabase(m_path).value("SELECT count(*) FROM User"), QString("0"));
}

// A plain add refuses an identifier that exists and leaves the row alone. Replace covers both
// cases: "u1" is updated and "u2" is inserted, which leaves two rows.
void TestUserCache::addTwiceFailsReplaceUpdates()
{
    QVERIFY(m_model->addWithUserInfo(user("u1", "Lee")));
    QVERIFY(!m_model->addWithUserInfo(user("u1", "Other")));
    QCOMPARE(m_model->getWithUId("u1").value("u_name").toString(), QString("Lee"));

    QVERIFY(m_model->replaceWithServerUserInfo(user("u1", "Wang")));
    QVERIFY(m_model->replaceWithServerUserInfo(user("u2", "Zhao")));
    const QVariantMap first = m_model->getWithUId("u1");
    QCOMPARE(first.value("u_name").toString(), QString("Wang"));
    QCOMPARE(m_model->getWithUId("u2").value("u_name").toString(), QString("Zhao"));
    QCOMPARE(RawDatabase(m_path).value("SELECT count(*) FROM User"), QString("2"));

    // The record holds every text column and no time.
    QCOMPARE(QStringList(first.keys()).size(), m_model->fieldsOfStringType().size());
    QVERIFY(!first.contains("u_updated"));
    QVERIFY(m_model->existsWithUid("u1"));
    QVERIFY(!m_model->existsWithUid("u3"));
    QVERIFY(!m_model->existsWithUid(QVariant()));
    QVERIFY(m_model->getWithUId("u3").isEmpty());
}

void TestUserCache::serverRecordsSetCompleteAndKeepAlias()
{
    QVariantMap local = user("u1", "Lee", "Ann");
    local.insert("u_is_complete", "NO");
    QVERIFY(m_model->addWithUserInfo(local));
    QCOMPARE(m_model->getWithUId("u1").value("u_is_complete").toString(), QString("NO"));

    QVariantMap server = user("u1", "Wang", "Bob");
    // The record says "NO" on purpose: the result must still be "YES", since a record from the
    // service counts as complete whatever it claims.
    server.insert("u_is_complete", "NO");
    QVERIFY(m_model->updateWithServerUserInfo(server));
    const QVariantMap row = m_model->getWithUId("u1");
    QCOMPARE(row.value("u_name").toString(), QString("Wang"));
    // The alias already stored wins over the one from the service, unlike the name, which is
    // overwritten.
    QCOMPARE(row.value("u_alias").toString(), QString("Ann"));
    QCOMPARE(row.value("u_is_complete").toString(), QString("YES"));

    // A new row from the service takes its alias and is complete too.
    server.insert("u_id", "u2");
    QVERIFY(m_model->addWithServerUserInfo(server));
    QCOMPARE(m_model->getWithUId("u2").value("u_alias").toString(), QString("Bob"));
    QCOMPARE(m_model->getWithUId("u2").value("u_is_complete").toString(), QString("YES"));
}

void TestUserCache::updateKeepsFieldsThatAreEmpty()
{
    QVariantMap local = user("u1", "Lee");
    local.insert("u_job", "pilot");
    QVERIFY(m_model->addWithUserInfo(local));

    // Empty text and a lone line feed both count as no value, so u_name and u_job keep "Lee" and
    // "pilot". Only u_age is written, as the text "40".
    QVERIFY(
        m_model->updateWithServerUserInfo({ { "u_id", "u1" }, { "u_name", "" }, { "u_job", "\n" }, { "u_age", 40 } }));
    const QVariantMap row = m_model->getWithUId("u1");
    QCOMPARE(row.value("u_name").toString(), QString("Lee"));
    QCOMPARE(row.value("u_job").toString(), QString("pilot"));
    QCOMPARE(row.value("u_age").toString(), QString("40"));

    // Nothing to write: the update fails and the row stays.
    QVERIFY(!m_model->updateWithUid("u1", { { "u_name", "" }, { "unknown", "x" } }));
    QVERIFY(!m_model->updateWithUid("", { { "u_name", "Wang" } }));
    QCOMPARE(m_model->getWithUId("u1").value("u_name").toString(), QString("Lee"));
}

void TestUserCache::valuesAreBoundAsText()
{
    // The quote would end a string literal if the value were pasted into the SQL. Reading it back
    // unchanged shows that it travelled as a bound value.
    const QString hostile = QStringLiteral("Lee'); DROP TABLE User; --");
    QVariantMap record { { "u_id", "u1" }, { "u_name", hostile }, { "u_age", 42 }, { "u_latitude", 31.25 },
        { "u_fav", QVariant::fromValue(nullptr) }, { "not_a_column", "x" } };
    QVERIFY(m_model->addWithUserInfo(record));
    const QVariantMap row = m_model->getWithUId("u1");
    QCOMPARE(row.value("u_name").toString(), hostile);
    QCOMPARE(row.value("u_age").toString(), QString("42"));
    QCOMPARE(row.value("u_latitude").toString(), QString("31.25"));
    QCOMPARE(row.value("u_fav").toString(), QString(""));
    QVERIFY(!row.contains("not_a_column"));

    // Missing values are empty text, never NULL; the time is an integer.
    const RawDatabase raw(m_path);
    QCOMPARE(raw.value("SELECT count(*) FROM User WHERE u_mobile IS NULL OR u_mobile != ''"), QString("0"));
    QCOMPARE(
        raw.value("SELECT typeof(u_updated) || ' ' || u_updated FROM User"), QStringLiteral("integer %1").arg(kNow));
    QCOMPARE(raw.value("SELECT typeof(u_age) FROM User"), QString("text"));
    // The lookup binds its identifier as well. Pasted into the query, this text would make the
    // condition true for every row and return "u1".
    QCOMPARE(m_model->getWithUId("u1' OR '1' = '1").size(), 0);
}

void TestUserCache::expiry_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("listed");
    QTest::newRow("written now") << qint64(0) << false;
    QTest::newRow("a day less a second") << qint64(86399) << false;
    // The limit is strict: 86400 seconds is still fresh and 86401 is expired.
    QTest::newRow("exactly a day") << qint64(86400) << false;
    QTest::newRow("a day and a second") << qint64(86401) << true;
    QTest::newRow("a week") << qint64(7 * 86400) << true;
}

void TestUserCache::expiry()
{
    QFETCH(qint64, age);
    QFETCH(bool, listed);
    // The model stamps rows with its own clock, so moving it back makes "old" exactly age seconds
    // old. The clock then returns to kNow for "fresh", which must never be listed.
    m_modelNow = kNow - age;
    QVERIFY(m_model->addWithUserInfo(user("old", "Lee")));
    m_modelNow = kNow;
    QVERIFY(m_model->addWithUserInfo(user("fresh", "Wang")));
    QCOMPARE(m_model->listExpiredUserIds(), listed ? QStringList { "old" } : QStringList {});
}

void TestUserCache::refreshOfExpiredRows()
{
    m_modelNow = kNow - 2 * 86400;
    QVERIFY(m_model->addWithUserInfo(user("u1", "Lee", "Ann")));
    QVERIFY(m_model->addWithUserInfo(user("u2", "Wang")));
    QVERIFY(m_model->addWithUserInfo(user("u3", "Zhao")));
    QCOMPARE(m_model->listExpiredUserIds(), (QStringList { "u1", "u2", "u3" }));

    // The clock has to be moved before the reply is applied, so that the rewritten rows carry the
    // new time and leave the expired list.
    m_modelNow = kNow;
    m_model->updateExpiredUsersSuccess(
        QVariantMap { { "list", QVariantList { user("u1", "Li", "Bob"), user("u2", "Wong") } } });
    // "u3" was not in the reply, so its time is untouched and it stays expired.
    QCOMPARE(m_model->listExpiredUserIds(), QStringList { "u3" });
    // The name was refreshed from "Lee" to "Li", while the local alias "Ann" outlasted the "Bob"
    // in the reply.
    QCOMPARE(m_model->getDisplayNameWithUid("u1"), QString("Ann(Li)"));
    QCOMPARE(m_model->getDisplayNameWithUid("u2"), QString("Wong"));
    QVERIFY(!m_model->isUpdatingExpiredUser());
}

void TestUserCache::displayName_data()
{
    QTest::addColumn<QVariantMap>("stored");
    // A QVariant and not a string, so that a row can pass no identifier at all.
    QTest::addColumn<QVariant>("uid");
    QTest::addColumn<QString>("name");
    QTest::newRow("alias and name") << user("u1", "Lee", "Ann") << QVariant("u1") << "Ann(Lee)";
    QTest::newRow("no alias") << user("u1", "Lee") << QVariant("u1") << "Lee";
    QTest::newRow("empty alias") << user("u1", "Lee", "") << QVariant("u1") << "Lee";
    QTest::newRow("not cached") << user("u1", "Lee") << QVariant("u2") << "未知";
    QTest::newRow("no identifier") << user("u1", "Lee") << QVariant() << "未知";
}

void TestUserCache::displayName()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QVariant, uid);
    QFETCH(QString, name);
    QVERIFY(m_model->addWithUserInfo(stored));
    QCOMPARE(m_model->getDisplayNameWithUid(uid), name);
}

// SQLite creates a missing file but not a missing folder, so opening fails. Each call must then
// give its plain negative answer: false, empty, or the placeholder name.
void TestUserCache::unopenableDatabase()
{
    const QString path = m_dir->filePath("missing-folder/User.db");
    // Has to be set up before the model is constructed. It also makes the test fail if the warning
    // does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("The user cache cannot open its database"));
    SRUserModel model(path);
    QVERIFY(!model.hasDatabase());
    model.createTableIfNotExists();
    QVERIFY(!model.addWithUserInfo(user("u1", "Lee")));
    QVERIFY(!model.addWithServerUserInfo(user("u1", "Lee")));
    QVERIFY(!model.replaceWithServerUserInfo(user("u1", "Lee")));
    QVERIFY(!model.updateWithUid("u1", user("u1", "Lee")));
    QVERIFY(!model.existsWithUid("u1"));
    QVERIFY(model.getWithUId("u1").isEmpty());
    QCOMPARE(model.getDisplayNameWithUid("u1"), QString("未知"));
    QVERIFY(model.listExpiredUserIds().isEmpty());
    QVERIFY(!QFileInfo::exists(path));
}

void TestUserCache::sharedModelIsMadeOnceWithItsFolder()
{
    const QString path = SRUserModel::defaultDatabasePath();
    QCOMPARE(path, QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath("Database/User.db"));
    QVERIFY(path.startsWith(ZephTest::homeFolder()));
    // The folder must not exist yet, or the later check could not show that sharedModel() creates
    // it. No other test here may call sharedModel() before this one.
    QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));

    // Sized in full before the threads start, so each thread writes its own element without a lock
    // and the storage never moves.
    std::vector<SRUserModel*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = SRUserModel::sharedModel(); });
    }
    // All threads must be finished before seen is read.
    for (auto& thread : threads) {
        thread.join();
    }
    SRUserModel* shared = SRUserModel::sharedModel();
    QVERIFY(shared);
    for (SRUserModel* model : seen) {
        QCOMPARE(model, shared);
    }
    // The first call may have come from a worker thread that has since ended. The model must
    // belong to the main thread all the same, because a QObject gets its queued events through the
    // thread it lives in.
    QCOMPARE(shared->thread(), QCoreApplication::instance()->thread());
    QVERIFY(shared->hasDatabase());
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(shared->addWithUserInfo(user("shared", "Lee")));
    QCOMPARE(RawDatabase(path).value("SELECT u_name FROM User WHERE u_id = 'shared'"), QString("Lee"));
}

ZEPH_TEST_CORE_MAIN(TestUserCache)
#include "tst_usercache.moc"
