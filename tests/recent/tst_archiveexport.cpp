// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeXcodeBuild.h"
#include "recent/ArchiveExport.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <plist/plist.h>

// Covers the export of an archive by xcodebuild in the order it is used: reading the tool's
// version, choosing a plan by that version, writing the options file, and running the tool.
// Parsing, planning and writing are tested as plain calls. XcodeBuildVersionQuery and
// ArchiveExportJob start a real process, for which FakeXcodeBuild puts a shell script into the
// test's own temporary folder. Expected log messages are announced before the call that prints
// them, because QtTest fails a test whose announced message never comes.
class TestArchiveExport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void parseVersion_data();
    void parseVersion();
    void planByVersion_data();
    void planByVersion();

    void optionsFileSetsMethodAndOneProfile();
    void optionsFileWithoutProfileName();

    void versionQueryReadsTheFirstBlock_data();
    void versionQueryReadsTheFirstBlock();

    void staleOutputIsDeletedBeforeTheToolStarts_data();
    void staleOutputIsDeletedBeforeTheToolStarts();
    void toolThatCannotStartTakesTheFailurePath();

private:
    static QVariantMap readPlist(const QString& path);
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestArchiveExport::init()
{
    // Runs before every test and data row; the assignment deletes the previous folder, so no
    // script, record or package carries over.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestArchiveExport::parseVersion_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<float>("version");
    QTest::newRow("8.3") << "Xcode 8.3\nBuild version 8E162\n" << 8.3f;
    // Only the major and minor numbers count, so 8.2.1 stays below the 8.3 at which the plan
    // changes.
    QTest::newRow("8.2.1") << "Xcode 8.2.1\nBuild version 8C1002\n" << 8.2f;
    QTest::newRow("10.1") << "Xcode 10.1\nBuild version 10B61\n" << 10.1f;
    // The x passes as the separator but is not read as a decimal point: the result is 9.0, neither
    // 9.2 nor the 0.0 that stands for no version.
    QTest::newRow("any character between") << "Xcode 9x2" << 9.0f;
    QTest::newRow("first match only") << "Xcode 7.0 then Xcode 9.1" << 7.0f;
    QTest::newRow("no minor number") << "Xcode 9\n" << 0.0f;
    // A line feed is the one character shown here that does not pass as separator, so digits on
    // the next line are not taken for a minor number.
    QTest::newRow("line end is no dot") << "Xcode 9\n1" << 0.0f;
    QTest::newRow("nothing") << "" << 0.0f;
    QTest::newRow("other tool") << "xcodebuild: error: unknown option" << 0.0f;
}

void TestArchiveExport::parseVersion()
{
    QFETCH(QString, output);
    QFETCH(float, version);
    // QCOMPARE compares floats with a small relative tolerance, so the literals need not match to
    // the last bit.
    QCOMPARE(ArchiveExport::parseXcodeBuildVersion(output), version);
}

void TestArchiveExport::planByVersion_data()
{
    const QString work = "/work folder";
    // The spaces and the # are deliberate test input: arguments are compared as a list, so the
    // path has to stay one element without quotes or escapes.
    const QString archive = "/Archives/2018-03-01/My App #2 2018-03-01 10.15.02.xcarchive";
    QTest::addColumn<float>("version");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("options");

    // The newer form is given a folder to export into, so the package is expected under the app's
    // name there, as My.ipa. The profile is not among the arguments.
    const QStringList modern { "-exportArchive", "-allowProvisioningUpdates", "-archivePath", archive, "-exportPath",
        work + "/", "-exportOptionsPlist", work + "/ZEPHExportOptions.plist" };
    // The older form names the package file itself and passes the profile by name. It uses no
    // options file, so the plan's options path is empty.
    const QStringList legacy { "-exportArchive", "-exportFormat", "ipa", "-archivePath", archive, "-exportPath",
        work + "/zeph.ipa", "-exportProvisioningProfile", "Demo # Profile" };
    QTest::newRow("8.3") << 8.3f << modern << work + "/My.ipa" << work + "/ZEPHExportOptions.plist";
    QTest::newRow("10.1") << 10.1f << modern << work + "/My.ipa" << work + "/ZEPHExportOptions.plist";
    QTest::newRow("8.2") << 8.2f << legacy << work + "/zeph.ipa" << QString();
    // 0.0 is what parsing gives when there is no version, and it falls on the legacy side like
    // every value below 8.3.
    QTest::newRow("not read yet") << 0.0f << legacy << work + "/zeph.ipa" << QString();
}

void TestArchiveExport::planByVersion()
{
    QFETCH(float, version);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QFETCH(QString, options);
    const ArchiveExport::Plan plan = ArchiveExport::plan(version,
        "/Archives/2018-03-01/My App #2 2018-03-01 10.15.02.xcarchive", "My", "Demo # Profile", "/work folder");
    QCOMPARE(plan.arguments, arguments);
    QCOMPARE(plan.expectedOutputPath, expected);
    QCOMPARE(plan.exportOptionsPath, options);
}

// Reads the file back with libplist and not with the project's own classes, so the writer is not
// checked by itself. An unreadable, non-XML or unparsable file gives an empty map.
QVariantMap TestArchiveExport::readPlist(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // plist_from_memory() also accepts binary property lists, so this check is what makes the
    // tests insist on XML.
    if (!bytes.startsWith("<?xml")) {
        return {};
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    QVariantMap result;
    if (!root) {
        return result;
    }
    // Enough for the options file: string, boolean and one level of string dictionaries.
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    char* key = nullptr;
    plist_t value = nullptr;
    // The loop ends when the iterator hands out no key. Each key is a copy that has to be freed,
    // while the value still belongs to root and must not be.
    for (plist_dict_next_item(root, it, &key, &value); key; plist_dict_next_item(root, it, &key, &value)) {
        QVariant v;
        switch (plist_get_node_type(value)) {
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(value, &s);
            v = QString::fromUtf8(s);
            // libplist returns a copy of the string, which the caller releases.
            free(s);
            break;
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(value, &b);
            v = bool(b);
            break;
        }
        case PLIST_DICT: {
            QVariantMap inner;
            plist_dict_iter innerIt = nullptr;
            plist_dict_new_iter(value, &innerIt);
            char* innerKey = nullptr;
            plist_t innerValue = nullptr;
            for (plist_dict_next_item(value, innerIt, &innerKey, &innerValue); innerKey;
                 plist_dict_next_item(value, innerIt, &innerKey, &innerValue)) {
                char* s = nullptr;
                plist_get_string_val(innerValue, &s);
                // s stays null when the inner value is no string; it is then stored as an empty
                // string.
                inner.insert(QString::fromUtf8(innerKey), QString::fromUtf8(s ? s : ""));
                free(s);
                free(innerKey);
                innerKey = nullptr;
            }
            free(innerIt);
            v = inner;
            break;
        }
        default:
            // Numbers, arrays and dates all become this one marker. Comparing such keys shows that
            // they are still there with an unhandled type, not that their values are equal.
            v = QStringLiteral("<other>");
        }
        result.insert(QString::fromUtf8(key), v);
        free(key);
        key = nullptr;
    }
    free(it);
    // Frees the value nodes along with the tree; result holds only Qt copies by now.
    plist_free(root);
    return result;
}

void TestArchiveExport::optionsFileSetsMethodAndOneProfile()
{
    const QString templatePath = ZephTest::binaryPath("../share/zeph-uploader/build.plist");
    // Checked first so that a missing template is reported with its path and not as a failed
    // comparison later.
    QVERIFY2(QFile::exists(templatePath), qPrintable(templatePath));
    const QVariantMap shipped = readPlist(templatePath);
    QVERIFY(!shipped.isEmpty());

    const QString path = m_dir->filePath("ZEPHExportOptions.plist");
    // A file already there is replaced whole.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // If the new text were appended, the file would begin with x and readPlist() would return an
    // empty map.
    old.write(QByteArray(4096, 'x'));
    old.close();

    QString error;
    QVERIFY2(ArchiveExport::writeExportOptions(path, templatePath, "ad-hoc", "com.example.demo", "Demo AdHoc", &error),
        qPrintable(error));
    const QVariantMap written = readPlist(path);
    QCOMPARE(written.value("method").toString(), QString("ad-hoc"));
    // The map must equal this single pair, so profiles listed in the template may not survive
    // beside it.
    QCOMPARE(written.value("provisioningProfiles").toMap(), QVariantMap({ { "com.example.demo", "Demo AdHoc" } }));
    // Every other key of the template is written unchanged.
    for (auto it = shipped.cbegin(); it != shipped.cend(); ++it) {
        if (it.key() != "method" && it.key() != "provisioningProfiles") {
            QCOMPARE(written.value(it.key()), it.value());
        }
    }
    // Equal sizes mean that no key was added or lost. This also requires the template to hold both
    // method and provisioningProfiles, as the written file has them.
    QCOMPARE(written.size(), shipped.size());
    // Hidden files are listed too, so a temporary file left by the writing would show.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList { "ZEPHExportOptions.plist" });
}

void TestArchiveExport::optionsFileWithoutProfileName()
{
    const QString templatePath = ZephTest::binaryPath("../share/zeph-uploader/build.plist");
    const QString path = m_dir->filePath("ZEPHExportOptions.plist");
    // Without a profile name the whole provisioningProfiles key has to go, not just its content.
    // The call also shows that the error pointer may be left out.
    QVERIFY(ArchiveExport::writeExportOptions(path, templatePath, "development", "com.example.demo", QString()));
    const QVariantMap written = readPlist(path);
    QCOMPARE(written.value("method").toString(), QString("development"));
    QVERIFY(!written.contains("provisioningProfiles"));
    QCOMPARE(written.value("signingStyle").toString(), QString("automatic"));

    // A template that is no dictionary writes nothing.
    const QString broken = m_dir->filePath("broken.plist");
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Well-formed, but its root is an array where a dictionary is needed.
    file.write("<plist><array/></plist>");
    file.close();
    // Removes the result of the first call, so that the last check speaks about the failed call
    // alone.
    QFile::remove(path);
    QString error;
    QVERIFY(!ArchiveExport::writeExportOptions(path, broken, "development", "com.example.demo", "P", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(path));
}

void TestArchiveExport::versionQueryReadsTheFirstBlock_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("read");
    // Both lines are expected as one text, since the query passes on a block of output and does
    // not split it into lines.
    QTest::newRow("version") << QByteArray("Xcode 8.3\nBuild version 8E162\n")
                             << QStringList { "Xcode 8.3\nBuild version 8E162\n" };
    QTest::newRow("no output") << QByteArray() << QStringList {};
    // A block holding just a line feed is treated like no output: finished still comes, outputRead
    // does not.
    QTest::newRow("lone line feed") << QByteArray("\n") << QStringList {};
}

void TestArchiveExport::versionQueryReadsTheFirstBlock()
{
    QFETCH(QByteArray, output);
    QFETCH(QStringList, read);
    FakeXcodeBuild tool(m_dir->filePath("bin"));
    tool.setVersionOutput(output);
    XcodeBuildVersionQuery query(tool.path());
    QStringList texts;
    // Collecting into a list makes the comparison check the number of signals as well as their
    // text. It is done right after finished, so outputRead has to come before it.
    connect(&query, &XcodeBuildVersionQuery::outputRead, this, [&](const QString& text) { texts << text; });
    QSignalSpy finished(&query, &XcodeBuildVersionQuery::finished);
    query.start();
    QVERIFY(finished.wait(5000));
    QCOMPARE(texts, read);
    QVERIFY(!tool.ran()); // "-version" records nothing

    // A tool that does not exist ends the query without a version.
    XcodeBuildVersionQuery missing(m_dir->filePath("no/xcodebuild"));
    QSignalSpy missingFinished(&missing, &XcodeBuildVersionQuery::finished);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Cannot start .* for its version"));
    missing.start();
    // A failed start may be reported within start() or later; looking at the spy's count works for
    // both, while waiting for a new signal would miss the first case.
    QTRY_COMPARE(missingFinished.size(), 1);
}

void TestArchiveExport::staleOutputIsDeletedBeforeTheToolStarts_data()
{
    QTest::addColumn<bool>("staleIsFolder");
    QTest::addColumn<bool>("produces");
    QTest::newRow("stale file, tool writes nothing") << false << false;
    QTest::newRow("stale folder, tool writes nothing") << true << false;
    QTest::newRow("stale file, tool writes the package") << false << true;
}

void TestArchiveExport::staleOutputIsDeletedBeforeTheToolStarts()
{
    QFETCH(bool, staleIsFolder);
    QFETCH(bool, produces);
    FakeXcodeBuild tool(m_dir->filePath("bin"));
    const QString work = m_dir->filePath("work");
    QVERIFY(QDir().mkpath(work));
    // 0.0 selects the legacy plan, whose output is work/zeph.ipa.
    const ArchiveExport::Plan plan = ArchiveExport::plan(0.0f, m_dir->filePath("A #1.xcarchive"), "A", "P", work);
    if (staleIsFolder) {
        // The folder has content, so removing it must be recursive.
        QVERIFY(QDir().mkpath(plan.expectedOutputPath + "/Payload"));
    } else {
        QFile stale(plan.expectedOutputPath);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("old package");
    }
    // The script reads its output path and the produce marker when it runs, so both have to be set
    // before the job starts.
    tool.setExpectedOutput(plan.expectedOutputPath);
    tool.setProduces(produces);

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Build argument is\\(\"-exportArchive\", .*/A #1.xcarchive\""));
    auto* job = new ArchiveExportJob(tool.path(), plan);
    // The test never deletes the job; the QPointer turns null once the job has deleted itself.
    QPointer<ArchiveExportJob> guard(job);
    QStringList results;
    job->start([&](const QString& path, bool produced) { results << path + (produced ? ":yes" : ":no"); });
    QTRY_COMPARE(results.size(), 1);
    // The script exits with 3 in every row, even after writing the package, so "yes" has to depend
    // on the file at the output path and not on the exit code.
    QCOMPARE(results.first(), plan.expectedOutputPath + (produces ? ":yes" : ":no"));
    // The script notes this before it writes anything, which proves that the old package was gone
    // before the start and not merely replaced.
    QCOMPARE(tool.seenAtStart(), QString("clean"));
    QCOMPARE(tool.arguments(), plan.arguments);
    QTRY_VERIFY(guard.isNull()); // the job goes after its completion
}

void TestArchiveExport::toolThatCannotStartTakesTheFailurePath()
{
    const ArchiveExport::Plan plan
        = ArchiveExport::plan(10.1f, m_dir->filePath("A.xcarchive"), "A", "P", m_dir->path());
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Build argument is"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot start"));
    auto* job = new ArchiveExportJob(m_dir->filePath("missing/xcodebuild"), plan);
    int calls = 0;
    // Starts as true, so the final check passes only if the callback really reported false.
    bool produced = true;
    job->start([&](const QString&, bool result) {
        ++calls;
        produced = result;
    });
    QTRY_COMPARE(calls, 1);
    QVERIFY(!produced);
}

ZEPH_TEST_CORE_MAIN(TestArchiveExport)
#include "tst_archiveexport.moc"
