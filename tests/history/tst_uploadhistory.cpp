// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryFixtures.h"
#include "history/PendingUploads.h"
#include "history/UploadHistory.h"
#include "history/UploadHistoryModel.h"
#include "testsupport/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace HistoryFixture;

namespace {

// Covers the database file alone, not the -wal file beside it. Taken before and after an opening,
// it shows whether the stored bytes changed.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Keeps the order of the records, so one comparison checks both which uploads were found and how
// they are sorted.
QStringList names(const QList<UploadRecord>& records)
{
    QStringList list;
    for (const UploadRecord& r : records) {
        list << r.appName;
    }
    return list;
}

// Changes the database through a connection of its own, past UploadHistory. A failed check returns
// from this helper only; the calling test goes on, though QtTest has marked it failed.
void runSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // The text belongs to SQLite, so it is copied before it is freed. The check comes last because
    // it returns on failure and would otherwise leave the connection open.
    const QByteArray message = error ? QByteArray(error) : QByteArray();
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, message.constData());
}

} // namespace

// Tests the stored history on real files: what is kept, how it is searched and paged, and what
// happens when the file is busy, newer, unreadable or cut off in the middle of a write. The tests
// open UploadHistory on dbPath() and often reach the same file through plain SQLite, acting as
// another program. Listing goes through a Query that names the account, and the last test repeats
// paging and search through the item model.
class TestUploadHistory : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    // Removes the temporary folder itself as well. Opening a history creates the folders again, so
    // the next test begins with nothing on disk.
    void cleanup() { QDir(m_dir.path()).removeRecursively(); }

    void keepsEveryFieldPerAccountNewestFirst();
    void privateFileAndFolder();
    void search_data();
    void search();
    void pagesCoverEqualTimesOnce();
    void newerSchemaOpensReadOnly();
    void busyHistoryKeepsTheRecord_data();
    void busyHistoryKeepsTheRecord();
    void unreadableFileIsLeftAlone();
    void crashMidWriteLosesOnlyThatWrite();
    void modelPagesAndSearches();

private:
    // Two folder levels that do not exist at first, so opening has to create them.
    QString dbPath() const { return m_dir.filePath(QStringLiteral("data/zeph/history.sqlite")); }
    QTemporaryDir m_dir;
};

void TestUploadHistory::keepsEveryFieldPerAccountNewestFirst()
{
    UploadHistory history(dbPath());
    QVERIFY(history.isOpen());
    QVERIFY(!history.isReadOnly());
    QSignalSpy added(&history, &UploadHistory::added);

    UploadRecord failed = upload(QStringLiteral("天气"), QStringLiteral("com.example.weather"), "2.0", 5);
    failed.outcome = UploadRecord::Failed;
    failed.message = QStringLiteral("短链接已被占用");
    // The odd case among the three: an uncertain outcome and no icon, which must come back empty.
    UploadRecord unsure = upload("Maps", "org.example.maps", "1.1", 7);
    unsure.outcome = UploadRecord::MayBePublished;
    unsure.icon.clear();
    const qint64 first = history.add(upload("Notes", "com.example.notes", "1.0", 1));
    const qint64 second = history.add(failed);
    const qint64 third = history.add(unsure);
    // The newest upload of all, but of another account. It would head the list if the account were
    // ignored.
    history.add(upload("Other", "com.example.other", "9.9", 9, QStringLiteral("fedcba9876543210fedcba9876543210")));
    // Zero is what add() returns on failure, so real ids are positive, and they grow with each
    // insert.
    QVERIFY(first > 0 && second > first && third > second);
    QCOMPARE(added.count(), 4);

    UploadHistory::Query query;
    query.account = kAccount;
    const QList<UploadRecord> records = history.list(query);
    QCOMPARE(names(records), QStringList({ "Maps", QStringLiteral("天气"), "Notes" }));

    // Minutes 7, 5 and 1 sort to Maps, weather, Notes, so the middle one is the failed upload.
    const UploadRecord& back = records.at(1);
    QCOMPARE(back.id, second);
    QCOMPARE(back.account, failed.account);
    QCOMPARE(back.uploadedAt, failed.uploadedAt);
    QCOMPARE(back.appName, failed.appName);
    QCOMPARE(back.identifier, failed.identifier);
    QCOMPARE(back.version, failed.version);
    QCOMPARE(back.build, failed.build);
    QCOMPARE(back.platform, failed.platform);
    QCOMPARE(back.icon, failed.icon);
    QCOMPARE(back.filePath, failed.filePath);
    QCOMPARE(back.fileName, failed.fileName);
    QCOMPARE(back.fileSize, failed.fileSize);
    QCOMPARE(back.sha256, failed.sha256);
    QCOMPARE(back.pageUrl, failed.pageUrl);
    QCOMPARE(back.shortLink, failed.shortLink);
    QCOMPARE(back.installType, failed.installType);
    QCOMPARE(back.description, failed.description);
    QCOMPARE(back.durationMs, failed.durationMs);
    QCOMPARE(back.retries, failed.retries);
    QCOMPARE(back.outcome, UploadRecord::Failed);
    QCOMPARE(back.message, failed.message);
    QCOMPARE(records.at(0).outcome, UploadRecord::MayBePublished);
    QVERIFY(records.at(0).icon.isEmpty());

    QVERIFY(history.find(kAccount, second).has_value());
    QVERIFY2(!history.find(QStringLiteral("fedcba9876543210fedcba9876543210"), second).has_value(),
        "another account's upload is not found");

    query.identifier = QStringLiteral("com.example.notes");
    QCOMPARE(names(history.list(query)), QStringList({ "Notes" }));

    // A second opening sees the same history.
    UploadHistory again(dbPath());
    query.identifier.clear();
    QCOMPARE(again.list(query).size(), 3);
}

void TestUploadHistory::privateFileAndFolder()
{
    UploadHistory history(dbPath());
    // The write brings the -wal file into being. The history stays open for the checks, because
    // SQLite normally removes that file when the last connection closes.
    QVERIFY(history.add(upload("Notes", "com.example.notes", "1.0", 1)) > 0);
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // Qt also reports what the current user may do, in separate bits. The mask drops those and
    // leaves owner, group and others.
    const auto mask = ownerOnly | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(dbPath()).permissions() & mask, ownerOnly);
    QVERIFY(QFileInfo::exists(dbPath() + "-wal"));
    QCOMPARE(QFileInfo(dbPath() + "-wal").permissions() & mask, ownerOnly);
    // A folder needs the execute bit to be entered, so the owner has 0700 here against 0600 for
    // the files.
    QCOMPARE(QFileInfo(QFileInfo(dbPath()).absolutePath()).permissions() & mask, ownerOnly | QFile::ExeOwner);
}

void TestUploadHistory::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    // Newest first: Notes Pro is from minute 3, Notes from minute 1. The Notes of the other
    // account must not show up as a third.
    QTest::newRow("name, any case") << "notes" << QStringList { "Notes Pro", "Notes" };
    QTest::newRow("chinese name") << QStringLiteral("天气") << QStringList { QStringLiteral("天气预报") };
    QTest::newRow("identifier") << "org.example" << QStringList { "100%_Done" };
    QTest::newRow("version") << "3.4" << QStringList { "Notes Pro" };
    // The weather upload is from minute 4, and the fixture gives it build 104.
    QTest::newRow("build") << "104" << QStringList { QStringLiteral("天气预报") };
    // As a wildcard the percent sign would let "100%" match any text with 100 in it, such as the
    // build of an upload from minute 0.
    QTest::newRow("percent is literal") << "100%" << QStringList { "100%_Done" };
    // As a wildcard the underscore would stand for any character, and "s_" would find the "s " in
    // Notes Pro.
    QTest::newRow("underscore is literal") << "s_" << QStringList {};
    // Pasted into the statement, the quote would end the string and the condition would let every
    // row through.
    QTest::newRow("quote cannot change the query") << "' OR 1=1 --" << QStringList {};
    QTest::newRow("words with a blank") << "Notes Pro" << QStringList { "Notes Pro" };
    // SQLite's own LIKE folds only ASCII letters, so É and é need more than that to be equal.
    QTest::newRow("case beyond ASCII") << QStringLiteral("éCLAIR") << QStringList { QStringLiteral("Éclair") };
    // If the fields were searched as one text joined by line breaks, the name Notes followed by
    // com.example.notes would match here.
    QTest::newRow("no match across fields") << "notes\ncom" << QStringList {};
    QTest::newRow("no match") << "zzz" << QStringList {};
}

void TestUploadHistory::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    UploadHistory history(dbPath());
    // The records go in out of time order (minutes 1, 4, 2, 3, 0, 9), so the expected order has to
    // come from the upload time.
    QVERIFY(history.addAll({ upload("Notes", "com.example.notes", "1.0", 1),
        upload(QStringLiteral("天气预报"), "com.example.weather", "2.0", 4),
        upload("100%_Done", "org.example.done", "1.0", 2), upload("Notes Pro", "com.example.notespro", "3.4", 3),
        upload(QStringLiteral("Éclair"), "com.example.eclair", "0.1", 0),
        upload("Notes", "com.example.notes", "1.0", 9, QStringLiteral("fedcba9876543210fedcba9876543210")) }));
    UploadHistory::Query query;
    query.account = kAccount;
    query.search = text;
    QCOMPARE(names(history.list(query)), expected);
}

// Reads 25 uploads in pages of four and expects each exactly once. The page ends fall between
// uploads of the same minute, where a position given by time alone would fail.
void TestUploadHistory::pagesCoverEqualTimesOnce()
{
    UploadHistory history(dbPath());
    QList<UploadRecord> records;
    for (int i = 0; i < 25; ++i) {
        records << upload(QStringLiteral("App%1").arg(i), "com.example.app", "1.0", i / 10); // ten per minute
    }
    QVERIFY(history.addAll(records));
    UploadHistory::Query query;
    query.account = kAccount;
    query.limit = 4;
    QStringList seen;
    for (QList<UploadRecord> page = history.list(query); !page.isEmpty(); page = history.list(query)) {
        QVERIFY(page.size() <= 4);
        seen << names(page);
        // Time and id together mark the position. The second page ends at App17 in minute 1; going
        // on from the time alone would either skip App16 to App10 or repeat App19 to App17.
        query.afterId = page.last().id;
        query.afterTime = page.last().uploadedAt;
    }
    QStringList expected;
    for (int i = 24; i >= 0; --i) {
        expected << QStringLiteral("App%1").arg(i); // same time: the later one first
    }
    QCOMPARE(seen, expected);
}

void TestUploadHistory::newerSchemaOpensReadOnly()
{
    {
        // Closed again at the end of the block, so SQLite moves the WAL into the main file before
        // that file is altered and hashed.
        UploadHistory history(dbPath());
        QVERIFY(history.add(upload("Notes", "com.example.notes", "1.0", 1)) > 0);
    }
    // Imitates a later program: one column more and a higher version number. The known columns
    // remain, so listing still works.
    runSql(dbPath(), "ALTER TABLE uploads ADD COLUMN channel TEXT; PRAGMA user_version=7;");
    const QByteArray before = fileHash(dbPath());

    UploadHistory history(dbPath());
    QVERIFY(history.isOpen());
    QVERIFY(history.isReadOnly());
    QVERIFY(!history.message().isEmpty());
    UploadHistory::Query query;
    query.account = kAccount;
    QCOMPARE(names(history.list(query)), QStringList({ "Notes" }));
    QSignalSpy added(&history, &UploadHistory::added);
    // Refused without a signal; the equal hash below shows that nothing reached the file either.
    QCOMPARE(history.add(upload("Maps", "org.example.maps", "1.1", 2)), 0);
    QCOMPARE(added.count(), 0);
    QCOMPARE(fileHash(dbPath()), before);
}

void TestUploadHistory::busyHistoryKeepsTheRecord_data()
{
    QTest::addColumn<QString>("whoWrites");
    QTest::newRow("the same history, once the file is free") << "same";
    QTest::newRow("the next history opened (the next start)") << "next";
    QTest::newRow("the next start, after one that stopped short of forgetting it") << "twice";
}

// An upload recorded while the database is locked must not be lost. It is kept in a file of its
// own and enters the history later, exactly once and with its original time.
void TestUploadHistory::busyHistoryKeepsTheRecord()
{
    QFETCH(QString, whoWrites);
    auto history = std::make_unique<UploadHistory>(dbPath());
    QVERIFY(history->add(upload("Notes", "com.example.notes", "1.0", 1)) > 0);
    // The other program holds the lock until the COMMIT below, so add() has to give up. A short
    // wait keeps the test quick.
    history->setBusyTimeout(100);

    // Another program holds the file for longer than the busy wait.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    QSignalSpy added(history.get(), &UploadHistory::added);
    QCOMPARE(history->add(upload("Maps", "org.example.maps", "1.1", 2)), 0);
    QVERIFY(history->hasPending());
    // A second PendingUploads on the same path finds the file by itself. With no entry, value(0)
    // gives an empty path and the next check fails.
    const QString kept = PendingUploads(dbPath()).records().value(0).first;
    QVERIFY(QFileInfo::exists(kept));
    // Read now, because the file is gone once the record is in the database. The "twice" case puts
    // these bytes back.
    const QByteArray keptBytes = [&] {
        QFile file(kept);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!keptBytes.isEmpty());
    if (whoWrites != "same") {
        // Destroyed before the COMMIT, so it cannot write the record on its way out.
        history.reset(); // the program ends while the file is held
    }
    QCOMPARE(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    if (whoWrites == "same") {
        // Nothing here asks for another attempt: the history has to retry by itself. A count of
        // one also shows that the refused add() sent no signal.
        QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, 10000);
    } else {
        // Opening takes in what was left pending, so hasPending() is already false afterwards.
        history = std::make_unique<UploadHistory>(dbPath());
        if (whoWrites == "twice") {
            // The record was added but its file stayed: the next start finds it again.
            QFile again(kept);
            QVERIFY(again.open(QIODevice::WriteOnly));
            again.write(keptBytes);
            again.close();
            history = std::make_unique<UploadHistory>(dbPath());
        }
    }
    QVERIFY(!history->hasPending());
    UploadHistory::Query query;
    query.account = kAccount;
    const QList<UploadRecord> records = history->list(query);
    // A record taken in twice would show as a second Maps.
    QCOMPARE(names(records), QStringList({ "Maps", "Notes" }));
    QCOMPARE(records.first().shortLink, QStringLiteral("maps"));
    // Minute 2 is 120 seconds after the start: the time of the upload, not of the delayed write.
    QCOMPARE(records.first().uploadedAt, kStart.addSecs(120));
    QCOMPARE(records.first().icon, upload("Maps", "org.example.maps", "1.1", 2).icon);
}

void TestUploadHistory::unreadableFileIsLeftAlone()
{
    // No history has been opened yet in this test, so the folder has to be made by hand.
    QDir().mkpath(QFileInfo(dbPath()).absolutePath());
    QFile junk(dbPath());
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // These bytes lack the header of an SQLite file, so the file cannot be opened as a database.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    const QByteArray before = fileHash(dbPath());

    UploadHistory history(dbPath());
    QVERIFY(!history.isOpen());
    QVERIFY(!history.message().isEmpty());
    QCOMPARE(history.add(upload("Notes", "com.example.notes", "1.0", 1)), 0);
    UploadHistory::Query query;
    query.account = kAccount;
    QVERIFY(history.list(query).isEmpty());
    // Neither the opening nor the refused add() may replace or repair the file.
    QCOMPARE(fileHash(dbPath()), before);
}

void TestUploadHistory::crashMidWriteLosesOnlyThatWrite()
{
    {
        // Closed before the fork, since an SQLite connection must not be carried into a child
        // process.
        UploadHistory history(dbPath());
        QVERIFY(history.add(upload("Notes", "com.example.notes", "1.0", 1)) > 0);
    }
    // A child process writes far more than its page cache holds, so pages reach the WAL, and
    // dies before it commits.
    const pid_t child = fork();
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(dbPath()).constData(), &db);
        sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN;", nullptr, nullptr, nullptr);
        // Each description is 400 random bytes written as 800 hex digits, so 2000 rows make about
        // 1.6 MB.
        for (int i = 0; i < 2000; ++i) {
            sqlite3_exec(db,
                "INSERT INTO uploads (account, uploaded_at, app_name, description) VALUES "
                "('0123456789abcdef0123456789abcdef', 1, 'Half', hex(randomblob(400)));",
                nullptr, nullptr, nullptr);
        }
        // Ends the child at once, without destructors or exit handlers. The transaction stays
        // open, the WAL stays on disk, and the child does not run on into the rest of the test.
        _exit(0);
    }
    QVERIFY(child > 0);
    int status = 0;
    // Once the child has ended, the system has released its locks.
    QCOMPARE(waitpid(child, &status, 0), child);
    // Checks the setup: without uncommitted pages in the WAL there would be nothing to recover
    // from.
    QVERIFY(QFileInfo(dbPath() + "-wal").size() > 100 * 1024);

    // On opening, SQLite keeps only the WAL content that ends in a commit, so the half-written
    // rows are gone.
    UploadHistory history(dbPath());
    QVERIFY(history.isOpen() && !history.isReadOnly());
    UploadHistory::Query query;
    query.account = kAccount;
    QCOMPARE(names(history.list(query)), QStringList({ "Notes" }));
    QVERIFY(history.add(upload("Maps", "org.example.maps", "1.1", 2)) > 0);
    QCOMPARE(names(history.list(query)), QStringList({ "Maps", "Notes" }));
}

void TestUploadHistory::modelPagesAndSearches()
{
    constexpr int kEntries = 100'000;
    UploadHistory history(dbPath());
    {
        // The block frees the 100,000 records before the model starts reading.
        QList<UploadRecord> records;
        records.reserve(kEntries);
        const QByteArray icon = pngIcon(qRgb(200, 60, 40));
        for (int i = 0; i < kEntries; ++i) {
            UploadRecord r = upload(QStringLiteral("App%1").arg(i % 1000),
                QStringLiteral("com.example.app%1").arg(i % 1000), QStringLiteral("1.%1").arg(i % 7), 0);
            // One second apart, so every upload has its own time and row r must hold entry 99,999
            // - r.
            r.uploadedAt = kStart.addSecs(i);
            r.icon = icon;
            records << r;
        }
        QVERIFY(history.addAll(records));
    }

    UploadHistoryModel model(&history, kAccount);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Only the pages asked for are read (the tester asks for some itself).
    const int before = model.rowCount();
    QVERIFY(before < kEntries);
    QVERIFY(model.canFetchMore({}));
    model.fetchMore({});
    // Counted from what was already loaded, because the tester may have fetched pages when it was
    // attached.
    QCOMPARE(model.rowCount(), before + UploadHistoryModel::kPageSize);
    // The newest entry is 99,999: modulo 1000 gives App999, and modulo 7 gives version 1.4.
    QCOMPARE(model.data(model.index(0)).toString(), QStringLiteral("App999 1.4 (100)"));
    QVERIFY(!model.data(model.index(0), Qt::DecorationRole).value<QImage>().isNull());
    // The first row, the first row of the page just fetched and its last: a gap or repeat where
    // the pages meet would shift the times.
    for (const int row : { 0, before, model.rowCount() - 1 }) {
        QCOMPARE(model.data(model.index(row), UploadHistoryModel::UploadedAtRole).toDateTime(),
            kStart.addSecs(kEntries - 1 - row));
    }

    // App123 was uploaded 100 times; the search finds all of them, newest first, and no other.
    model.setSearchText(QStringLiteral("  app123 "));
    while (model.canFetchMore({})) {
        model.fetchMore({});
    }
    QCOMPARE(model.rowCount(), 100);
    for (int row = 0; row < model.rowCount(); ++row) {
        QCOMPARE(model.record(row).appName, QStringLiteral("App123"));
    }
    // App123 is entry 123, 1123 and so on up to 99,123, which is 100,000 - 1000 + 123.
    QCOMPARE(model.record(0).uploadedAt, kStart.addSecs(kEntries - 1000 + 123));

    // A new upload shows at the top.
    model.setSearchText({});
    // Minute 100,000 is 6,000,000 seconds after the start, far later than the last entry at 99,999
    // seconds.
    history.add(upload("Fresh", "com.example.fresh", "9.0", 100'000));
    model.fetchMore({});
    QCOMPARE(model.record(0).appName, QStringLiteral("Fresh"));
}

ZEPH_TEST_CORE_MAIN(TestUploadHistory)
#include "tst_uploadhistory.moc"
