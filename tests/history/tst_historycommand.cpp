// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryFixtures.h"
#include "account/SRLoginModel.h"
#include "history/HistoryCommand.h"
#include "history/UploadHistory.h"
#include "testsupport/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <sqlite3.h>

using namespace HistoryFixture;

// Checks the history listing by calling HistoryCommand directly and comparing its two text streams
// and its exit status. Before each test row init() signs in and fills a new database with five
// uploads, four of them under the signed-in account. run() points the options at that database;
// tests that need other rows make their own file in the same temporary directory and call
// HistoryCommand::list() themselves. The expected JSON for those comes from referenceLine(), which
// builds each line from the stored record with Qt's own writer.
class TestHistoryCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void jsonLines_data();
    void jsonLines();
    void tableColumnsLineUp();
    void jsonAsQtWritesIt_data();
    void jsonAsQtWritesIt();
    void malformedTextStaysJson();
    void isoTime_data();
    void isoTime();
    void largeHistoryLineForLine();
    void refusals_data();
    void refusals();
    void parse_data();
    void parse();

private:
    ExitStatus run(HistoryCommand::Options options, QString* out, QString* err = nullptr);
    QTemporaryDir m_dir;
    QString m_path;
};

void TestHistoryCommand::init()
{
    ZephTest::resetDefaults();
    SRLoginModel::setLoginWithUId(kAccount, QStringLiteral("api-key"), QVariantMap {});
    m_path = m_dir.filePath(QStringLiteral("history-%1.sqlite").arg(QTest::currentTestFunction()));
    // The name holds the test function but not the data row, so a later row finds the file of the
    // row before it. Without the removal the uploads would pile up and the row counts would be
    // wrong.
    QFile::remove(m_path);
    UploadHistory history(m_path);
    UploadRecord failed = upload("Maps", "org.example.maps", "1.1", 2);
    failed.outcome = UploadRecord::Failed;
    failed.message = QStringLiteral("文件过大");
    // The recorder keeps the page of the link that was sent, also when the service refused it.
    failed.pageUrl = QStringLiteral("https://zeph.test/maps");
    // Minutes 1 to 4 fix the newest-first order as Notes 1.1, the Chinese name 2.0, Maps 1.1,
    // Notes 1.0. The upload at minute 5 is the newest but belongs to another account, so a listing
    // that ignored the account would put it on top.
    QVERIFY(history.addAll({ upload("Notes", "com.example.notes", "1.0", 1), failed,
        upload(QStringLiteral("天气预报"), "com.example.weather", "2.0", 3),
        upload("Notes", "com.example.notes", "1.1", 4),
        upload("Secret", "com.example.secret", "1.0", 5, QStringLiteral("fedcba9876543210fedcba9876543210")) }));
}

// The options are a copy, so setting the path leaves the caller's object alone. A caller that
// passes no err has the messages collected in a local string and dropped.
ExitStatus TestHistoryCommand::run(HistoryCommand::Options options, QString* out, QString* err)
{
    options.historyPath = m_path;
    QString errors;
    QTextStream outStream(out);
    QTextStream errStream(err ? err : &errors);
    return HistoryCommand::list(options, outStream, errStream);
}

void TestHistoryCommand::jsonLines_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("app");
    QTest::addColumn<QStringList>("versions");

    // The two "1.1" entries are different apps: the first is Notes, the second the failed Maps
    // upload, which is listed like the others.
    QTest::newRow("all, newest first") << 20 << "" << QStringList { "1.1", "2.0", "1.1", "1.0" };
    QTest::newRow("limit") << 2 << "" << QStringList { "1.1", "2.0" };
    QTest::newRow("one app") << 20 << "com.example.notes" << QStringList { "1.1", "1.0" };
    // This is the start of three identifiers in the account but equal to none, so the empty result
    // shows that the filter compares the whole identifier. Finding nothing still counts as
    // success.
    QTest::newRow("unknown app") << 20 << "com.example" << QStringList {};
}

void TestHistoryCommand::jsonLines()
{
    QFETCH(int, limit);
    QFETCH(QString, app);
    QFETCH(QStringList, versions);
    QString out;
    HistoryCommand::Options options;
    options.json = true;
    options.limit = limit;
    options.app = app;
    QCOMPARE(run(options, &out), ExitStatus::Success);

    // Skipping empty parts drops the piece after the last newline. For empty output it gives no
    // lines at all, where a plain split would give one empty string that fails to parse.
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QStringList seen;
    for (const QString& line : lines) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        seen << object.value("version").toString();
        // The fixtures all carry an icon, so its absence here shows that the command leaves it
        // out, not that there was none.
        QVERIFY(!object.contains("icon"));
        QVERIFY(!object.contains("password"));
        // The version is part of the condition because Notes appears twice. With limit 2 this
        // record is not listed, and the block is passed over.
        if (object.value("identifier") == "com.example.notes" && object.value("version") == "1.0") {
            const UploadRecord expected = upload("Notes", "com.example.notes", "1.0", 1);
            QCOMPARE(object.value("appName").toString(), expected.appName);
            QCOMPARE(object.value("build").toString(), expected.build);
            QCOMPARE(object.value("platform").toString(), expected.platform);
            // The fixture starts at 09:30 UTC and this upload is one minute later. The
            // milliseconds are written even when they are zero.
            QCOMPARE(object.value("uploadedAt").toString(), QStringLiteral("2026-12-01T09:31:00.000Z"));
            QCOMPARE(object.value("fileName").toString(), expected.fileName);
            QCOMPARE(object.value("filePath").toString(), expected.filePath);
            QCOMPARE(object.value("fileSize").toInteger(), expected.fileSize);
            QCOMPARE(object.value("sha256").toString(), QString::fromLatin1(expected.sha256));
            QCOMPARE(object.value("pageUrl").toString(), expected.pageUrl);
            // The JSON key is "shortcut" although the record's field is shortLink.
            QCOMPARE(object.value("shortcut").toString(), expected.shortLink);
            QCOMPARE(object.value("installType").toInt(), expected.installType);
            QCOMPARE(object.value("description").toString(), expected.description);
            QCOMPARE(object.value("durationMs").toInteger(), expected.durationMs);
            QCOMPARE(object.value("retries").toInt(), expected.retries);
            QCOMPARE(object.value("outcome").toString(), QStringLiteral("published"));
        }
        if (object.value("appName") == "Maps") {
            QCOMPARE(object.value("outcome").toString(), QStringLiteral("failed"));
            QCOMPARE(object.value("message").toString(), QStringLiteral("文件过大"));
            // A page that was never published is not offered.
            QVERIFY2(!object.contains("pageUrl"), qPrintable(line));
        } else {
            QVERIFY2(object.value("pageUrl").toString().startsWith("https://zeph.test/"), qPrintable(line));
        }
    }
    // The list comparison covers order as well as content, so this checks the sorting, the limit
    // and the app filter together.
    QCOMPARE(seen, versions);
}

void TestHistoryCommand::tableColumnsLineUp()
{
    QString out;
    // Options left at their defaults select the table, not JSON.
    QCOMPARE(run({}, &out), ExitStatus::Success);
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5); // the header and the account's four uploads
    // The lines below the header are newest first: 1 is Notes 1.1, 2 the Chinese name, 3 the
    // failed Maps upload and 4 Notes 1.0.
    QVERIFY(lines.at(0).startsWith(QLatin1String("TIME")));
    QVERIFY(lines.at(2).contains(QStringLiteral("天气预报")));
    QVERIFY(lines.at(3).contains(QLatin1String("failed")));
    // A failed upload shows the service's reason, quoted, and not the page it never got.
    QVERIFY2(lines.at(3).contains(QStringLiteral("\"文件过大\"")), qPrintable(lines.at(3)));
    QVERIFY2(!lines.at(3).contains(QLatin1String("https://")), qPrintable(lines.at(3)));
    QVERIFY2(lines.at(1).contains(QLatin1String("https://zeph.test/notes")), qPrintable(lines.at(1)));
    QVERIFY(!out.contains(QLatin1String("Secret")));
    // The outcome column starts at the same terminal column on every line, wide characters counted twice.
    const int header = HistoryCommand::displayWidth(lines.at(0).left(lines.at(0).indexOf(QLatin1String("OUTCOME"))));
    for (const QString& line : lines.mid(1)) {
        // indexOf counts characters, not terminal columns. The four Chinese characters fill eight
        // columns, so in that row the index is smaller than in the others although the column
        // lines up; only the width of the text before it can be compared.
        const int at = line.indexOf(QRegularExpression(QStringLiteral("(published|failed)")));
        // Rules out -1, for which left() would return the whole line and the width below would
        // mean nothing.
        QVERIFY(at > 0);
        QCOMPARE(HistoryCommand::displayWidth(line.left(at)), header);
    }
}

void TestHistoryCommand::refusals_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("limit");
    QTest::addColumn<ExitStatus>("status");

    // The limit is valid here, so the missing sign-in is the one reason to refuse; the other two
    // rows are signed in and differ in the limit.
    QTest::newRow("not signed in") << false << 20 << ExitStatus::NotSignedIn;
    QTest::newRow("limit 0") << true << 0 << ExitStatus::BadArguments;
    QTest::newRow("negative limit") << true << -3 << ExitStatus::BadArguments;
}

void TestHistoryCommand::refusals()
{
    QFETCH(bool, signedIn);
    QFETCH(int, limit);
    QFETCH(ExitStatus, status);
    // init() signs in before each row, so logging out here does not carry over to the next one.
    if (!signedIn) {
        SRLoginModel::setLogout();
    }
    HistoryCommand::Options options;
    options.limit = limit;
    QString out;
    QString err;
    QCOMPARE(run(options, &out, &err), status);
    // A refusal leaves the output stream empty, so a program reading it never takes a message for
    // a record.
    QVERIFY(out.isEmpty());
    // Exactly one newline on the error stream means one finished message line.
    QCOMPARE(err.count(u'\n'), 1);
}

void TestHistoryCommand::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("app");

    // Without arguments the limit stays at its default of 20.
    QTest::newRow("none") << QStringList {} << true << false << 20 << "";
    QTest::newRow("all") << QStringList { "--json", "--limit", "5", "--app", "com.example.notes" } << true << true << 5
                         << "com.example.notes";
    QTest::newRow("limit=") << QStringList { "--limit=7" } << true << false << 7 << "";
    // In the refused rows from here on, the json, limit and app columns are fillers that parse()
    // does not compare.
    QTest::newRow("limit 0") << QStringList { "--limit", "0" } << false << false << 0 << "";
    QTest::newRow("limit not a number") << QStringList { "--limit", "ten" } << false << false << 0 << "";
    QTest::newRow("limit missing") << QStringList { "--limit" } << false << false << 0 << "";
    QTest::newRow("unknown option") << QStringList { "--all" } << false << false << 0 << "";
    // An identifier is accepted only after --app; on its own it is refused.
    QTest::newRow("stray argument") << QStringList { "com.example.notes" } << false << false << 0 << "";
}

void TestHistoryCommand::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    QFETCH(bool, json);
    QFETCH(int, limit);
    QFETCH(QString, app);
    HistoryCommand::Options options;
    // The returned text is the problem, so an empty string means success. The options are compared
    // only then, which leaves their content after a refusal open.
    const QString problem = HistoryCommand::parse(arguments, &options);
    QCOMPARE(problem.isEmpty(), ok);
    if (ok) {
        QCOMPARE(options.json, json);
        QCOMPARE(options.limit, limit);
        QCOMPARE(options.app, app);
    }
}

namespace {
/** The line as the command wrote it before it streamed: one QJsonObject per record. */
QByteArray referenceLine(const UploadRecord& r)
{
    // QJsonObject keeps its keys sorted, so the order written here does not matter. The result is
    // compared byte for byte, so the command has to write its keys in that sorted order too.
    QJsonObject object {
        { "id", r.id },
        { "uploadedAt", r.uploadedAt.toUTC().toString(Qt::ISODateWithMs) },
        { "appName", r.appName },
        { "identifier", r.identifier },
        { "version", r.version },
        { "build", r.build },
        { "platform", r.platform },
        { "fileName", r.fileName },
        { "filePath", r.filePath },
        { "fileSize", r.fileSize },
        { "sha256", QString::fromLatin1(r.sha256) },
        { "shortcut", r.shortLink },
        { "installType", r.installType },
        { "description", r.description },
        { "durationMs", r.durationMs },
        { "retries", r.retries },
        { "outcome", UploadRecord::outcomeName(r.outcome) },
        { "message", r.message },
    };
    // Only a failed upload loses its page; one that may be published keeps it.
    if (r.outcome != UploadRecord::Failed) {
        object.insert("pageUrl", r.pageUrl);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
} // namespace

void TestHistoryCommand::jsonAsQtWritesIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringLiteral("Notes");
    QTest::newRow("empty") << QString();
    QTest::newRow("quote and backslash") << QStringLiteral("say \"hi\" \\ C:\\path");
    QTest::newRow("line breaks and tabs") << QStringLiteral("one\ntwo\r\nthree\tfour");
    // JSON demands an escape for characters below 0x20, while 0x7f just past the printable range
    // needs none. The space after each hex escape matters: in "\x01bell" the compiler would read b
    // and e as further hex digits.
    QTest::newRow("other controls") << QString::fromUtf8("nul\x01 bell\x07 esc\x1b unit\x1f back\b feed\f del\x7f");
    QTest::newRow("Chinese") << QStringLiteral("天气预报：北京");
    // Both characters lie above U+FFFF, so each is two QChars in memory but has to come out as one
    // four-byte UTF-8 sequence, not as two halves.
    QTest::newRow("emoji beyond the BMP") << QStringLiteral("rocket 🚀 and 𠀀");
    // JSON lets the two separators and the slash stand unescaped, so here the test pins the choice
    // that Qt makes.
    QTest::newRow("separators and slash") << QStringLiteral("a\u2028b\u2029c / </script>");
    QTest::newRow("non-breaking and BOM") << QStringLiteral("\u00a0x\ufeffy\u00e9");
}

void TestHistoryCommand::jsonAsQtWritesIt()
{
    QFETCH(QString, text);
    const QString path = m_dir.filePath(QStringLiteral("escape-%1.sqlite").arg(QTest::currentDataTag()));
    QFile::remove(path);
    UploadHistory history(path);
    // The text goes in as name and version, and through them into the file name and path. With
    // description and message set below, six fields of the line carry it.
    UploadRecord record = upload(text, "com.example.text", text, 7);
    record.description = text;
    record.message = text;
    // With this outcome the line has both a message and a page, which a failed upload would not
    // have.
    record.outcome = UploadRecord::MayBePublished;
    QVERIFY(history.add(record) > 0);

    HistoryCommand::Options options;
    options.json = true;
    options.historyPath = path;
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    QCOMPARE(HistoryCommand::list(options, outStream, errStream), ExitStatus::Success);
    // The reference is built from the record read back, not from the local one, so that it has the
    // id under which the upload was stored.
    const QList<UploadRecord> stored = history.list({ kAccount, {}, {}, 10, 0, {} });
    QCOMPARE(stored.size(), 1);
    QCOMPARE(out.toUtf8(), referenceLine(stored.constFirst()));
    // Parsing the line again checks the text itself, beyond the agreement of the two writers.
    const QJsonObject object = QJsonDocument::fromJson(out.toUtf8()).object();
    QCOMPARE(object.value("appName").toString(), text);
    QCOMPARE(object.value("description").toString(), text);
}

void TestHistoryCommand::malformedTextStaysJson()
{
    // A history changed by another program may hold bytes that are no UTF-8.
    {
        // init() has already filled this file. The inner block ends this object's life before
        // SQLite opens the same file directly.
        UploadHistory history(m_path);
        QVERIFY(history.isOpen());
    }
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(m_path).constData(), &db), SQLITE_OK);
    // A cast from a blob to TEXT takes the bytes unchanged and does not check the encoding, which
    // is how malformed text gets into the column.
    QCOMPARE(sqlite3_exec(db,
                 "UPDATE uploads SET app_name = CAST(x'41ff42c0afe2828243eda080f4908080' AS TEXT) "
                 "WHERE identifier = 'com.example.weather';",
                 nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    QString out;
    HistoryCommand::Options options;
    options.json = true;
    QCOMPARE(run(options, &out), ExitStatus::Success);
    bool seen = false;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        if (object.value("identifier") == "com.example.weather") {
            const QString name = object.value("appName").toString();
            // The bad byte between A and B becomes one replacement character, and the text after
            // it is kept: B follows at once and C is still found later.
            QVERIFY2(name.startsWith(QStringLiteral("A\ufffdB")) && name.contains(u'C'), qPrintable(name));
            // A lone surrogate cannot be written as valid UTF-8, so none may reach the output.
            QVERIFY(!name.contains(QChar(0xd800)));
            seen = true;
        }
    }
    // Without this flag the test would also pass if the changed row were missing from the listing.
    QVERIFY(seen);
}

void TestHistoryCommand::isoTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::newRow("1970") << QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // 61234 ms after 09:30 is 09:31:01.234, so minutes, seconds and milliseconds are all non-zero.
    QTest::newRow("fixture") << kStart.addMSecs(61'234);
    QTest::newRow("leap day") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC);
    // 2100 divides by 100 but not by 400, so it has no 29 February; a wrong leap rule would move
    // this date by a day.
    QTest::newRow("century not leap") << QDateTime(QDate(2100, 3, 1), QTime(0, 0), Qt::UTC);
    // 2000 divides by 400 and is a leap year. The 5 ms have to be padded to "005".
    QTest::newRow("2000-02-29") << QDateTime(QDate(2000, 2, 29), QTime(12, 0, 0, 5), Qt::UTC);
    // This is -1 ms since the epoch. A division that rounds towards zero would put it on 1 January
    // 1970 instead of the day before.
    QTest::newRow("before 1970") << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    // The year has to be padded to four digits, as "0001".
    QTest::newRow("year 1") << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("year 9999") << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
}

void TestHistoryCommand::isoTime()
{
    QFETCH(QDateTime, time);
    QByteArray text;
    // The function works from the bare millisecond count, and Qt's formatting of the same UTC time
    // is the reference.
    HistoryCommand::appendIsoTime(time.toMSecsSinceEpoch(), &text);
    QCOMPARE(QString::fromLatin1(text), time.toString(Qt::ISODateWithMs));
}

void TestHistoryCommand::largeHistoryLineForLine()
{
    // More rows than one piece of output holds, of every outcome, in two apps.
    const QString path = m_dir.filePath(QStringLiteral("large.sqlite"));
    QFile::remove(path);
    UploadHistory history(path);
    QList<UploadRecord> records;
    for (int i = 0; i < 3000; ++i) {
        // Odd rows have wide characters in the name and even rows have quotes, so both the column
        // widths and the JSON escapes are exercised throughout.
        UploadRecord r = upload(i % 2 ? QStringLiteral("天气 %1").arg(i) : QStringLiteral("Notes \"%1\"").arg(i),
            i % 2 ? "com.example.weather" : "com.example.notes", QStringLiteral("1.%1").arg(i), i);
        // The app repeats every two rows and the outcome every three, so any six rows in sequence
        // hold each pairing once.
        r.outcome = UploadRecord::Outcome(i % 3);
        // The tab has to be escaped in JSON. Published rows have no message.
        r.message = r.outcome == UploadRecord::Published ? QString() : QStringLiteral("原因\t%1").arg(i);
        records << r;
    }
    QVERIFY(history.addAll(records));
    const QList<UploadRecord> stored = history.list({ kAccount, {}, {}, 5000, 0, {} });
    // The limit of 5000 is above the 3000 rows, so neither this list nor the command's is cut
    // short.
    QCOMPARE(stored.size(), 3000);
    QByteArray expected;
    for (const UploadRecord& r : stored) {
        expected += referenceLine(r);
    }

    HistoryCommand::Options options;
    options.json = true;
    options.limit = 5000;
    options.historyPath = path;
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    QCOMPARE(HistoryCommand::list(options, outStream, errStream), ExitStatus::Success);
    // Checked before the full text, so a lost or doubled row shows up as a plain number.
    QCOMPARE(out.toUtf8().count('\n'), 3000);
    QCOMPARE(out.toUtf8(), expected);

    // The table: a header and one row per upload, every outcome column at the header's.
    options.json = false;
    // The stream writes into this string, so clearing it is enough to use the same stream again
    // for the table.
    out.clear();
    QCOMPARE(HistoryCommand::list(options, outStream, errStream), ExitStatus::Success);
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3001);
    const int column = HistoryCommand::displayWidth(lines.at(0).left(lines.at(0).indexOf(QLatin1String("OUTCOME"))));
    for (const QString& line : lines.mid(1)) {
        // The pattern takes in the two spaces on either side of the column, so the match begins at
        // the gap and the outcome itself two characters later; hence the at + 2 below.
        const int at = line.indexOf(QRegularExpression(QStringLiteral("  (published|failed|may-be-published)  ")));
        QVERIFY2(at > 0, qPrintable(line));
        QCOMPARE(HistoryCommand::displayWidth(line.left(at + 2)), column);
    }
}

ZEPH_TEST_CORE_MAIN(TestHistoryCommand)
#include "tst_historycommand.moc"
