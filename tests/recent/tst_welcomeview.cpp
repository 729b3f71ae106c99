// SPDX-License-Identifier: GPL-3.0-or-later
#include "../platform/FakeNotificationService.h"
#include "ArchiveFixture.h"
#include "FakeXcodeBuild.h"
#include "account/SRLoginModel.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SLLuncherController.h"
#include "formats/DateFormat.h"
#include "packages/PackageInspector.h"
#include "platform/DefaultsStore.h"
#include "platform/FolderWatcher.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "platform/UserNotificationCenter.h"
#include "recent/ArchiveExport.h"
#include "recent/ArchiveWatch.h"
#include "recent/SLApplicationCellView.h"
#include "recent/SLWelcomeViewController.h"
#include "service/Configuration.h"
#include "testsupport/GuiTestSupport.h"
#include "ui_SLWelcomeViewController.h"
#include "upload/ProgressIndicator.h"
#include "upload/SLDragDropView.h"
#include "upload/SLLodingViewController.h"
#include "upload/SLUploadViewController.h"
#include "upload/SLUploadWindowController.h"
#include "widgets/StatusItem.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {
const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
// Local time, as no time zone is given. Archives are dated as an offset in minutes from here, so a
// larger offset means a newer archive.
const QDateTime kBase = QDateTime(QDate(2018, 3, 1), QTime(10, 15, 2));
} // namespace

class TestWelcomeView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void twelveArchivesGiveTenRowsNewestFirst();
    void dotEntriesAndArchivesWithoutIdentifierAreSkipped();
    void refusedInfoPlistIsListedWithTheReason_data();
    void refusedInfoPlistIsListedWithTheReason();
    void watchHoldsOnlyWhatCanAnnounceAnArchive();
    void newArchiveInANewDayIsAnnouncedAndRescansLookOnlyThere();
    void windowShowsBeforeTheListAndProbesWaitForThePaint();
    void expiredProfilesAreMarked();
    void noArchivesShowTheCentredLabelAndExportNothing();
    void missingFolderThenFirstArchiveIsAnnounced();
    void onlyALaterArchiveIsAnnounced();
    void notificationButtonExportsTheNewestArchive();
    void shellMakesTheWelcomeViewTheDelegate();

    void exportByToolsVersion_data();
    void exportByToolsVersion();
    void exportThatProducesAPackageHandsItToTheUploadView();
    void secondExportReplacesTheWindowTheFirstEndsOn();
    void unusableWorkFolderRunsNothing();
    void missingToolIsNamedWithoutAnUploadWindow_data();
    void missingToolIsNamedWithoutAnUploadWindow();
    void mainWindowFirstSizeFitsTheScreen_data();
    void mainWindowFirstSizeFitsTheScreen();
    void mainWindowFitsItsScreen();
    void doubleClickExportsTheClickedRowOnly();

    void dropOpensTheUploadWindowAndRestoresTheHint_data();
    void dropOpensTheUploadWindowAndRestoresTheHint();
    void statusItemIsDisabledWhileAnUploadWindowIsOpen();
    void uploadButtonOpensThePanelForPackages();
    void logoutClearsTheLoginAndShowsTheLoginView();
    void userLabels();
    void newVersionCheckAtLoad_data();
    void newVersionCheckAtLoad();

private:
    // Writes an archive for one app and returns its path. The minutes set its age as well as its
    // version and build number, which lets a test recognise an archive by the numbers shown for
    // it.
    QString archive(const QString& day, const QString& name, int minutes, const QString& identifier = {});
    std::unique_ptr<SLWelcomeViewController> makeView();
    /** Tells the view that the archive folder changed, as the watch does, and waits for the new list. */
    static void changedAndListed(SLWelcomeViewController* view);
    void logIn();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeXcodeBuild> m_tool;
    // The path of the archive folder, which init() does not create; a test that needs it to exist
    // but be empty makes it itself.
    QString m_archives;
};

// Nobody is logged in here. Tests that start the shell, or that look at the user's name, call
// logIn() themselves.
void TestWelcomeView::init()
{
    ZephTest::resetDefaults();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_archives = m_dir->filePath("Library/Developer/Xcode/Archives");
    m_tool = std::make_unique<FakeXcodeBuild>(m_dir->filePath("tool"));
    qputenv("ZEPH_ARCHIVE_FOLDER", m_archives.toUtf8());
    qputenv("ZEPH_XCODEBUILD", m_tool->path().toUtf8());
    // Has to follow the two variables above, and a test that changes one of them later has to
    // reload again before it makes its view.
    Configuration::reload();
}

void TestWelcomeView::cleanup()
{
    // The notification centre outlives the tests, while the view a test made its delegate is
    // destroyed when that test returns. Taking it off here keeps the pointer from being used in
    // the next test.
    UserNotificationCenter::defaultUserNotificationCenter()->setDelegate(nullptr);
    qunsetenv("ZEPH_ARCHIVE_FOLDER");
    qunsetenv("ZEPH_XCODEBUILD");
    Configuration::reload();
}

QString TestWelcomeView::archive(const QString& day, const QString& name, int minutes, const QString& identifier)
{
    // The app is the first word of the archive's name: "My App #2 2018-03-01 10.15.02" gives "My",
    // and with it the identifier com.example.my and the profile "My Profile".
    const QString app = name.section(' ', 0, 0);
    // Leaving the argument out gives a null string, which asks for the derived identifier. An
    // empty string is not null, so passing "" really writes an empty identifier.
    const QString id = identifier.isNull() ? "com.example." + app.toLower() : identifier;
    // With 40 minutes the version is 1.40, the build is 140 and the archive is dated 40 minutes
    // after kBase. The profile names a device; exportByToolsVersion() expects an ad-hoc export for
    // it.
    return ArchiveFixture::make(m_archives, day, name + ".xcarchive", app,
        ArchiveFixture::info(id, app, "1." + QString::number(minutes), QString::number(100 + minutes)),
        kBase.addSecs(minutes * 60),
        ArchiveFixture::profile(app + " Profile", { { "ProvisionedDevices", QVariantList { "d1" } } }));
}

std::unique_ptr<SLWelcomeViewController> TestWelcomeView::makeView()
{
    auto view = std::make_unique<SLWelcomeViewController>();
    view->resize(760, 480);
    view->show();
    // The list fills when the scan, off the view's thread, is done.
    [&] { QTRY_VERIFY(view->hasScanned()); }();
    // The waiting macro ends with a plain return when it times out, which a function with a result
    // could not contain. Inside the lambda it leaves only the lambda, so the view is returned even
    // then and the test is already marked as failed.
    return view;
}

void TestWelcomeView::changedAndListed(SLWelcomeViewController* view)
{
    // Set up before the notification is posted, so that the refresh it leads to is recorded. A
    // time-out below returns from this helper only, and the calling test goes on as failed.
    QSignalSpy listed(view, &SLWelcomeViewController::recentBuildsRefreshed);
    NotificationCenter::defaultCenter()->post(NotificationNames::NewArchive);
    QVERIFY(listed.wait(5000));
}

void TestWelcomeView::logIn()
{
    SRLoginModel::setLoginWithUId(kUid, QStringLiteral("0123456789abcdef0123456789abcdef"),
        { { "userName", "张三" }, { "userEmail", "zhang@example.org" } });
}

void TestWelcomeView::twelveArchivesGiveTenRowsNewestFirst()
{
    // Listed over two day folders, in no particular order.
    for (int i = 0; i < 12; ++i) {
        // Since 7 and 12 have no common factor, (i * 7) % 12 gives each minute from 0 to 11
        // exactly once: 0, 7, 2, 9 and so on. The newest is App05 (35 % 12 = 11), which lies in
        // the earlier day folder, so sorting by folder or by name would fail.
        archive(i % 2 ? "2018-03-01" : "2018-03-02",
            QStringLiteral("App%1 2018-03-01 10.15.02").arg(i, 2, 10, QChar('0')), (i * 7) % 12);
    }
    auto view = makeView();
    // Both lists keep all twelve archives; the limit of ten applies to the table alone.
    QCOMPARE(view->recentlyBuild().size(), 12);
    QCOMPARE(view->sortedRecentlyBuild().size(), 12);
    QTableWidget* table = view->ui()->recentlyBuildTable;
    QCOMPARE(view->numberOfRowsInTableView(), 10);
    QCOMPARE(table->rowCount(), 10);
    QDateTime previous;
    for (int row = 0; row < 10; ++row) {
        auto* cell = qobject_cast<SLApplicationCellView*>(table->cellWidget(row, 0));
        QVERIFY(cell);
        const ArchiveModelPtr& build = view->sortedRecentlyBuild().at(row);
        // Row 0 is the archive at 11 minutes and row 9 the one at 2 minutes, so the archives at 1
        // and 0 minutes are the two left out.
        QCOMPARE(build->lastModifiedDate(), kBase.addSecs((11 - row) * 60));
        // For the first row this comes to "App05 1.11 (111)".
        QCOMPARE(cell->textField()->text(),
            QStringLiteral("%1 %2 (%3)").arg(build->appName(), build->version(), build->build()));
        QCOMPARE(cell->identifierTextField()->text(), build->identifier());
        // Formatted with the same localized pattern that the expected text uses, so the check
        // holds in any interface language.
        QCOMPARE(cell->createdDateTextField()->text(), DateFormat::format(build->lastModifiedDate(), L("TimeFormat")));
        QVERIFY(!cell->imageView()->pixmap().isNull()); // the default icon: the archives have none
    }
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 0);
    QVERIFY(!view->nobuildTextField()->isVisible());
    // Present at start: remembered, not announced.
    QCOMPARE(view->newestArchive(), view->sortedRecentlyBuild().first());
    QVERIFY(view->monitorStarted());
    QVERIFY(!view->archiveChanged());
}

void TestWelcomeView::expiredProfilesAreMarked()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A map runs through its keys in sorted order, so Expired is written first and Valid last.
    // With the growing minutes Valid becomes the newest, which is why the loop over the rows asks
    // the model for the app's name instead of counting on a fixed row.
    const QMap<QString, QByteArray> profiles {
        { "Expired", ArchiveFixture::profile("Old", { { "ExpirationDate", now.addDays(-2) } }) },
        { "Valid", ArchiveFixture::profile("New", { { "ExpirationDate", now.addDays(200) } }) },
        { "Soon", ArchiveFixture::profile("Soon", { { "ExpirationDate", now.addDays(2) } }) },
        { "Unsigned", QByteArray() },
    };
    int minutes = 0;
    for (auto it = profiles.cbegin(); it != profiles.cend(); ++it) {
        ArchiveFixture::make(m_archives, "2018-03-01", it.key() + ".xcarchive", it.key(),
            ArchiveFixture::info("com.example." + it.key().toLower(), it.key(), "1.0", "1"),
            kBase.addSecs(++minutes * 60), it.value());
    }
    auto view = makeView();
    QTableWidget* table = view->ui()->recentlyBuildTable;
    QCOMPARE(table->rowCount(), 4);
    for (int row = 0; row < table->rowCount(); ++row) {
        auto* cell = qobject_cast<SLApplicationCellView*>(table->cellWidget(row, 0));
        QVERIFY(cell);
        const QString app = view->sortedRecentlyBuild().at(row)->appName();
        // Only a date in the past sets the mark: a profile with two days left shows none, and
        // neither does an app without a profile. The label's text is there in each cell; its
        // visibility alone makes the difference.
        QCOMPARE(cell->provisioningExpiredTextField()->isVisible(), app == "Expired");
        QCOMPARE(cell->provisioningExpiredTextField()->text(), L("ProvisioningExpiredMark"));
    }
}

void TestWelcomeView::dotEntriesAndArchivesWithoutIdentifierAreSkipped()
{
    const QString good = archive("2018-03-01", "Good", 1);
    archive(".hidden", "InHiddenDay", 2);
    archive("2018-03-01", ".Dotted", 3);
    // The identifier is written but empty here, and a lone line break in the next archive; both
    // count as having none.
    archive("2018-03-01", "Empty", 4, "");
    archive("2018-03-01", "Feed", 5, "\n");
    ArchiveFixture::make(m_archives, "2018-03-01", "NoPlist.xcarchive", "NoPlist", {}, kBase);
    // mkpath() makes README a folder too, so this archive has something in Applications, but no
    // app.
    QVERIFY(QDir().mkpath(m_archives + "/2018-03-01/NoApp.xcarchive/Products/Applications/README"));
    QFile loose(m_archives + "/loose-file");
    QVERIFY(loose.open(QIODevice::WriteOnly));
    loose.close();

    auto view = makeView();
    // One entry is left of the whole set, and comparing its path shows that it is the right one.
    QCOMPARE(view->sortedRecentlyBuild().size(), 1);
    QCOMPARE(view->sortedRecentlyBuild().first()->archivePath(), good);
}

void TestWelcomeView::refusedInfoPlistIsListedWithTheReason_data()
{
    QTest::addColumn<QByteArray>("plist");
    QTest::addColumn<QString>("reason");
    // Info.plists that once crashed every scan, then left the archive out without a word.
    QTest::newRow("DOCTYPE hiding deep nesting") << "<?xml version=\"1.0\"?><!DOCTYPE x [ \"]>\" <!-- ]><plist>"
            + QByteArray("<array>").repeated(200000) + "</plist><!-- -->"
                                                 << "not a property list";
    // The identifier stands before the nesting and could be read, but 300 levels exceed the limit
    // of 256 and the whole property list is refused. The test expects a null identifier for this
    // row as well.
    QTest::newRow("too deep beside the identifier")
        << "<plist><dict><key>CFBundleIdentifier</key><string>com.example.deep</string><key>x</key>"
            + QByteArray("<array>").repeated(300) + QByteArray("</array>").repeated(300) + "</dict></plist>"
        << "nesting deeper than 256";
    // One element more than the limit of 1000000, all at the same level, so that the number of
    // nodes is what stops it and not the depth.
    QTest::newRow("node flood") << "<plist><array>" + QByteArray("<true/>").repeated(1000001) + "</array></plist>"
                                << "more than 1000000 nodes";
    QTest::newRow("no property list") << QByteArray("\x89PNG not a plist") << "not a property list";
}

void TestWelcomeView::refusedInfoPlistIsListedWithTheReason()
{
    QFETCH(QByteArray, plist);
    QFETCH(QString, reason);
    archive("2018-03-01", "Good", 1);
    // Dated 60 minutes after kBase against one minute for Good, so the refused archive has to come
    // first in the list.
    const QString refused = ArchiveFixture::make(
        m_archives, "2018-03-01", "Hostile 2018-03-01 10.15.02.xcarchive", "Hostile", {}, kBase.addSecs(60 * 60));
    QFile file(refused + "/Products/Applications/Hostile.app/Info.plist");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(plist);
    file.close();
    // Dated again because the property list has been written into the archive since, and its place
    // at the top depends on this time.
    ArchiveFixture::setModified(refused, kBase.addSecs(60 * 60));

    // Listed (the newest) with its name and the reason, not with empty fields.
    auto view = makeView();
    QCOMPARE(view->sortedRecentlyBuild().size(), 2);
    const ArchiveModelPtr model = view->sortedRecentlyBuild().first();
    QCOMPARE(model->archivePath(), refused);
    QVERIFY(model->identifier().isNull());
    QVERIFY2(model->infoPlistRefusal().startsWith("Info.plist: "), qPrintable(model->infoPlistRefusal()));
    QVERIFY2(model->infoPlistRefusal().contains(reason), qPrintable(model->infoPlistRefusal()));
    auto* cell = qobject_cast<SLApplicationCellView*>(view->ui()->recentlyBuildTable->cellWidget(0, 0));
    QVERIFY(cell);
    QCOMPARE(cell->textField()->text(), QString("Hostile 2018-03-01 10.15.02.xcarchive"));
    // The line that otherwise shows the identifier carries the reason instead.
    QCOMPARE(cell->identifierTextField()->text(), L("ArchiveRefused").arg(model->infoPlistRefusal()));

    // Its export says why, and runs nothing.
    ZephTest::AlertRecorder alerts;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Export failed: "));
    // The refusal is known from the scan, so the alert is expected by the time this call returns.
    // The count below is compared without waiting.
    view->parseArchiveModel(model);
    QCOMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().informativeText, cell->identifierTextField()->text());
    QVERIFY(!view->uploadWindow());
    QVERIFY(!m_tool->ran());

    // The inspection refuses it too.
    const PackageInspection inspected = PackageInspector::inspect(refused, m_dir->path());
    QVERIFY(!inspected.ok());
    QVERIFY2(inspected.error.contains(model->infoPlistRefusal()), qPrintable(inspected.error));
}

void TestWelcomeView::watchHoldsOnlyWhatCanAnnounceAnArchive()
{
    // Folders inside the archives (their apps, symbols, products) are many and announce nothing.
    QStringList expected { QFileInfo(m_archives).absolutePath(), m_archives };
    for (int i = 0; i < 60; ++i) {
        // Integer division puts twenty archives into each day: 0 to 19 go to 2018-03-01, 20 to 39
        // to 2018-03-02 and 40 to 59 to 2018-03-03.
        const QString day = QStringLiteral("2018-03-%1").arg(1 + i / 20, 2, 10, QChar('0'));
        const QString path = archive(day, QStringLiteral("App%1 2018-03-01 10.15.02").arg(i), i);
        QVERIFY(QDir().mkpath(path + "/dSYMs/App.app.dSYM/Contents/Resources"));
        expected << m_archives + "/" + day << path;
    }
    // Still being written: watched down to where its app's Info.plist will be.
    const QString writing = m_archives + "/2018-03-03/Late 2018-03-03 11.00.00.xcarchive";
    QVERIFY(QDir().mkpath(writing + "/Products/Applications/Late.app"));
    expected << writing << writing + "/Products" << writing + "/Products/Applications"
             << writing + "/Products/Applications/Late.app";
    // Each day was added once for each of its twenty archives. What is left is 2 + 3 + 60 folders,
    // and four more for the archive still being written, 69 in all. Both lists are sorted, as the
    // order of the watched folders is of no concern.
    expected.removeDuplicates();
    expected.sort();

    auto view = makeView();
    // The unfinished archive is watched but not yet listed, since it has no Info.plist.
    QCOMPARE(view->sortedRecentlyBuild().size(), 60);
    QStringList watched = view->archiveWatch()->watcher()->watchedFolders();
    watched.sort();
    QCOMPARE(watched, expected);

    // Once its Info.plist is written, it is listed and its inner folders are no longer watched.
    QSignalSpy listed(view.get(), &SLWelcomeViewController::recentBuildsRefreshed);
    // No notification is posted by hand here. Writing the file into the innermost watched folder
    // is the change that has to set off the rescan.
    PropertyList::writeXmlFile(writing + "/Products/Applications/Late.app/Info.plist",
        ArchiveFixture::info("com.example.late", "Late", "2", "2"));
    QVERIFY(listed.wait(10000));
    // Waits once more, as the first refresh need not be the one that already contains the finished
    // archive.
    QTRY_COMPARE(view->sortedRecentlyBuild().size(), 61);
    watched = view->archiveWatch()->watcher()->watchedFolders();
    QVERIFY(watched.contains(writing));
    // The archive's own folder stays watched, while the folders below it were needed only until
    // the Info.plist appeared.
    QVERIFY(!watched.contains(writing + "/Products"));
}

void TestWelcomeView::newArchiveInANewDayIsAnnouncedAndRescansLookOnlyThere()
{
    FakeNotificationService service;
    QVERIFY(service.start());
    const QString old = archive("2018-03-01", "Old", 10);
    archive("2018-03-01", "Older", 5);
    auto view = makeView();
    QCOMPARE(view->newestArchive()->archivePath(), old);

    // A change the watch cannot see (its date put back): only a scan of everything would read it.
    const QString oldPlist = old + "/Products/Applications/Old.app/Info.plist";
    // Inside a finished archive no folder is watched, so the rewritten file goes unnoticed and the
    // list keeps the identifier it read at the start.
    PropertyList::writeXmlFile(oldPlist, ArchiveFixture::info("com.example.renamed", "Renamed", "1", "1"));
    ArchiveFixture::setModified(QFileInfo(oldPlist).absolutePath(), kBase);
    // Back to the ten minutes that archive() had given it, which keeps it between the archive at 5
    // minutes and the coming one at 40, at index 1 of the list.
    ArchiveFixture::setModified(old, kBase.addSecs(10 * 60));

    // The real watch: a new date folder with an archive in it.
    QSignalSpy notified(&service, &FakeNotificationService::notified);
    archive("2018-03-02", "Newer 2018-03-02 09.00.00", 40);
    QVERIFY(notified.wait(10000));
    QCOMPARE(service.shown().last().summary, QString("Newer 1.40 (140)"));
    QCOMPARE(view->sortedRecentlyBuild().size(), 3);
    // The rescan looked where the change was: the archive of the other day was not read again.
    QCOMPARE(view->sortedRecentlyBuild().at(1)->identifier(), QString("com.example.old"));

    QSignalSpy listed(view.get(), &SLWelcomeViewController::recentBuildsRefreshed);
    // Called directly, this reads all archives again and not just the changed folder, so the
    // identifier written behind the watch's back appears now.
    view->getRecentlyBuilds();
    QVERIFY(listed.wait(5000));
    QCOMPARE(view->sortedRecentlyBuild().at(1)->identifier(), QString("com.example.renamed"));
}

void TestWelcomeView::windowShowsBeforeTheListAndProbesWaitForThePaint()
{
    m_tool->setVersionOutput("Xcode 9.2\n");
    archive("2018-03-01", "First", 1);
    logIn();
    AppDelegate shell;
    // The checks that follow describe the state when this call returns. They have to stay ahead of
    // the first waiting macro, because the event loop it runs lets the scan and the version query
    // go on.
    shell.applicationDidFinishLaunching();
    SLWelcomeViewController* view = shell.welcomeController();
    QVERIFY(view);
    // The window is asked to show with the view in it; the list, the tools' version, the
    // launch report and the settings' sync all come afterwards.
    QVERIFY(shell.window()->isVisible());
    QVERIFY(!view->hasScanned());
    QVERIFY(!view->deferredWorkStarted());
    QVERIFY(!shell.launchFinished());
    QVERIFY(!m_tool->versionAsked());
    QTRY_VERIFY(shell.launchFinished());
    QTRY_VERIFY(view->deferredWorkStarted());
    // The literal is a float because the view's version is one; comparing it with the double 9.2
    // would not compile in the macro.
    QTRY_COMPARE(view->xcodeVersion(), 9.2f);
    QVERIFY(m_tool->versionAsked());
    QTRY_COMPARE(view->sortedRecentlyBuild().size(), 1);
    QCOMPARE(view->ui()->recentlyBuildTable->rowCount(), 1);
}

void TestWelcomeView::noArchivesShowTheCentredLabelAndExportNothing()
{
    // The folder exists but is empty here; missingFolderThenFirstArchiveIsAnnounced() covers the
    // case where it does not exist.
    QVERIFY(QDir().mkpath(m_archives));
    auto view = makeView();
    QTableWidget* table = view->ui()->recentlyBuildTable;
    QCOMPARE(table->rowCount(), 0);
    QLabel* label = view->nobuildTextField();
    QVERIFY(label->isVisible());
    // The label is a child of the view and not of the table's container. Its position is therefore
    // in the view's coordinates, and the container's origin has to be mapped before the two can be
    // compared.
    QCOMPARE(label->parentWidget(), view.get());
    // Until the layout has given the container its height, centring would lead to a negative
    // offset.
    QTRY_VERIFY(view->ui()->tableContainer->height() > label->height());
    // Placed again on every resize while shown; centred on the table's scroll view.
    view->resize(800, 520);
    QWidget* container = view->ui()->tableContainer;
    const QPoint origin = container->mapTo(view.get(), QPoint(0, 0));
    // For a container of 600 by 300 and a label of 100 by 20 the offset would be (250, 140) from
    // the container's corner. The comparison waits, since the new layout may arrive after resize()
    // has returned.
    QTRY_COMPARE(label->pos(),
        origin + QPoint((container->width() - label->width()) / 2, (container->height() - label->height()) / 2));
    QVERIFY(!view->newestArchive());

    // Mouse events of a table go to its viewport, so the click is sent there. With no rows neither
    // the double click nor the open action has an archive to work on.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    view->openArchive();
    QVERIFY(!view->uploadWindow());
    QVERIFY(!m_tool->ran());
}

void TestWelcomeView::missingFolderThenFirstArchiveIsAnnounced()
{
    FakeNotificationService service;
    QVERIFY(service.start());
    QVERIFY(!QFileInfo::exists(m_archives));
    auto view = makeView();
    QVERIFY(view->sortedRecentlyBuild().isEmpty());
    // Nothing is remembered at the start, so the first archive to appear counts as newer.
    QVERIFY(!view->newestArchive());

    // The real watch: the folder and a first archive appear.
    const QString first = archive("2018-03-05", "First 2018-03-05 09.00.00", 30);
    QSignalSpy notified(&service, &FakeNotificationService::notified);
    QVERIFY(notified.wait(10000));
    QVERIFY(view->archiveChanged());
    QCOMPARE(view->newestArchive()->archivePath(), first);
    QCOMPARE(service.shown().size(), 1);
    QCOMPARE(service.shown().first().summary, QString("First 1.30 (130)"));
    QCOMPARE(service.shown().first().body, QString("com.example.first"));
    // The list alternates between an action's key and its label. "default" stands for a click on
    // the notification's body and "upload" for its button;
    // notificationButtonExportsTheNewestArchive() sends back these same keys.
    QCOMPARE(service.shown().first().actions, QStringList({ "default", "", "upload", L("Upload") }));
    QCOMPARE(view->ui()->recentlyBuildTable->rowCount(), 1);
    QVERIFY(!view->nobuildTextField()->isVisible());
}

void TestWelcomeView::onlyALaterArchiveIsAnnounced()
{
    FakeNotificationService service;
    QVERIFY(service.start());
    archive("2018-03-01", "Old", 10);
    const QString middle = archive("2018-03-01", "Middle", 20);
    auto view = makeView();
    QCOMPARE(view->newestArchive()->archivePath(), middle);
    QSignalSpy notified(&service, &FakeNotificationService::notified);
    const auto changed = [&view] { changedAndListed(view.get()); };

    // A change that brings no later archive announces nothing.
    archive("2018-03-01", "Older", 5);
    changed();
    // The archive at 5 minutes joins the list behind those at 20 and 10, so the remembered newest
    // does not change.
    QCOMPARE(view->sortedRecentlyBuild().size(), 3);
    // A later one is announced.
    const QString newer = archive("2018-03-02", "Newer", 40);
    changed();
    // The helper returns when the list is refreshed; the notification reaches the service
    // separately and needs its own wait.
    QVERIFY(notified.wait(5000));
    QCOMPARE(service.shown().last().summary, QString("Newer 1.40 (140)"));
    // Deleting it re-sorts and announces nothing; the remembered newest follows the list.
    QVERIFY(QDir(newer).removeRecursively());
    changed();
    QCOMPARE(view->sortedRecentlyBuild().first()->archivePath(), middle);
    QCOMPARE(view->newestArchive()->archivePath(), middle);
    // An archive whose date moves past the newest is announced again.
    ArchiveFixture::setModified(middle, kBase.addSecs(90 * 60));
    // Moving Middle from 20 to 90 minutes puts it past the remembered newest, which is Middle
    // itself at its old date. The comparison has to be by date, as the path is the same.
    changed();
    QVERIFY(notified.wait(5000));
    // Two notifications in total, for Newer and for the moved Middle, which also confirms that the
    // older archive and the deletion announced nothing.
    QCOMPARE(service.shown().size(), 2);
    QCOMPARE(service.shown().last().summary, QString("Middle 1.20 (120)"));
}

void TestWelcomeView::notificationButtonExportsTheNewestArchive()
{
    FakeNotificationService service;
    QVERIFY(service.start());
    archive("2018-03-01", "Base", 1);
    auto view = makeView();
    // The shell would normally do this. Here the view stands alone, so the test makes it the
    // delegate; cleanup() takes it off again.
    UserNotificationCenter::defaultUserNotificationCenter()->setDelegate(view.get());
    ZephTest::AlertRecorder alerts;

    archive("2018-03-01", "Announced", 10);
    NotificationCenter::defaultCenter()->post(NotificationNames::NewArchive);
    QSignalSpy delivered(
        UserNotificationCenter::defaultUserNotificationCenter(), &UserNotificationCenter::notificationDelivered);
    QVERIFY(delivered.wait(5000));
    // The id belongs to the first notification, the one for Announced. The click below answers
    // this older notification although a second one has been delivered since.
    const uint id = delivered.first().first().toUInt();
    // A later archive arrives before the click: that one is exported.
    const QString latest = archive("2018-03-01", "Latest", 20);
    NotificationCenter::defaultCenter()->post(NotificationNames::NewArchive);
    QVERIFY(delivered.wait(5000));

    // A click on the body does nothing.
    service.sendActionInvoked(id, "default");
    // The button exports; the signals arrive in order, so the body click was handled first.
    service.sendActionInvoked(id, "upload");
    QTRY_VERIFY(m_tool->ran());
    // The fake tool was given no version, so the older form of the command is used, in which the
    // archive's path is the argument at index 4, after -exportArchive, -exportFormat, ipa and
    // -archivePath.
    QCOMPARE(m_tool->arguments().value(4), latest);
    // Exactly one export, which ends on the failure sheet: the fake tool writes no package.
    QTRY_VERIFY(view->findChildren<ArchiveExportJob*>().isEmpty());
    // A click on the body that had started an export as well would have left a second alert here.
    QCOMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().messageText, L("ParseFailedMessage"));
}

void TestWelcomeView::shellMakesTheWelcomeViewTheDelegate()
{
    logIn();
    AppDelegate shell;
    shell.applicationDidFinishLaunching();
    UserNotificationCenter* center = UserNotificationCenter::defaultUserNotificationCenter();
    QVERIFY(shell.welcomeController());
    // The view is converted to the delegate's type first, so that both sides of the comparison are
    // pointers of the same type and to the same base.
    QCOMPARE(center->delegate(), static_cast<UserNotificationCenterDelegate*>(shell.welcomeController()));

    // After a logout and a login in the same run, the new welcome view answers.
    shell.logout();
    QVERIFY(!center->delegate() || !shell.welcomeController());
    logIn();
    // The login alone does not bring a view back in this test; it is opened here, and opening it
    // has to make it the delegate again.
    SLWelcomeViewController* again = SLLuncherController::openWelcomeController();
    QVERIFY(again);
    QCOMPARE(center->delegate(), static_cast<UserNotificationCenterDelegate*>(again));
}

void TestWelcomeView::exportByToolsVersion_data()
{
    QTest::addColumn<QByteArray>("versionOutput");
    QTest::addColumn<float>("version");
    QTest::addColumn<bool>("modern");
    QTest::newRow("Xcode 8.3") << QByteArray("Xcode 8.3\nBuild version 8E162\n") << 8.3f << true;
    // Only the first two parts of the version count, so 8.2.1 becomes 8.2 and stays below 8.3,
    // where the newer form of the command begins. The next row would go wrong if versions were
    // compared as text, where "10.1" sorts before "8.3".
    QTest::newRow("Xcode 8.2.1") << QByteArray("Xcode 8.2.1\nBuild version 8C1002\n") << 8.2f << false;
    QTest::newRow("Xcode 10.1") << QByteArray("Xcode 10.1\nBuild version 10B61\n") << 10.1f << true;
    // Without a version the value is 0, which selects the older form.
    QTest::newRow("no output") << QByteArray() << 0.0f << false;
}

void TestWelcomeView::exportByToolsVersion()
{
    QFETCH(QByteArray, versionOutput);
    QFETCH(float, version);
    QFETCH(bool, modern);
    m_tool->setVersionOutput(versionOutput);
    const QString path = archive("2018-03-01", "My App #2 2018-03-01 10.15.02", 1);
    auto view = makeView();
    // The version is asked for in the background and decides the form of the command, so it has to
    // be known before the export starts.
    QTRY_COMPARE(view->xcodeVersion(), version);

    const QString work = Configuration::instance().ensureWorkFolder();
    // The newer form exports into a folder, where the package is named after the app; the older
    // form is told the full name of the file.
    const QString expected = work + (modern ? "/My.ipa" : "/zeph.ipa");
    // A package left from before could be taken for the result of this run. The file is put where
    // the new one is expected, and the fake tool's record of what it saw at its start must later
    // read "clean".
    QFile stale(expected);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("left by an earlier export");
    stale.close();
    m_tool->setExpectedOutput(expected);

    ZephTest::AlertRecorder alerts;
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Build argument is\\(\"-exportArchive\""));
    QTest::ignoreMessage(QtInfoMsg, "Parse finished");
    view->parseArchiveModel(view->sortedRecentlyBuild().first());
    // Guarded pointers, because the window and its controller may be deleted when the failed
    // export closes the window.
    QPointer<SLUploadWindowController> window = view->uploadWindow();
    QPointer<SLUploadViewController> upload = view->uploadController();
    QVERIFY(window && window->isVisible());
    QCOMPARE(upload->beginView(), QString("1"));
    QVERIFY(upload->loadingViewController()->loadingIndicator()->isAnimating());

    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(m_tool->seenAtStart(), QString("clean"));
    const QStringList arguments = m_tool->arguments();
    if (modern) {
        const QString options = work + "/ZEPHExportOptions.plist";
        // The newer form names no profile on the command line. It goes into the options file
        // instead, as a map from the app's identifier to the profile's name, which is read back
        // below.
        QCOMPARE(arguments,
            QStringList({ "-exportArchive", "-allowProvisioningUpdates", "-archivePath", path, "-exportPath",
                work + "/", "-exportOptionsPlist", options }));
        const QVariantMap written = PropertyList::readDictionaryFile(options);
        QCOMPARE(written.value("method").toString(), QString("ad-hoc"));
        QCOMPARE(written.value("provisioningProfiles").toMap(), QVariantMap({ { "com.example.my", "My Profile" } }));
    } else {
        QCOMPARE(arguments,
            QStringList({ "-exportArchive", "-exportFormat", "ipa", "-archivePath", path, "-exportPath",
                work + "/zeph.ipa", "-exportProvisioningProfile", "My Profile" }));
    }
    // The tool wrote nothing: the upload window closes, and the sheet over the view says what happened.
    const AlertRequest& alert = alerts.alerts().first();
    QCOMPARE(alert.messageText, L("ParseFailedMessage"));
    QCOMPARE(alert.informativeText, L("ExportToolFailed").arg(3).arg(QFileInfo(expected).fileName()));
    QVERIFY2(alert.detailedText.contains("No signing certificate found"), qPrintable(alert.detailedText));
    QVERIFY(alert.sheet);
    // The alert must hang on the view and not on the upload window, which is closing and would
    // take the sheet with it.
    QCOMPARE(alert.window.data(), static_cast<QWidget*>(view.get()));
    QTRY_VERIFY(window.isNull() || !window->isVisible());
    // Closing may already have deleted the controller; its loading view is looked at only if it is
    // still there.
    if (upload) {
        QCOMPARE(upload->loadingViewController()->loadingText()->text(), L("ParseFailed"));
        QVERIFY(!upload->loadingViewController()->loadingIndicator()->isAnimating());
    }
}

void TestWelcomeView::exportThatProducesAPackageHandsItToTheUploadView()
{
    m_tool->setVersionOutput("Xcode 9.2\n");
    archive("2018-03-01", "Ship 2018-03-01 10.15.02", 1);
    auto view = makeView();
    QTRY_COMPARE(view->xcodeVersion(), 9.2f);
    // A version of 9.2 uses the newer form, so the package carries the app's name, the first word
    // of the archive's name.
    const QString expected = Configuration::instance().ensureWorkFolder() + "/Ship.ipa";
    m_tool->setExpectedOutput(expected);
    // The fake tool now leaves a file at the expected path, so the export itself succeeds and the
    // flow goes on to the inspection, unlike in exportByToolsVersion().
    m_tool->setProduces(true);
    ZephTest::AlertRecorder alerts;
    view->parseArchiveModel(view->sortedRecentlyBuild().first());
    QPointer<SLUploadViewController> upload = view->uploadController();
    QVERIFY(upload);
    QVERIFY(view->uploadWindow()->isVisible());
    // What the fake tool writes is no package: the upload view's inspection says so about
    // that file, and its window closes.
    QTRY_VERIFY_WITH_TIMEOUT(!alerts.alerts().isEmpty(), 20000);
    QCOMPARE(alerts.alerts().first().messageText, L("PackageUnreadable"));
    QCOMPARE(alerts.alerts().first().informativeText, QFileInfo(expected).fileName());
    QTRY_VERIFY(!view->uploadWindow() || !view->uploadWindow()->isVisible());
    // A failure of the export would be reported with another message, so its absence shows that
    // the alert came from the step after it.
    for (const AlertRequest& alert : alerts.alerts()) {
        QVERIFY(alert.messageText != L("ParseFailedMessage"));
    }
}

void TestWelcomeView::secondExportReplacesTheWindowTheFirstEndsOn()
{
    archive("2018-03-01", "One", 1);
    archive("2018-03-01", "Two", 2);
    auto view = makeView();
    ZephTest::AlertRecorder alerts;
    // Holds the fake tool back so that the first run is still going when the second export starts;
    // otherwise the first could end on its own window before it is replaced.
    m_tool->hold();
    // Index 1 is One, the older of the two, and index 0 is Two.
    view->parseArchiveModel(view->sortedRecentlyBuild().at(1));
    QPointer<SLUploadWindowController> first = view->uploadWindow();
    view->parseArchiveModel(view->sortedRecentlyBuild().at(0));
    QPointer<SLUploadWindowController> second = view->uploadWindow();
    // uploadWindow() names just the latest window, so the earlier one has to be remembered here to
    // be checked later.
    QVERIFY(first != second);
    m_tool->release();

    // Both runs end; the one that ends first closes the replacing window through its sheet, and
    // the other then finds that window, or nothing, but never the first window.
    QTRY_VERIFY(view->findChildren<ArchiveExportJob*>().isEmpty());
    QVERIFY(!alerts.alerts().isEmpty());
    // (A sheet on the first window would still name it: that window is alive.)
    for (const AlertRequest& alert : alerts.alerts()) {
        QVERIFY(alert.sheet);
        QVERIFY(alert.window.data() != static_cast<QWidget*>(first.data()));
    }
    QTRY_VERIFY(second.isNull() || !second->isVisible());
    // The replaced window is neither closed nor updated: it is still visible and its loading
    // indicator still turns.
    QVERIFY(first && first->isVisible());
    QVERIFY(qobject_cast<SLUploadViewController*>(first->contentView())
                ->loadingViewController()
                ->loadingIndicator()
                ->isAnimating());
}

void TestWelcomeView::unusableWorkFolderRunsNothing()
{
    m_tool->setVersionOutput("Xcode 10.1\n");
    archive("2018-03-01", "Lost", 1);
    // A work folder that is a link is refused, so there is nowhere to export to.
    const QString target = m_dir->filePath("elsewhere");
    QVERIFY(QDir().mkpath(target));
    const QString link = m_dir->filePath("work-link");
    QVERIFY(QFile::link(target, link));
    // cleanup() does not touch this variable, so its value is saved here and put back at the end
    // of the test.
    const QByteArray savedWork = qgetenv("ZEPH_WORK_FOLDER");
    qputenv("ZEPH_WORK_FOLDER", link.toUtf8());
    Configuration::reload();
    auto view = makeView();
    QTRY_COMPARE(view->xcodeVersion(), 10.1f);
    ZephTest::AlertRecorder alerts;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Work folder unusable"));
    // Two warnings are required, one about the folder and one about the export that fails because
    // of it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Export failed: "));
    view->parseArchiveModel(view->sortedRecentlyBuild().first());
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().messageText, L("ParseFailedMessage"));
    QCOMPARE(alerts.alerts().first().informativeText, L("ExportWorkFolderUnusable"));
    QVERIFY(!view->uploadWindow());
    QVERIFY(!m_tool->ran());
    // The folder behind the link must stay empty, which shows that nothing was written through it.
    QVERIFY(QDir(target).isEmpty());
    qputenv("ZEPH_WORK_FOLDER", savedWork);
    Configuration::reload();
}

void TestWelcomeView::missingToolIsNamedWithoutAnUploadWindow_data()
{
    QTest::addColumn<bool>("present"); // a file that is there but cannot run
    QTest::newRow("missing") << false;
    QTest::newRow("not executable") << true;
}

void TestWelcomeView::missingToolIsNamedWithoutAnUploadWindow()
{
    QFETCH(bool, present);
    const QString tool = m_dir->filePath("Applications/Xcode.app/Contents/Developer/usr/bin/xcodebuild");
    if (present) {
        // A file created this way has no execute permission, which is what sets the second row
        // apart from the first.
        QVERIFY(QDir().mkpath(QFileInfo(tool).absolutePath()));
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    qputenv("ZEPH_XCODEBUILD", tool.toUtf8());
    // init() had configured the fake tool; the path has changed since, so the configuration is
    // read again before the view is made.
    Configuration::reload();
    archive("2018-03-01", "Ship", 1);
    auto view = makeView();
    ZephTest::AlertRecorder alerts;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Export failed: "));
    // Nothing has been clicked, so this must have no effect. The open action on the next line
    // works on the selected row, the first one, and accounts for the single alert.
    view->doubleClicked(); // no row: nothing
    view->openArchive();
    QCOMPARE(alerts.alerts().size(), 1);
    const AlertRequest& alert = alerts.alerts().first();
    QCOMPARE(alert.messageText, L("ParseFailedMessage"));
    // What is missing, and where it was looked for.
    QCOMPARE(alert.informativeText, L(present ? "ExportToolNotExecutable" : "ExportToolMissing").arg(tool));
    QVERIFY(alert.informativeText.contains("xcodebuild"));
    // Over the view's own window, and no upload window left empty behind it.
    QVERIFY(alert.sheet);
    QCOMPARE(alert.window.data(), static_cast<QWidget*>(view->window()));
    QVERIFY(!view->uploadWindow());
}

void TestWelcomeView::mainWindowFirstSizeFitsTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("minimum");
    // There is plenty of room, so the preferred size and the preferred minimum come back
    // unchanged.
    QTest::newRow("1600x1000") << QRect(0, 0, 1600, 1000) << QSize(720, 520) << QSize(640, 460);
    // Scale 2 on 1600x1000: 800x500 device-independent pixels, less a panel.
    QTest::newRow("1600x1000 at scale 2") << QRect(0, 0, 800, 500) << QSize(720, 452) << QSize(640, 452);
    // The height is the available one less 48: 476 - 48 = 428. The minimum of 460 would not fit
    // and is lowered to the same value, so that it does not exceed the size. The top offset of 24
    // plays no part.
    QTest::newRow("scale 2 with a panel") << QRect(0, 24, 800, 476) << QSize(720, 428) << QSize(640, 428);
    // Both directions are too small here: 600 - 16 = 584 and 400 - 48 = 352, and the minimum again
    // follows the size.
    QTest::newRow("small") << QRect(0, 0, 600, 400) << QSize(584, 352) << QSize(584, 352);
}

void TestWelcomeView::mainWindowFirstSizeFitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    QFETCH(QSize, minimum);
    // The function works on the given rectangle alone, so screens of any size can be tried
    // regardless of the one the test runs on.
    const auto [first, least]
        = MainWindow::firstSize(MainWindow::kPreferredSize, MainWindow::kPreferredMinimumSize, available);
    QCOMPARE(first, size);
    QCOMPARE(least, minimum);
}

void TestWelcomeView::mainWindowFitsItsScreen()
{
    // The shell's window on this screen: within its free area, the welcome view's controls too.
    logIn();
    QVERIFY(QDir().mkpath(m_archives));
    AppDelegate shell;
    shell.applicationDidFinishLaunching();
    // The available area leaves out panels and docks, so the window has to fit beside them and not
    // just on the screen.
    const QRect free = shell.window()->screen()->availableGeometry();
    QTRY_VERIFY(shell.window()->isVisible());
    QVERIFY2(free.contains(shell.window()->geometry()),
        qPrintable(QStringLiteral("%1x%2 on %3x%4")
                       .arg(shell.window()->width())
                       .arg(shell.window()->height())
                       .arg(free.width())
                       .arg(free.height())));
    QPushButton* upload = shell.welcomeController()->ui()->uploadButton;
    // A widget's own coordinates start at its parent, so the button's corner is mapped into the
    // window before it is compared with the window's rectangle.
    const QRect button(upload->mapTo(shell.window(), QPoint(0, 0)), upload->size());
    QVERIFY(shell.window()->rect().contains(button));
}

void TestWelcomeView::doubleClickExportsTheClickedRowOnly()
{
    archive("2018-03-01", "Top", 2);
    const QString lower = archive("2018-03-01", "Lower", 1);
    auto view = makeView();
    QTableWidget* table = view->ui()->recentlyBuildTable;
    // Two rows are filled, so the viewport has to be taller than three for a click below the last
    // row to land on empty space.
    QTRY_VERIFY(table->viewport()->height() > 3 * SLApplicationCellView::kRowHeight);
    ZephTest::AlertRecorder alerts;

    // Below the last row: nothing.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, QPoint(30, table->rowViewportPosition(1) + 80));
    // A click on no row sets the clicked row to -1, and with that there is no archive to export.
    QCOMPARE(view->clickedRow(), -1);
    QVERIFY(!view->uploadWindow());

    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, QPoint(30, table->rowViewportPosition(1) + 10));
    QCOMPARE(view->clickedRow(), 1);
    QVERIFY(view->uploadWindow());
    QTRY_VERIFY(m_tool->ran());
    // Index 4 is the archive's path in the older form of the command, which applies as no version
    // is set. It names the second row, although the first one is selected after a refresh.
    QCOMPARE(m_tool->arguments().value(4), lower);

    // The open action (Return on the table) takes the selected row, the first after every refresh.
    QTRY_COMPARE(alerts.alerts().size(), 1);
    // The first run has ended with its alert by now. Its record is cleared so that the wait below
    // cannot be satisfied by that run.
    m_tool->reset();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Return);
    QTRY_VERIFY(m_tool->ran());
    QCOMPARE(m_tool->arguments().value(4), view->sortedRecentlyBuild().first()->archivePath());
}

void TestWelcomeView::dropOpensTheUploadWindowAndRestoresTheHint_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("appType"); // the inspection started: 1 iOS, 2 Android, 0 none
    QTest::newRow("ipa") << "Demo.ipa" << 1;
    QTest::newRow("apk") << "demo.apk" << 2;
    QTest::newRow("other kind") << "notes.txt" << 0;
}

void TestWelcomeView::dropOpensTheUploadWindowAndRestoresTheHint()
{
    QFETCH(QString, file);
    QFETCH(int, appType);
    QVERIFY(QDir().mkpath(m_archives));
    auto view = makeView();
    QCOMPARE(view->ui()->dragDropView->delegate(), view.get());
    QPushButton* button = view->ui()->uploadButton;
    QLabel* hint = view->ui()->uploadIndicateLabel;
    // A drag changes the hint's text and its vertical position. The horizontal position and the
    // size are kept here to check that they are the same after the drop.
    const int x = hint->x();
    const QSize size = hint->size();

    view->draggingEntered();
    QVERIFY(!button->isVisible());
    QCOMPARE(hint->text(), QString("释放鼠标上传"));
    // With the button hidden, the hint moves to the vertical middle of the drop area.
    QCOMPARE(hint->y(), (view->ui()->dragDropView->height() - hint->height()) / 2);
    view->draggingExited();
    QVERIFY(button->isVisible());
    QCOMPARE(hint->text(), QString("或拖拽安装包至此区域"));
    // Under the button: its lower edge 30 below the button's.
    QCOMPARE(hint->geometry().bottom(), button->geometry().bottom() + 30);

    ZephTest::AlertRecorder alerts;
    // Entered again without leaving, so that the drop itself has to bring the button and the hint
    // back.
    view->draggingEntered();
    const QString path = m_dir->filePath(file);
    QFile package(path);
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write("not really a package");
    package.close();
    view->dragConcludeWithFilePath(path);
    QVERIFY(view->uploadWindow() && view->uploadWindow()->isVisible());
    SLUploadViewController* upload = view->uploadController();
    // "1" is the value for a window opened with something to work on; a window opened by
    // openUploadController() has "0".
    QCOMPARE(upload->beginView(), QString("1"));
    QCOMPARE(upload->filePath(), path);
    QCOMPARE(upload->delegate(), view.get());
    QVERIFY(button->isVisible());
    QCOMPARE(hint->text(), QString("或拖拽安装包至此区域"));
    // bottom() is the last row of pixels inside a rectangle, on both sides of the comparison, so
    // the distance is exactly 30.
    QCOMPARE(hint->geometry().bottom(), button->geometry().bottom() + 30);
    QCOMPARE(hint->x(), x);
    QCOMPARE(hint->size(), size);
    QCOMPARE(upload->appType(), appType);
    // The other two kinds start an inspection of a file that is no package. How that ends is not
    // checked here, and the recorder takes any alert it raises.
    if (appType == 0) {
        // No inspection: the window stays on its loading view.
        QVERIFY(upload->loadingViewController()->loadingIndicator()->isAnimating());
        QVERIFY(alerts.alerts().isEmpty());
    }

    // closeUpdateWindow closes the current window.
    QPointer<SLUploadWindowController> window = view->uploadWindow();
    view->closeUpdateWindow();
    QTRY_VERIFY(window.isNull() || !window->isVisible());
}

void TestWelcomeView::statusItemIsDisabledWhileAnUploadWindowIsOpen()
{
    logIn();
    QVERIFY(QDir().mkpath(m_archives));
    AppDelegate shell;
    shell.applicationDidFinishLaunching();
    SLWelcomeViewController* view = shell.welcomeController();
    QVERIFY(view);
    // Enabled by hand so that the change to disabled can be seen whether or not the first scan has
    // finished.
    shell.statusItem()->setEnabled(true);

    view->openUploadController();
    QCOMPARE(view->uploadController()->beginView(), QString("0"));
    QVERIFY(view->uploadWindow()->isVisible());
    // The state is reached through notifications that the upload window's opening and closing
    // cause, so both changes are waited for.
    QTRY_VERIFY(!shell.statusItem()->isEnabled());
    view->closeUpdateWindow();
    QTRY_VERIFY(shell.statusItem()->isEnabled());
}

void TestWelcomeView::uploadButtonOpensThePanelForPackages()
{
    QVERIFY(QDir().mkpath(m_archives));
    auto view = makeView();
    ZephTest::FilePanelRecorder panels;
    ZephTest::AlertRecorder alerts;
    // The answer has to be queued before the click that opens the panel. An empty list stands for
    // a cancelled panel, after which no upload window may appear.
    panels.answerNext({});
    QTest::mouseClick(view->ui()->uploadButton, Qt::LeftButton);
    QCOMPARE(panels.requests().size(), 1);
    const FilePanelRequest& request = panels.requests().first();
    QCOMPARE(request.kind, FilePanelRequest::Open);
    QCOMPARE(request.allowedTypes, QStringList({ "ipa", "apk" }));
    QVERIFY(request.canChooseFiles && !request.canChooseDirectories && !request.allowsMultipleSelection);
    QVERIFY(!view->uploadWindow()); // cancelled

    const QString chosen = m_dir->filePath("Chosen.apk");
    // The file does not exist; the test looks only at whether the chosen path reaches the upload
    // controller.
    panels.answerNext({ chosen });
    QTest::mouseClick(view->ui()->uploadButton, Qt::LeftButton);
    QVERIFY(view->uploadWindow());
    QCOMPARE(view->uploadController()->filePath(), chosen);
}

void TestWelcomeView::logoutClearsTheLoginAndShowsTheLoginView()
{
    logIn();
    auto view = makeView();
    QVERIFY(view->ui()->logoutButton->isEnabled());
    QObject observer;
    int shown = 0;
    // Without a shell in this test nothing shows a login view, so the request for it is counted
    // instead.
    NotificationCenter::defaultCenter()->addObserver(
        NotificationNames::DisplayLoginWindow, &observer, [&] { ++shown; });
    QTest::mouseClick(view->ui()->logoutButton, Qt::LeftButton);
    QVERIFY(!SRLoginModel::isLogged());
    QVERIFY(!view->ui()->logoutButton->isEnabled());
    // Compared without waiting: the notification is expected while the click is being handled, and
    // exactly once.
    QCOMPARE(shown, 1);
}

void TestWelcomeView::userLabels()
{
    {
        // In a scope of its own, so this view is gone before the login. The second view is made
        // after it and has to read the user's data when it loads.
        auto view = makeView();
        QCOMPARE(view->ui()->userNameLabel->text(), QString("—")); // the interface's text
    }
    logIn();
    auto view = makeView();
    QCOMPARE(view->ui()->userNameLabel->text(), QString("张三"));
    QCOMPARE(view->ui()->userEmailLabel->text(), QString("zhang@example.org"));
}

void TestWelcomeView::newVersionCheckAtLoad_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("checks");
    // An invalid variant means that nothing is stored, which is the state after init() has reset
    // the defaults.
    QTest::newRow("absent") << QVariant() << false;
    QTest::newRow("0") << QVariant("0") << false;
    QTest::newRow("1") << QVariant("1") << true;
    // Just the value "1" turns the check on; another number does not count as true.
    QTest::newRow("2") << QVariant("2") << false;
}

void TestWelcomeView::newVersionCheckAtLoad()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, checks);
    if (stored.isValid()) {
        DefaultsStore::standard().setValue("isAutoUpdate", stored);
    }
    QCOMPARE(SLWelcomeViewController::checksNewVersionAtLoad(), checks);
}

ZEPH_TEST_MAIN(TestWelcomeView)
#include "tst_welcomeview.moc"
