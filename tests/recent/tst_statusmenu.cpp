// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeXcodeBuild.h"
#include "PackageFixtures.h"
#include "account/SRLoginModel.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "recent/SLMenuView.h"
#include "recent/SLWelcomeViewController.h"
#include "recent/StatusMenuHost.h"
#include "service/Configuration.h"
#include "testsupport/GuiTestSupport.h"
#include "upload/SLUploadViewController.h"
#include "widgets/StatusItem.h"

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidgetAction>
#include <utime.h>

// The status menu's build items, filled by the welcome view after each scan.
class TestStatusMenu : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void firstFill_data();
    void firstFill();
    void longerListLaterStillShowsFiveNewestFirst();
    void clickExportsItsOwnArchive();
    void welcomeViewSeesOnlyTheHost();
    void activation_data();
    void activation();
    void leftClickOpensTheMenuAndPicksNothing();
    void disabledItemBringsTheWindow();

private:
    void makeArchives(int first, int count);
    QStringList buildItemNames() const;
    QList<QAction*> buildItems() const;
    void launch();
    void rescan();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<FakeXcodeBuild> m_tool;
};

// Qt Test runs this before each test and each data row, so a row starts with its own empty folder,
// its own fake tool and a fresh login.
void TestStatusMenu::init()
{
    ZephTest::resetDefaults();
    m_dir = std::make_unique<QTemporaryDir>();
    // Only the path is named here. makeArchives() creates the folder, so the row with no archives
    // launches while it does not exist.
    qputenv("ZEPH_ARCHIVE_FOLDER", m_dir->filePath("Archives").toUtf8());
    m_tool = std::make_unique<FakeXcodeBuild>(m_dir->filePath("tool"));
    qputenv("ZEPH_XCODEBUILD", m_tool->path().toUtf8());
    // Reloaded after both variables are set, so that the configuration picks up the temporary
    // folder and the fake tool; cleanup() reloads again once they are gone.
    Configuration::reload();
    // Logged in before the launch, because launch() insists on a welcome controller.
    SRLoginModel::setLoginWithUId(QString(32, 'u'), "key", { { "userName", "menu" } });
}

void TestStatusMenu::cleanup()
{
    // The shell goes first, while the folder and the tool it was started with are still
    // configured.
    m_delegate.reset();
    // Carries out pending deleteLater() calls now; otherwise those objects would live on into the
    // next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qunsetenv("ZEPH_ARCHIVE_FOLDER");
    qunsetenv("ZEPH_XCODEBUILD");
    Configuration::reload();
}

// Archive n is named "AppN" and modified at n hours past a fixed time, so a higher n is newer.
void TestStatusMenu::makeArchives(int first, int count)
{
    // The range is half open: makeArchives(2, 6) writes App2 to App7. All of them share one day
    // folder, so the folder says nothing about their order.
    for (int n = first; n < first + count; ++n) {
        const QString path = m_dir->filePath(QStringLiteral("Archives/2026-12-01/App%1 1-12-26.xcarchive").arg(n));
        Fixtures::Archive archive;
        archive.app.info = Fixtures::infoPlist({ { "CFBundleDisplayName", QStringLiteral("App%1").arg(n) },
            { "CFBundleIdentifier", QStringLiteral("org.zeph.app%1").arg(n) } });
        QVERIFY(Fixtures::writeArchive(path, archive));
        // App0 gets 1764547200 and App1 gets 1764550800, an hour later. The time is set after the
        // archive is written, since creating entries in a folder moves the folder's own
        // modification time.
        const time_t when = 1764547200 + n * 3600;
        struct utimbuf times = { when, when };
        // A failed check here returns from this helper only, so the calling test is marked as
        // failed but runs on.
        QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
    }
}

void TestStatusMenu::launch()
{
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    QVERIFY(m_delegate->welcomeController());
    // The scan finishes after the launch call has returned. The macro keeps the event loop running
    // until the view reports it, so callers find the menu filled.
    QTRY_VERIFY(m_delegate->welcomeController()->hasScanned());
}

void TestStatusMenu::rescan()
{
    // The spy must exist before the scan is requested, and wait() counts only a signal that
    // arrives once it has started. This works because the scan ends later, through the event loop,
    // and not inside getRecentlyBuilds().
    QSignalSpy listed(m_delegate->welcomeController(), &SLWelcomeViewController::recentBuildsRefreshed);
    m_delegate->welcomeController()->getRecentlyBuilds();
    QVERIFY(listed.wait(5000));
}

// Collects the build items from the top of the menu and stops at the first action of another kind.
// The size of the result is therefore also the index of the first item that belongs to the shell,
// which the tests use to find the separator.
QList<QAction*> TestStatusMenu::buildItems() const
{
    QList<QAction*> items;
    for (QAction* action : m_delegate->statusMenu()->actions()) {
        if (!action->objectName().startsWith("buildSlot")) {
            break;
        }
        items << action;
    }
    return items;
}

// Reads the names as the user sees them, from the label in each item's widget. An action without
// such a widget or label yields a marker text, so a leftover empty slot shows up in the comparison
// instead of being passed over.
QStringList TestStatusMenu::buildItemNames() const
{
    QStringList names;
    for (QAction* action : buildItems()) {
        auto* item = qobject_cast<QWidgetAction*>(action);
        QWidget* view = item ? item->defaultWidget() : nullptr;
        auto* name = view ? view->findChild<QLabel*>("appNameTextField") : nullptr;
        names << (name ? name->text() : QString("<placeholder>"));
    }
    return names;
}

void TestStatusMenu::firstFill_data()
{
    QTest::addColumn<int>("archives");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("removed");
    // Seven archives are cut to the five newest, App6 to App2, and only then is the removal flag
    // expected to stay false. With two or none the list is shorter than five and the flag is
    // expected to be true.
    QTest::newRow("seven") << 7 << QStringList { "App6", "App5", "App4", "App3", "App2" } << false;
    QTest::newRow("two") << 2 << QStringList { "App1", "App0" } << true;
    QTest::newRow("none") << 0 << QStringList() << true;
}

void TestStatusMenu::firstFill()
{
    QFETCH(int, archives);
    QFETCH(QStringList, names);
    QFETCH(bool, removed);
    makeArchives(0, archives);
    launch();

    QCOMPARE(buildItemNames(), names);
    const QList<QAction*> items = buildItems();
    for (int i = 0; i < items.size(); ++i) {
        // The data is the item's index in the newest-first list, 0 for the newest;
        // menuItemClicked() takes it to find the archive.
        QCOMPARE(items[i]->data().toInt(), i);
        QVERIFY(items[i]->isEnabled());
    }
    QCOMPARE(m_delegate->redundantItemRemoved, removed);
    // The count is that of the items shown, not of the archives found: 5 for the row with seven.
    QCOMPARE(m_delegate->welcomeController()->buildItemcount(), static_cast<int>(names.size()));
    // The shell's own items follow the build items directly.
    QVERIFY(m_delegate->statusMenu()->actions().at(items.size())->isSeparator());
    QVERIFY(m_delegate->statusItem()->isEnabled());
}

// Starts with fewer archives than the menu can show, so the second fill has to add items that the
// first one did without, and the third has to take them away again.
void TestStatusMenu::longerListLaterStillShowsFiveNewestFirst()
{
    makeArchives(0, 2);
    launch();
    QCOMPARE(buildItemNames(), QStringList({ "App1", "App0" }));

    makeArchives(2, 6);
    rescan();
    // Eight archives are there now, App0 to App7, and the two oldest of the first fill have
    // dropped out.
    QCOMPARE(buildItemNames(), QStringList({ "App7", "App6", "App5", "App4", "App3" }));
    QVERIFY(m_delegate->statusMenu()->actions().at(5)->isSeparator());

    // A list that shrinks again leaves no item for an archive that is gone.
    QVERIFY(QDir(m_dir->filePath("Archives/2026-12-01")).removeRecursively());
    // The day folder has just been removed, so this writes it anew with App10 as its only archive.
    makeArchives(10, 1);
    rescan();
    QCOMPARE(buildItemNames(), QStringList({ "App10" }));
}

void TestStatusMenu::clickExportsItsOwnArchive()
{
    ZephTest::AlertRecorder alerts;
    makeArchives(0, 3);
    launch();
    SLWelcomeViewController* welcome = m_delegate->welcomeController();
    QVERIFY(!welcome->uploadController());

    QMenu* menu = m_delegate->statusMenu();
    // Of App2, App1 and App0 this is the middle one, so an export that took the first or the last
    // item would be noticed.
    auto* second = qobject_cast<QWidgetAction*>(buildItems().at(1));
    QVERIFY(second);
    // popup() returns at once, unlike exec(), which would block here until the menu closed and
    // leave no chance to send the click.
    menu->popup(QPoint(50, 50));
    QTRY_VERIFY(second->defaultWidget()->isVisible());
    // Besides hiding the message, this makes it required: the test fails if it is not logged. It
    // has to be registered before the click that causes it.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Build argument is.*App1 1-12-26\\.xcarchive"));
    QTest::mouseClick(second->defaultWidget(), Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_VERIFY(!menu->isVisible());
    QVERIFY(welcome->uploadController());
    // The upload controller is there as soon as the menu has closed, while the tool's run has to
    // be waited for.
    QTRY_VERIFY(m_tool->ran());
    QVERIFY(m_tool->arguments().join(' ').contains("App1 1-12-26.xcarchive"));

    // A tag that is not an index of the list does nothing.
    QPointer<SLUploadViewController> current = welcome->uploadController();
    QAction stray;
    // Three archives give the indices 0 to 2, so 7 points past the end of the list.
    stray.setData(7);
    welcome->menuItemClicked(&stray);
    QCOMPARE(welcome->uploadController(), current.data());
}

namespace {
/** A shell of the welcome view's own: what it asks of the status item, and nothing else. */
class RecordingHost final : public StatusMenuHost
{
public:
    ~RecordingHost() override
    {
        qDeleteAll(items);
        leave();
    }
    void setStatusItemEnabled(bool enabled) override { states << enabled; }
    // The host owns the actions it is given. Each fill deletes the previous set and the destructor
    // deletes the last one, so a pointer to an item must not be kept across a fill.
    void setBuildItems(const QList<QAction*>& given) override
    {
        qDeleteAll(items);
        items = given;
    }
    // Each call is appended, repeats included, so a comparison also checks how many times the view
    // spoke to the host.
    QList<bool> states;
    QList<QAction*> items;
};
} // namespace

void TestStatusMenu::welcomeViewSeesOnlyTheHost()
{
    makeArchives(0, 7);
    // Constructing the host is enough to make it the current one. It is declared before the view,
    // so it is there when the view looks for it and is destroyed after the view.
    RecordingHost host;
    QCOMPARE(StatusMenuHost::current(), &host);
    auto welcome = std::make_unique<SLWelcomeViewController>();
    welcome->show(); // the first scan waits until the view is on the screen
    QTRY_VERIFY(welcome->deferredWorkStarted());
    QTRY_VERIFY(welcome->hasScanned());
    QCOMPARE(host.states, QList<bool> { true }); // enabled by the first fill
    QCOMPARE(host.items.size(), qsizetype(StatusMenuHost::kBuildSlotCount));
    for (int i = 0; i < host.items.size(); ++i) {
        auto* item = qobject_cast<QWidgetAction*>(host.items[i]);
        QVERIFY(item && item->defaultWidget());
        // Index and name must agree: item 0 is App6 (6 - 0) and item 4 is App2 (6 - 4).
        QCOMPARE(item->data().toInt(), i);
        QCOMPARE(
            item->defaultWidget()->findChild<QLabel*>("appNameTextField")->text(), QStringLiteral("App%1").arg(6 - i));
    }
    // An upload window's opening and closing reach the host as the enabled state.
    NotificationCenter::defaultCenter()->post(QString::fromLatin1(NotificationNames::DisableBuildItem));
    NotificationCenter::defaultCenter()->post(QString::fromLatin1(NotificationNames::EnableBuildItem));
    // The first entry comes from the fill, the other two from the notifications. The extra
    // parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(host.states, (QList<bool> { true, false, true }));
}

void TestStatusMenu::activation_data()
{
    using Action = StatusItemActivation::Action;
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hasMenu");
    QTest::addColumn<Action>("action");
    // Left and right click both open the menu while the item is enabled. Disabled, or without a
    // menu, the left click shows the window instead, whereas a right click on a disabled item does
    // nothing.
    QTest::newRow("left click") << int(QSystemTrayIcon::Trigger) << true << true << Action::PopUpMenu;
    QTest::newRow("right click") << int(QSystemTrayIcon::Context) << true << true << Action::PopUpMenu;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true << true << Action::ShowWindow;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << true << true << Action::None;
    QTest::newRow("left click, disabled") << int(QSystemTrayIcon::Trigger) << false << true << Action::ShowWindow;
    QTest::newRow("right click, disabled") << int(QSystemTrayIcon::Context) << false << true << Action::None;
    QTest::newRow("left click, no menu") << int(QSystemTrayIcon::Trigger) << true << false << Action::ShowWindow;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << true << true << Action::None;
}

void TestStatusMenu::activation()
{
    QFETCH(int, reason);
    QFETCH(bool, enabled);
    QFETCH(bool, hasMenu);
    QFETCH(StatusItemActivation::Action, action);
    // The decision depends on these three values alone, so the table can be checked without a tray
    // icon.
    QCOMPARE(StatusItemActivation::decide(QSystemTrayIcon::ActivationReason(reason), enabled, hasMenu), action);
}

void TestStatusMenu::leftClickOpensTheMenuAndPicksNothing()
{
    ZephTest::AlertRecorder alerts;
    makeArchives(0, 3);
    launch();
    SLWelcomeViewController* welcome = m_delegate->welcomeController();
    QMenu* menu = m_delegate->statusMenu();
    auto* first = qobject_cast<QWidgetAction*>(buildItems().at(0));
    QVERIFY(first);

    // On X11 the click comes with the press: the menu opens under the pointer, and the release
    // that follows lands on its first item.
    m_delegate->statusItem()->activate(QSystemTrayIcon::Trigger);
    QTRY_VERIFY(menu->isVisible());
    QTRY_VERIFY(first->defaultWidget()->isVisible());
    // A release with no press before it on this widget must not count as a click; the checks below
    // see that the menu stays open and nothing is exported.
    QTest::mouseRelease(first->defaultWidget(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(menu->isVisible());
    QVERIFY(!welcome->uploadController());
    QVERIFY(!m_tool->ran());
    QVERIFY(alerts.alerts().isEmpty());

    // A click of its own picks the item.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Build argument is.*App2 1-12-26\\.xcarchive"));
    // Sends press and release together to the same widget, which is what the item takes as a
    // choice. The newest of the three archives is App2.
    QTest::mouseClick(first->defaultWidget(), Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_VERIFY(!menu->isVisible());
    QVERIFY(welcome->uploadController());
}

void TestStatusMenu::disabledItemBringsTheWindow()
{
    makeArchives(0, 1);
    launch();
    StatusItem* item = m_delegate->statusItem();
    m_delegate->window()->hide();
    item->setEnabled(false); // an upload window is open
    QSignalSpy requested(item, &StatusItem::windowRequested);
    // A right click on the disabled item is tried first and must leave the spy empty, so the
    // single request counted afterwards belongs to the left click.
    item->activate(QSystemTrayIcon::Context);
    QVERIFY(!m_delegate->statusMenu()->isVisible());
    QCOMPARE(requested.size(), 0);
    item->activate(QSystemTrayIcon::Trigger);
    QCOMPARE(requested.size(), 1);
    QVERIFY(!m_delegate->statusMenu()->isVisible());
    QTRY_VERIFY(m_delegate->window()->isVisible());
}

ZEPH_TEST_MAIN(TestStatusMenu)
#include "tst_statusmenu.moc"
