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

using namespace HistoryFixture;

class TestHistoryCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void jsonLines_data();
    void jsonLines();
    void tableColumnsLineUp();
    void refusals_data();
    void refusals();
    void parse_data();
    void parse();

private:
    int run(HistoryCommand::Options options, QString* out, QString* err = nullptr);
    QTemporaryDir m_dir;
    QString m_path;
};

void TestHistoryCommand::init()
{
    ZephTest::resetDefaults();
    SRLoginModel::setLoginWithUId(kAccount, QStringLiteral("api-key"), QVariantMap {});
    m_path = m_dir.filePath(QStringLiteral("history-%1.sqlite").arg(QTest::currentTestFunction()));
    QFile::remove(m_path);
    UploadHistory history(m_path);
    UploadRecord failed = upload("Maps", "org.example.maps", "1.1", 2);
    failed.outcome = UploadRecord::Failed;
    failed.message = QStringLiteral("文件过大");
    failed.pageUrl.clear();
    QVERIFY(history.addAll({ upload("Notes", "com.example.notes", "1.0", 1), failed,
        upload(QStringLiteral("天气预报"), "com.example.weather", "2.0", 3),
        upload("Notes", "com.example.notes", "1.1", 4),
        upload("Secret", "com.example.secret", "1.0", 5, QStringLiteral("fedcba9876543210fedcba9876543210")) }));
}

int TestHistoryCommand::run(HistoryCommand::Options options, QString* out, QString* err)
{
    options.historyPath = m_path;
    QString errors;
    QTextStream outStream(out);
    QTextStream errStream(err ? err : &errors);
    return HistoryCommand::run(options, outStream, errStream);
}

void TestHistoryCommand::jsonLines_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("app");
    QTest::addColumn<QStringList>("versions");

    QTest::newRow("all, newest first") << 20 << "" << QStringList { "1.1", "2.0", "1.1", "1.0" };
    QTest::newRow("limit") << 2 << "" << QStringList { "1.1", "2.0" };
    QTest::newRow("one app") << 20 << "com.example.notes" << QStringList { "1.1", "1.0" };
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
    QCOMPARE(run(options, &out), int(HistoryCommand::Success));

    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QStringList seen;
    for (const QString& line : lines) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        seen << object.value("version").toString();
        QVERIFY(!object.contains("icon"));
        QVERIFY(!object.contains("password"));
        if (object.value("identifier") == "com.example.notes" && object.value("version") == "1.0") {
            const UploadRecord expected = upload("Notes", "com.example.notes", "1.0", 1);
            QCOMPARE(object.value("appName").toString(), expected.appName);
            QCOMPARE(object.value("build").toString(), expected.build);
            QCOMPARE(object.value("platform").toString(), expected.platform);
            QCOMPARE(object.value("uploadedAt").toString(), QStringLiteral("2026-12-01T09:31:00.000Z"));
            QCOMPARE(object.value("fileName").toString(), expected.fileName);
            QCOMPARE(object.value("filePath").toString(), expected.filePath);
            QCOMPARE(object.value("fileSize").toInteger(), expected.fileSize);
            QCOMPARE(object.value("sha256").toString(), QString::fromLatin1(expected.sha256));
            QCOMPARE(object.value("pageUrl").toString(), expected.pageUrl);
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
        }
    }
    QCOMPARE(seen, versions);
}

void TestHistoryCommand::tableColumnsLineUp()
{
    QString out;
    QCOMPARE(run({}, &out), int(HistoryCommand::Success));
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5); // the header and the account's four uploads
    QVERIFY(lines.at(0).startsWith(QLatin1String("TIME")));
    QVERIFY(lines.at(2).contains(QStringLiteral("天气预报")));
    QVERIFY(lines.at(3).contains(QLatin1String("failed")));
    QVERIFY(!out.contains(QLatin1String("Secret")));
    // The outcome column starts at the same terminal column on every line, wide characters counted twice.
    const int header = HistoryCommand::displayWidth(lines.at(0).left(lines.at(0).indexOf(QLatin1String("OUTCOME"))));
    for (const QString& line : lines.mid(1)) {
        const int at = line.indexOf(QRegularExpression(QStringLiteral("(published|failed)")));
        QVERIFY(at > 0);
        QCOMPARE(HistoryCommand::displayWidth(line.left(at)), header);
    }
}

void TestHistoryCommand::refusals_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("status");

    QTest::newRow("not signed in") << false << 20 << int(HistoryCommand::NotSignedIn);
    QTest::newRow("limit 0") << true << 0 << int(HistoryCommand::BadArguments);
    QTest::newRow("negative limit") << true << -3 << int(HistoryCommand::BadArguments);
}

void TestHistoryCommand::refusals()
{
    QFETCH(bool, signedIn);
    QFETCH(int, limit);
    QFETCH(int, status);
    if (!signedIn) {
        SRLoginModel::setLogout();
    }
    HistoryCommand::Options options;
    options.limit = limit;
    QString out;
    QString err;
    QCOMPARE(run(options, &out, &err), status);
    QVERIFY(out.isEmpty());
    QCOMPARE(err.count(u'\n'), 1);
}

void TestHistoryCommand::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("app");

    QTest::newRow("none") << QStringList {} << true << false << 20 << "";
    QTest::newRow("all") << QStringList { "--json", "--limit", "5", "--app", "com.example.notes" } << true << true << 5
                         << "com.example.notes";
    QTest::newRow("limit=") << QStringList { "--limit=7" } << true << false << 7 << "";
    QTest::newRow("limit 0") << QStringList { "--limit", "0" } << false << false << 0 << "";
    QTest::newRow("limit not a number") << QStringList { "--limit", "ten" } << false << false << 0 << "";
    QTest::newRow("limit missing") << QStringList { "--limit" } << false << false << 0 << "";
    QTest::newRow("unknown option") << QStringList { "--all" } << false << false << 0 << "";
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
    const QString problem = HistoryCommand::parse(arguments, &options);
    QCOMPARE(problem.isEmpty(), ok);
    if (ok) {
        QCOMPARE(options.json, json);
        QCOMPARE(options.limit, limit);
        QCOMPARE(options.app, app);
    }
}

ZEPH_TEST_CORE_MAIN(TestHistoryCommand)
#include "tst_historycommand.moc"
