// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "packages/InspectionFolder.h"
#include "packages/InspectionJob.h"
#include "packages/PackageInspector.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

using Fixtures::App;

// Tests InspectionJob, which inspects a package on a worker and reports through its finished
// signal. Besides the result, the tests watch the "inspect-" folders below work(), because such a
// folder must live exactly as long as a job needs it. A worker can outlive its job or a cancel, so
// the tests call waitForWorkers() before judging what is left on disk.
class TestInspectionJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void deliversTheRecordOnceOnTheOwnersThread_data();
    void deliversTheRecordOnceOnTheOwnersThread();
    void cancelledInspectionIsDroppedWithItsFolder();
    void destroyingTheJobLeavesNothing();
    void cancellingEndsARunningTool();
    void startClearsLeftoversOfEarlierRuns();

private:
    QString work() const { return m_sandbox->filePath("work"); }
    // The pattern has to match the whole name, so ".making-inspect-now" is not counted. Files are
    // not counted either, just folders.
    QStringList inspectFolders() const
    {
        return QDir(work()).entryList({ "inspect-*" }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Writes an IPA with an icon, so its inspection has something to extract, and with an
    // identifier that tells one package's result from another's. Returns an empty path on failure,
    // which the callers can test.
    QString writeIPA(const QString& name, const QString& identifier)
    {
        App app;
        app.info = Fixtures::infoPlist({ { "CFBundleIdentifier", identifier } });
        app.files = { "Icon.png" };
        const QString path = m_sandbox->filePath(name);
        return Fixtures::writeIPA(path, { app }) ? path : QString();
    }

    std::unique_ptr<QTemporaryDir> m_sandbox;
};

// Runs once before all tests and turns off the info messages of this logging category; its
// warnings still show.
void TestInspectionJob::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("zeph.packages.info=false"));
}

void TestInspectionJob::init()
{
    m_sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(work()));
}

// Waits for leftover workers before init() deletes the sandbox they may still be using. A worker
// that hangs fails the test after a minute.
void TestInspectionJob::cleanup()
{
    QVERIFY(InspectionJob::waitForWorkers(60000));
}

void TestInspectionJob::deliversTheRecordOnceOnTheOwnersThread_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("ipa") << "ipa";
    QTest::newRow("not a zip") << "garbage";
    QTest::newRow("missing") << "missing";
}

void TestInspectionJob::deliversTheRecordOnceOnTheOwnersThread()
{
    QFETCH(QString, kind);
    QString path = m_sandbox->filePath("package.ipa");
    if (kind == "ipa") {
        path = writeIPA("package.ipa", "com.example.job");
        QVERIFY(!path.isEmpty());
    } else if (kind == "garbage") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a zip archive at all");
    }
    QTemporaryDir reference;
    // The same inspection done directly, as the measure for the job's result. It gets its own
    // folder, so nothing from it turns up below work().
    const PackageInspection expected = PackageInspector::inspect(path, reference.path());

    auto job = std::make_unique<InspectionJob>();
    QThread* deliveredOn = nullptr;
    connect(job.get(), &InspectionJob::finished, this, [&deliveredOn] { deliveredOn = QThread::currentThread(); });
    QSignalSpy spy(job.get(), &InspectionJob::finished);
    job->start(path, work());
    // Holds even if the worker is already done, since the result is delivered by the event loop,
    // which does not run before the wait below.
    QVERIFY(job->isRunning());
    QVERIFY(spy.wait(60000));
    QVERIFY(!job->isRunning());
    QCOMPARE(deliveredOn, thread());
    QVERIFY(InspectionJob::waitForWorkers(60000));
    // Gives a wrongly repeated signal the chance to arrive before the signals are counted.
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);

    const auto result = spy.first().first().value<PackageInspection>();
    QCOMPARE(result.error, expected.error);
    QVariantMap record = result.appInfo;
    QVariantMap expectedRecord = expected.appInfo;
    if (expected.ok()) {
        // The icon is read into the job's own folder, and stays there while the job keeps the result.
        const QString icon = record.take("iconPath").toString();
        expectedRecord.remove("iconPath");
        QCOMPARE(inspectFolders().size(), 1);
        // The added slash makes sure that the icon lies inside the folder, and not beside it in
        // one whose name merely starts the same way.
        QVERIFY2(icon.startsWith(QDir(work()).filePath(inspectFolders().first()) + '/'), qPrintable(icon));
        QVERIFY(QFile::exists(icon));
    } else {
        // A failed inspection has no icon to keep, so its folder is gone although the job still
        // exists.
        QCOMPARE(inspectFolders(), QStringList());
    }
    QCOMPARE(record, expectedRecord);

    // The result's folder goes with the job.
    job.reset();
    QVERIFY(InspectionJob::waitForWorkers(60000));
    QCOMPARE(inspectFolders(), QStringList());
}

void TestInspectionJob::cancelledInspectionIsDroppedWithItsFolder()
{
    const QString first = writeIPA("first.ipa", "com.example.first");
    const QString second = writeIPA("second.ipa", "com.example.second");
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    InspectionJob job;
    QSignalSpy spy(&job, &InspectionJob::finished);
    job.start(first, work());
    // The first inspection has just been started and may be at any point. Its result must not
    // arrive, and the same job must be ready for another start at once.
    job.cancel();
    QVERIFY(!job.isRunning());
    job.start(second, work());
    QVERIFY(spy.wait(60000));
    QVERIFY(InspectionJob::waitForWorkers(60000));
    QCoreApplication::processEvents();
    // The count is 1 and the identifier is the second one's, so the cancelled result was neither
    // delivered nor mistaken for the new one.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().value<PackageInspection>().appInfo.value("packageName").toString(),
        QStringLiteral("com.example.second"));
    QCOMPARE(inspectFolders().size(), 1); // the second one's, holding its icon

    // A cancel after the worker has stopped, before the result is delivered, drops the result and its folder too.
    job.start(first, work());
    // Waits without running the event loop, so the worker is finished while its result is still
    // undelivered.
    QVERIFY(InspectionJob::waitForWorkers(60000));
    job.cancel();
    QVERIFY(InspectionJob::waitForWorkers(60000));
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    // The folder of the second result is gone as well: the job gave it up when it was used for
    // another inspection.
    QCOMPARE(inspectFolders(), QStringList());
}

void TestInspectionJob::destroyingTheJobLeavesNothing()
{
    const QString path = writeIPA("package.ipa", "com.example.job");
    QVERIFY(!path.isEmpty());
    auto job = std::make_unique<InspectionJob>();
    job->start(path, work());
    // The worker may still be busy here, so the folder has to be removed even though the job that
    // asked for it no longer exists.
    job.reset();
    QVERIFY(InspectionJob::waitForWorkers(60000));
    QCOMPARE(inspectFolders(), QStringList());
}

void TestInspectionJob::cancellingEndsARunningTool()
{
    // An aapt that would take a minute; the pid file tells when it runs.
    const QString resources = m_sandbox->filePath("resources");
    QVERIFY(QDir().mkpath(resources));
    const QString started = m_sandbox->filePath("started");
    QFile tool(resources + "/aapt");
    QVERIFY(tool.open(QIODevice::WriteOnly));
    // The script writes its process id and then turns into sleep through exec, which keeps that
    // id. The file thus names the very process that has to be ended.
    tool.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(started) + "'\nexec sleep 60\n");
    tool.close();
    QVERIFY(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // An unset variable and an empty one are different states; the optional keeps them apart for
    // the restoring below.
    const std::optional<QByteArray> saved
        = qEnvironmentVariableIsSet("ZEPH_RESOURCE_DIR") ? std::optional(qgetenv("ZEPH_RESOURCE_DIR")) : std::nullopt;
    qputenv("ZEPH_RESOURCE_DIR", QFile::encodeName(resources));
    const QString apk = m_sandbox->filePath("slow.apk");
    QVERIFY(Fixtures::writeZip(apk, { Fixtures::file("AndroidManifest.xml", "x") }));

    auto job = std::make_unique<InspectionJob>();
    QSignalSpy spy(job.get(), &InspectionJob::finished);
    job->start(apk, work());
    // Waits for content and not just for the file, because the shell creates the file before echo
    // writes the id into it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(started).size() > 0, 30000);
    job.reset(); // the window closes
    // Well before the tool's minute: it was ended.
    const bool ended = InspectionJob::waitForWorkers(30000);
    if (saved) {
        qputenv("ZEPH_RESOURCE_DIR", *saved);
    } else {
        qunsetenv("ZEPH_RESOURCE_DIR");
    }
    QVERIFY(ended);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(inspectFolders(), QStringList());
    QFile pidFile(started);
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const QByteArray pid = pidFile.readAll().trimmed();
    // Signal 0 delivers nothing and just reports whether the process exists.
    QProcess probe; // kill -0 fails for a process that is gone
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start("kill", { "-0", QString::fromLatin1(pid) });
    QVERIFY(probe.waitForFinished());
    QVERIFY(probe.exitCode() != 0);
}

void TestInspectionJob::startClearsLeftoversOfEarlierRuns()
{
    // Sets the modification time two days back, which is what makes a folder look left over from
    // long ago.
    const auto makeOld = [](const QString& path) {
        return QProcess::execute("touch", { "-d", "2 days ago", path }) == 0;
    };
    // What a crashed run leaves: a folder nobody holds.
    const QString crashed = QDir(work()).filePath("inspect-crashed");
    QVERIFY(QDir().mkpath(crashed + "/Payload/Demo.app"));
    // Done after the subfolders are made, as creating them would renew the folder's time.
    QVERIFY(makeOld(crashed));
    // The same, made a moment ago: no younger folder goes without its lock under that name.
    const QString young = QDir(work()).filePath("inspect-young");
    // Its name already has the final form, so a missing lock is enough for it to go, whatever its
    // age.
    QVERIFY(QDir().mkpath(young));
    // A folder being made, which its maker is about to lock, and one a crash left in the making.
    const QString making = QDir(work()).filePath(".making-inspect-now");
    // Under a ".making-" name a missing lock proves nothing yet, so age decides: this new folder
    // stays, and the one from two days ago goes.
    QVERIFY(QDir().mkpath(making));
    const QString madeLongAgo = QDir(work()).filePath(".making-inspect-old");
    QVERIFY(QDir().mkpath(madeLongAgo));
    QVERIFY(makeOld(madeLongAgo));
    // One a running program holds, however old, and a folder that is not an inspection's.
    const InspectionFolder live = InspectionFolder::make(work());
    QVERIFY(live.isValid());
    QVERIFY(makeOld(live.path()));
    // Its name has another prefix, so it must stay although it is both old and unheld.
    const QString other = QDir(work()).filePath("upload-other");
    QVERIFY(QDir().mkpath(other));
    QVERIFY(makeOld(other));

    const QString path = writeIPA("package.ipa", "com.example.job");
    InspectionJob job;
    QSignalSpy spy(&job, &InspectionJob::finished);
    job.start(path, work());
    QVERIFY(spy.wait(60000));
    QVERIFY(!QFileInfo::exists(crashed));
    QVERIFY(!QFileInfo::exists(young));
    QVERIFY(!QFileInfo::exists(madeLongAgo));
    QVERIFY(QFileInfo::exists(making));
    QVERIFY(QFileInfo::exists(live.path()));
    QVERIFY(QFileInfo::exists(other));
    // Counts the folders with the final name only; the one still in the making is not among them.
    QCOMPARE(inspectFolders().size(), 2); // the live one and the job's
}

ZEPH_TEST_CORE_MAIN(TestInspectionJob)
#include "tst_inspectionjob.moc"
