// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/Configuration.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

using Reason = Configuration::Problem::Reason;
// Checks how Configuration judges host and page scheme settings that come from environment
// variables or from the user file. The tests share the process environment, that file and the one
// object behind Configuration::instance(), so each changes a source first, calls reload() and only
// then looks at problemOf(), pageUrl() or sayProblems(). The metatype declaration lets Reason
// travel through the data tables as a column of its own.
Q_DECLARE_METATYPE(Reason)

class TestConfiguration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init() before and cleanup() after every test function, and for data-driven ones
    // around every row, so no row sees the settings of the one before.
    void init();
    void cleanup();

    // Qt Test finds the table by its name: the _data suffix ties it to the slot of the same name,
    // so both must be renamed together.
    void hostsThatCannotWork_data();
    void hostsThatCannotWork();
    void pageSchemeOnlyHttpOrHttps_data();
    void pageSchemeOnlyHttpOrHttps();
    void sourceIsTheFileOrTheVariable();
    void commandLinesNameTheSetting();

private:
    void writeUserFile(const QByteArray& text);
};

void TestConfiguration::init()
{
    for (const char* name : { "ZEPH_SERVICE_HOST", "ZEPH_UPLOAD_HOST", "ZEPH_PAGE_SCHEME" }) {
        qunsetenv(name);
    }
    // The file and the variables must be gone before reload(), or the shared instance would pick
    // up the old values again.
    QFile::remove(Configuration::userFile());
    Configuration::reload();
}

void TestConfiguration::cleanup()
{
    init();
}

// Replaces the whole file. The text is flushed when the local QFile is destroyed on return, so
// callers can reload() straight afterwards.
void TestConfiguration::writeUserFile(const QByteArray& text)
{
    QVERIFY(QDir().mkpath(QFileInfo(Configuration::userFile()).path()));
    QFile file(Configuration::userFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void TestConfiguration::hostsThatCannotWork_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("usable");
    // The reason is compared only for unusable hosts. In usable rows Reason::Empty is just a
    // filler.
    QTest::addColumn<Reason>("reason");
    QTest::newRow("name") << "zeph.example" << true << Reason::Empty;
    QTest::newRow("name and port") << "127.0.0.1:8443" << true << Reason::Empty;
    QTest::newRow("highest port") << "zeph.example:65535" << true << Reason::Empty;
    QTest::newRow("IPv6 with a port") << "[::1]:8443" << true << Reason::Empty;
    QTest::newRow("IPv6 without a port") << "[::1]" << true << Reason::Empty;
    QTest::newRow("upper case and an underscore") << "Zeph_Dev.Example:443" << true << Reason::Empty;
    // Without brackets, the colons of the address can't be told from the one before a port.
    QTest::newRow("IPv6 without brackets") << "::1" << false << Reason::NotAHost;
    QTest::newRow("port 99999") << "127.0.0.1:99999" << false << Reason::Port;
    QTest::newRow("port 0") << "zeph.example:0" << false << Reason::Port;
    QTest::newRow("port that is no number") << "zeph.example:https" << false << Reason::Port;
    QTest::newRow("empty port") << "zeph.example:" << false << Reason::Port;
    QTest::newRow("empty") << "" << false << Reason::Empty;
    // A missing host is reported as such even though the port itself is fine.
    QTest::newRow("only a port") << ":8443" << false << Reason::Empty;
    QTest::newRow("a space") << "zeph example" << false << Reason::Blank;
    QTest::newRow("a tab at the end") << "zeph.example\t" << false << Reason::Blank;
    QTest::newRow("a path") << "zeph.example/apiv1" << false << Reason::Path;
    // Path is expected here although a colon is followed by something that is no number, so the
    // slash has to win over the port check.
    QTest::newRow("a scheme") << "https://zeph.example" << false << Reason::Path;
    QTest::newRow("a user part") << "me@zeph.example" << false << Reason::Path;
    QTest::newRow("a query") << "zeph.example?x=1" << false << Reason::Path;
}

void TestConfiguration::hostsThatCannotWork()
{
    QFETCH(QString, host);
    QFETCH(bool, usable);
    QFETCH(Reason, reason);
    for (const char* variable : { "ZEPH_SERVICE_HOST", "ZEPH_UPLOAD_HOST" }) {
        qputenv(variable, host.toUtf8());
        Configuration::reload();
        // Dropping the five characters of "ZEPH_" turns ZEPH_UPLOAD_HOST into upload_host, the
        // name problemOf() is asked for.
        const QString setting = QString::fromLatin1(variable).mid(5).toLower();
        const Configuration::Problem* problem = Configuration::instance().problemOf(setting);
        QCOMPARE(problem != nullptr, !usable);
        if (problem) {
            QCOMPARE(problem->reason, reason);
            // The problem must keep the value exactly as given, including a tab at the end.
            QCOMPARE(problem->value, host);
            QVERIFY2(problem->text().contains(setting) && problem->text().contains(QLatin1String(variable)),
                qPrintable(problem->text()));
        }
        // Leaves the second variable to be tested alone. If a check above fails and returns early,
        // cleanup() does this instead.
        qunsetenv(variable);
    }
}

void TestConfiguration::pageSchemeOnlyHttpOrHttps_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("page");
    QTest::newRow("https") << "https"
                           << "https://zeph.example/help";
    QTest::newRow("http") << "http"
                          << "http://zeph.example/help";
    QTest::newRow("javascript") << "javascript"
                                << "";
    QTest::newRow("file") << "file"
                          << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestConfiguration::pageSchemeOnlyHttpOrHttps()
{
    QFETCH(QString, scheme);
    QFETCH(QString, page);
    // A valid host leaves the scheme as the only thing that can spoil the page address.
    qputenv("ZEPH_SERVICE_HOST", "zeph.example");
    qputenv("ZEPH_PAGE_SCHEME", scheme.toUtf8());
    Configuration::reload();
    QCOMPARE(Configuration::instance().pageUrl("help"), page);
    // An empty page column marks a refused scheme: no address may be built and a problem must be
    // recorded.
    QCOMPARE(Configuration::instance().problemOf("page_scheme") != nullptr, page.isEmpty());
}

void TestConfiguration::sourceIsTheFileOrTheVariable()
{
    writeUserFile("service_host = zeph.example:99999\npage_scheme = javascript\n");
    Configuration::reload();
    const Configuration::Problem* host = Configuration::instance().problemOf("service_host");
    QVERIFY(host);
    QVERIFY(!host->fromVariable);
    QCOMPARE(host->source, QDir::toNativeSeparators(Configuration::userFile()));
    QVERIFY2(host->text().contains(host->source), qPrintable(host->text()));
    QVERIFY(Configuration::instance().problemOf("page_scheme"));

    // The variable overrides the file, and is then the source.
    qputenv("ZEPH_SERVICE_HOST", "zeph example");
    Configuration::reload();
    // Looked up again after the reload, so that the checks judge the new settings and not the
    // earlier result.
    host = Configuration::instance().problemOf("service_host");
    QVERIFY(host);
    QVERIFY(host->fromVariable);
    QCOMPARE(host->source, QStringLiteral("ZEPH_SERVICE_HOST"));
    // The file's 99999 would give Reason::Port, so Blank proves that the variable's value was the
    // one checked.
    QCOMPARE(host->reason, Reason::Blank);

    qputenv("ZEPH_SERVICE_HOST", "zeph.example");
    Configuration::reload();
    // The bad port is still in the file, but a value that is overridden must not be reported.
    QVERIFY(!Configuration::instance().problemOf("service_host"));
    QCOMPARE(Configuration::instance().problems().size(), 1); // the file's page scheme
}

void TestConfiguration::commandLinesNameTheSetting()
{
    qputenv("ZEPH_UPLOAD_HOST", "127.0.0.1:99999");
    qputenv("ZEPH_PAGE_SCHEME", "javascript");
    Configuration::reload();
    QString text;
    QTextStream out(&text);
    // The result tells whether there was anything to report, and the second argument shows up in
    // the line after the program name.
    QVERIFY(Configuration::instance().sayProblems(out, "upload"));
    // Skipping empty parts drops the piece after a final line break, which leaves one entry per
    // problem.
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith("zeph-uploader: upload: the setting upload_host (from the variable "
                                    "ZEPH_UPLOAD_HOST)"),
        qPrintable(lines.at(0)));
    // The message has to name the highest allowed port, not only repeat the rejected 99999.
    QVERIFY2(lines.at(0).contains("65535"), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).contains("page_scheme") && lines.at(1).contains("javascript"), qPrintable(lines.at(1)));

    qunsetenv("ZEPH_UPLOAD_HOST");
    qunsetenv("ZEPH_PAGE_SCHEME");
    Configuration::reload();
    // The stream still writes into this string, so it is emptied to show that the second call adds
    // nothing.
    text.clear();
    QVERIFY(!Configuration::instance().sayProblems(out, "upload"));
    QVERIFY(text.isEmpty());
}

ZEPH_TEST_CORE_MAIN(TestConfiguration)
#include "tst_configuration.moc"
