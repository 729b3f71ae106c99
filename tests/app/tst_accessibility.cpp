// SPDX-License-Identifier: GPL-3.0-or-later
// Every window as assistive technology and a keyboard user meet it: the accessible tree that
// Qt hands to the platform's bridge, Tab through lists and tables, where the focus starts,
// Return in the forms and the keys that close windows.
#include "PackageFixtures.h"
#include "account/SLLoginViewController.h"
#include "account/SRLoginModel.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "devicelog/SLViewDeviceLogController.h"
#include "platform/Localization.h"
#include "recent/SLWelcomeViewController.h"
#include "service/Configuration.h"
#include "testsupport/GuiTestSupport.h"
#include "ui_SLLoginViewController.h"
#include "ui_SLWelcomeViewController.h"
#include "upload/SLAppInfoViewController.h"
#include "upload/SLUploadDelegate.h"
#include "upload/SLUploadViewController.h"
#include "upload/SLUploadWindowController.h"
#include "widgets/Accessibility.h"
#include "widgets/Alert.h"
#include "widgets/NavigationStack.h"
#include "widgets/PageQRCodeView.h"
#include "widgets/PreferencesWindow.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWidgetAction>

namespace {
// The account openWindow signs in for windows that need one; the login rows and the upload form go
// without it.
const QString kUid = QStringLiteral("fedcba9876543210fedcba9876543210");
// Rows of a long list or table are alike: the first ones stand for the rest.
constexpr int kChildrenWalked = 50;

// Names a node for a fault message so the widget can be found in the code: an email field without
// a name reads QLineEdit#emailTextField "" (role 42), 42 being the value of
// QAccessible::EditableText.
QString describe(QAccessibleInterface* node)
{
    // Rows and cells of Qt's item views have an interface but no QObject behind them, so null is
    // an ordinary case here.
    const QObject* object = node->object();
    return QStringLiteral("%1 \"%2\" (role %3)")
        .arg(object ? QStringLiteral("%1#%2").arg(object->metaObject()->className(), object->objectName())
                    : QStringLiteral("item"),
            node->text(QAccessible::Name))
        .arg(int(node->role()));
}

// The roles for which walk asks for a label relation as well as a name: what is typed or chosen
// there says nothing about what the field is for.
bool isField(QAccessible::Role role)
{
    return role == QAccessible::EditableText || role == QAccessible::ComboBox || role == QAccessible::SpinBox;
}

/**
 * Walks the shown part of the accessible tree under @p node and notes each control a screen
 * reader could not name: a focusable control without a name, a field without a label relation
 * (or, where no label is shown, a name of its own), an image without a description.
 */
void walk(QAccessibleInterface* node, QStringList* faults, int depth = 0)
{
    // A cycle between parent and child would recurse without end, so the depth is bounded.
    // QVERIFY2 returns from this call alone: the failure is recorded, and the callers go on with
    // the next siblings.
    QVERIFY2(depth < 64, "the accessible tree does not end");
    const QAccessible::State state = node->state();
    // A hidden node takes its whole subtree with it, so a page that is not showing is not judged.
    // That is why the history tab and the registration page have data rows of their own.
    if (state.invisible) {
        return;
    }
    const QAccessible::Role role = node->role();
    const QString name = node->text(QAccessible::Name).trimmed();
    const QString description = node->text(QAccessible::Description).trimmed();
    // The Window role is left out because the title check further down reports it; it would be
    // listed twice otherwise.
    if (state.focusable && name.isEmpty() && role != QAccessible::Window) {
        *faults << QStringLiteral("focusable without a name: ") + describe(node);
    }
    if (isField(role)) {
        const bool labelled = !node->relations(QAccessible::Label).isEmpty();
        // The property is read from the widget itself, since the interface's name can also come
        // from other sources, such as a buddy label. A field with no widget behind it passes by
        // its label relation alone.
        const auto* widget = qobject_cast<const QWidget*>(node->object());
        if (!labelled && !(widget && !widget->accessibleName().isEmpty())) {
            *faults << QStringLiteral("field without a label: ") + describe(node);
        }
    }
    if (role == QAccessible::Graphic && name.isEmpty() && description.isEmpty()) {
        *faults << QStringLiteral("image without a description: ") + describe(node);
    }
    if ((role == QAccessible::Window || role == QAccessible::Dialog) && name.isEmpty()) {
        *faults << QStringLiteral("window without a title: ") + describe(node);
    }
    const int count = std::min(node->childCount(), kChildrenWalked);
    for (int i = 0; i < count; ++i) {
        // child() may return null for an index it cannot serve; such an index is passed over and
        // is not counted as a fault.
        if (QAccessibleInterface* child = node->child(i)) {
            walk(child, faults, depth + 1);
        }
    }
}

// Returns an empty list when nothing is wrong. The root's role is judged here, the names of the
// root and of what lies under it in walk.
QStringList faultsOf(QWidget* window)
{
    QStringList faults;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    if (!root) {
        // Without an interface there is nothing to walk, so this one fault is the whole answer.
        return { QStringLiteral("no accessible interface for ") + window->objectName() };
    }
    if (root->role() != QAccessible::Window && root->role() != QAccessible::Dialog) {
        faults << QStringLiteral("not exposed as a window: ") + describe(root);
    }
    walk(root, &faults);
    return faults;
}

// Focus and key tests depend on this: QApplication::focusWidget() is null while no window of the
// application is active. It returns false if the window does not become active before the wait
// times out, so callers must check the result.
bool activate(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

// True for the widget and for what lies inside it, as a view can hand the focus to a child such as
// its viewport or an editor. With no focus anywhere the answer is false.
bool hasFocusIn(const QWidget* widget)
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == widget || widget->isAncestorOf(focus));
}

} // namespace

// Opens the application's real windows one at a time, then reads their accessible tree or sends
// them keys. A test calls openWindow, which builds the objects in m_delegate or m_upload and
// returns a window they keep, and then activate if it needs the focus. Both members are emptied
// after each test function and data row, so a window pointer must not be kept beyond that; the
// archives in m_dir are written once and shared.
class TestAccessibility : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void tabLeavesListsAndTables_data();
    void tabLeavesListsAndTables();
    void recentBuildRowsCarryTheirText();
    void logTableRowsAreExposed();

    void loginFocusAtStartAndAfterLogout();
    void registrationStartsInItsFirstField();
    void returnLogsIn();
    void publishFormStartsAtTheName();
    void returnSendsThePublishForm();
    void labelKeysMoveToTheirFields();

    void successSheetTabsInVisualOrder();
    void logViewShowsItsFocus();
    void defaultButtonsShowTheirFocus_data();
    void defaultButtonsShowTheirFocus();
    void keysCloseWindows_data();
    void keysCloseWindows();
    void menusHaveMnemonicsAndShortcuts();
    void mnemonicForm_data();
    void mnemonicForm();

private:
    QWidget* openWindow(const QString& which);

    // Declared before the two owners below, so it is destroyed after them and the folder outlives
    // the windows that read it.
    QTemporaryDir m_dir;
    // Null while an upload row runs, since openWindow returns before creating it.
    std::unique_ptr<AppDelegate> m_delegate;
    // Set for the upload form alone; the tests reach the form's fields through it.
    std::unique_ptr<ZephTest::UploadWindow> m_upload;
};

void TestAccessibility::initTestCase()
{
    // Page changes take no time, so a test may compare the focus straight after one, as
    // registrationStartsInItsFirstField does.
    NavigationStack::setAnimationDuration(0);
    const QString archives = m_dir.filePath("Archives");
    Fixtures::Archive archive;
    // These values come back in recentBuildRowsCarryTheirText as "DemoApp 2.1 (305)"; change them
    // in both places.
    archive.app.info = Fixtures::infoPlist({ { "CFBundleDisplayName", "DemoApp" },
        { "CFBundleShortVersionString", "2.1" }, { "CFBundleVersion", "305" } });
    // A failure here ends initTestCase, and Qt Test then runs none of the test functions.
    QVERIFY(Fixtures::writeArchive(archives + "/2026-03-05/DemoApp 2026-3-5, 14.07.xcarchive", archive));
    // Two rows: with one, Tab has no row to move on to and leaves the table anyway.
    archive.app.info = Fixtures::infoPlist(
        { { "CFBundleDisplayName", "OtherApp" }, { "CFBundleShortVersionString", "1.0" }, { "CFBundleVersion", "7" } });
    QVERIFY(Fixtures::writeArchive(archives + "/2026-03-04/OtherApp 2026-3-4, 09.30.xcarchive", archive));
    qputenv("ZEPH_ARCHIVE_FOLDER", archives.toUtf8());
    // Points to a path in the temporary folder where nothing is created, so the tests do not
    // depend on build tools installed on the machine.
    qputenv("ZEPH_XCODEBUILD", m_dir.filePath("no-xcodebuild").toUtf8());
    // Comes after both variables are set, so that the configuration is read again with the test
    // folder in it.
    Configuration::reload();
}

void TestAccessibility::init()
{
    // Runs before each data row too. The login rows set no account and count on finding none left
    // by an earlier row.
    ZephTest::resetDefaults();
}

void TestAccessibility::cleanup()
{
    m_upload.reset();
    m_delegate.reset();
    // Objects given to deleteLater() wait for an event loop to delete them. Sending those events
    // now keeps old widgets from living on into the next test, where they could hold the focus.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The name is matched by its beginning, and what follows the comma picks a state: "welcome,
// history" takes the welcome branch and then turns to the history tab. Plain "login" matches no
// branch after launch and gets the main window as it stands. The result is null if the recent
// builds do not appear.
QWidget* TestAccessibility::openWindow(const QString& which)
{
    if (which.startsWith("upload")) {
        // This path needs neither an account nor the application delegate, so m_delegate stays
        // null.
        m_upload = std::make_unique<ZephTest::UploadWindow>();
        m_upload->showDemoForm();
        return m_upload->window;
    }
    if (!which.startsWith("login")) {
        // Must come before applicationDidFinishLaunching(), where the start-up chooses between the
        // login and the welcome page.
        SRLoginModel::setLoginWithUId(
            kUid, "key", { { "userName", QStringLiteral("李四") }, { "userEmail", "li@example.org" } });
    }
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    if (which == "login, registration") {
        m_delegate->loginController()->finishedButtonClicked();
    } else if (which == "login, password recovery") {
        m_delegate->loginController()->findPasswordClicked();
    } else if (which.startsWith("welcome")) {
        SLWelcomeViewController* welcome = m_delegate->welcomeController();
        auto* table = welcome->findChild<QTableWidget*>("recentlyBuildTable");
        if (!table) {
            return nullptr;
        }
        // The rows arrive after launch, so the event loop has to run until both archives from
        // initTestCase are listed. A timeout gives null, which the caller reports.
        if (!QTest::qWaitFor([table] { return table->rowCount() == 2; })) {
            return nullptr;
        }
        table->selectRow(0);
        if (which == "welcome, history") {
            auto* tabs = welcome->findChild<QTabWidget*>("buildTabs");
            tabs->setCurrentWidget(welcome->findChild<QWidget*>("historyPage"));
        }
    } else if (which.startsWith("preferences")) {
        PreferencesWindow* preferences = m_delegate->preferencesWindowController();
        preferences->showWindow(m_delegate->window());
        if (which == "preferences, advanced") {
            // The advanced pane is found by its place at the end; a pane added after it would be
            // tested in its stead.
            preferences->selectPane(preferences->panes().last()->identifier());
        }
        return preferences;
    } else if (which == "device log") {
        m_delegate->viewDeviceLog();
        SLViewDeviceLogController* log = m_delegate->viewDeviceLogController();
        // This entry is the first row of the log in each device log test; logTableRowsAreExposed
        // adds one and counts two.
        log->appendLog(QStringLiteral("Mar  5 14:07:01 iPhone SpringBoard[57] <Notice>: a first entry\n"));
        // Lays the rows out at once, so that a test can ask for them without waiting.
        log->logTable()->layoutNow();
        return log;
    }
    return m_delegate->window();
}

void TestAccessibility::everyControlIsNamed_data()
{
    QTest::addColumn<QString>("window");
    for (const char* row : { "login", "login, registration", "login, password recovery", "welcome", "welcome, history",
             "preferences", "preferences, advanced", "device log", "upload form" }) {
        // The row's name is also its value: it goes to openWindow unchanged, so it must be a name
        // that function knows.
        QTest::newRow(row) << row;
    }
}

void TestAccessibility::everyControlIsNamed()
{
    QFETCH(QString, window);
    // Created before the window, so that alerts raised while it opens are recorded too.
    ZephTest::AlertRecorder alerts;
    QWidget* shown = openWindow(window);
    QVERIFY(shown);
    QVERIFY(activate(shown));
    const QStringList faults = faultsOf(shown);
    // The faults are shown together, so one run names everything there is to mend in the window.
    QVERIFY2(faults.isEmpty(), qPrintable("\n" + faults.join("\n")));
}

// The second column is the object name given to findChild, so renaming a widget in its form breaks
// its row here.
void TestAccessibility::tabLeavesListsAndTables_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("view");
    QTest::newRow("recent builds") << "welcome"
                                   << "recentlyBuildTable";
    QTest::newRow("upload history") << "welcome, history"
                                    << "historyList";
    QTest::newRow("device log entries") << "device log"
                                        << "logTable";
    QTest::newRow("device log processes") << "device log"
                                          << "processList";
    QTest::newRow("device log levels") << "device log"
                                       << "levelList";
    QTest::newRow("publish form notes") << "upload form"
                                        << "applicationDescriptionTextField";
}

void TestAccessibility::tabLeavesListsAndTables()
{
    QFETCH(QString, window);
    QFETCH(QString, view);
    ZephTest::AlertRecorder alerts;
    QWidget* shown = openWindow(window);
    QVERIFY(shown);
    QVERIFY(activate(shown));
    auto* target = shown->findChild<QWidget*>(view);
    QVERIFY(target);
    QVERIFY(target->isVisible());
    // Qt delivers Shift+Tab as Key_Backtab with the Shift modifier. Tab comes a second time to
    // show that it still leaves after the view was entered again.
    for (const auto& [key, modifiers] : { std::pair { Qt::Key_Tab, Qt::NoModifier },
             std::pair { Qt::Key_Backtab, Qt::ShiftModifier }, std::pair { Qt::Key_Tab, Qt::NoModifier } }) {
        // The previous pass moved the focus away, so each one starts by giving it back.
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(hasFocusIn(target));
        // A target that is no item view, or one without rows, is tested by its focus alone.
        if (auto* items = qobject_cast<QAbstractItemView*>(target); items && items->model()->rowCount() > 0) {
            // With a current row: the state in which Tab used to cycle through the rows.
            items->setCurrentIndex(items->model()->index(0, 0));
        }
        // The key goes to whatever holds the focus, which may be a child of the target, as it
        // would from a real keyboard.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        QVERIFY2(!hasFocusIn(target), qPrintable(QStringLiteral("%1 keeps the focus after key %2").arg(view).arg(key)));
    }
}

// Reads the tree without activating the window, as neither names nor rows depend on the focus.
void TestAccessibility::recentBuildRowsCarryTheirText()
{
    QWidget* shown = openWindow("welcome");
    QVERIFY(shown);
    auto* table = shown->findChild<QTableWidget*>("recentlyBuildTable");
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(table);
    QVERIFY(node);
    QCOMPARE(node->text(QAccessible::Name), L("RecentBuilds"));
    QAccessibleTableInterface* grid = node->tableInterface();
    QVERIFY(grid);
    QCOMPARE(grid->rowCount(), 2);
    QStringList rows;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QAccessibleInterface* cell = grid->cellAt(row, 0);
        QVERIFY(cell);
        rows << cell->text(QAccessible::Name);
    }
    // Sorting makes the checks independent of the table's own order: "DemoApp" comes before
    // "OtherApp" either way.
    rows.sort();
    // Name, version and build, identifier, date: what the row shows.
    static const QRegularExpression date(QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}"));
    // value() gives an empty string for a missing row, so the check fails with a message where an
    // index would assert.
    QVERIFY2(rows.value(0).startsWith("DemoApp 2.1 (305), com.example.demo, "), qPrintable(rows.value(0)));
    QVERIFY2(rows.value(1).startsWith("OtherApp 1.0 (7), com.example.demo, "), qPrintable(rows.value(1)));
    // Checks the form of the date, such as 2026-03-05 14:07, and not which date it is.
    QVERIFY2(date.match(rows.value(0)).hasMatch(), qPrintable(rows.value(0)));
}

void TestAccessibility::logTableRowsAreExposed()
{
    QWidget* shown = openWindow("device log");
    QVERIFY(shown);
    auto* log = qobject_cast<SLViewDeviceLogController*>(shown);
    log->appendLog(QStringLiteral("Mar  5 14:07:02 iPhone backboardd[60] <Error>: a second entry\n"));
    log->logTable()->layoutNow();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(log->logTable());
    QVERIFY(table);
    QCOMPARE(table->role(), QAccessible::List);
    QCOMPARE(table->text(QAccessible::Name), L("DeviceLogEntries"));
    // One entry from openWindow and one appended above.
    QCOMPARE(table->childCount(), 2);
    QAccessibleInterface* second = table->child(1);
    QVERIFY(second);
    QCOMPARE(second->role(), QAccessible::ListItem);
    QVERIFY2(second->text(QAccessible::Name).contains("a second entry"), qPrintable(second->text(QAccessible::Name)));
    // The tree must agree in both directions, and by pointer: parent() has to return the very
    // interface that the query for the table gave, or a reader moving up and down would meet
    // different objects.
    QCOMPARE(table->indexOfChild(second), 1);
    QCOMPARE(second->parent(), table);
    QVERIFY(!second->state().selected);
    // The interface obtained before the selection is asked again after it, so it must read the
    // row's state at the time of the call and not keep a copy.
    log->logTable()->selectRowIndexes(1, 1, false);
    QVERIFY(second->state().selected);
    // Cleared, the rows are gone for the reader too.
    log->cleanLog();
    QCOMPARE(table->childCount(), 0);
    // Called through the old pointer: a row's interface has to outlive its row and report itself
    // invalid, since assistive technology may still hold it.
    QVERIFY(!second->isValid());
}

void TestAccessibility::loginFocusAtStartAndAfterLogout()
{
    QWidget* shown = openWindow("login");
    QVERIFY(activate(shown));
    // Waits, because the first focus may be set once the event loop runs.
    QTRY_COMPARE(QApplication::focusWidget(), m_delegate->loginController()->ui()->emailTextField);

    // openWindow creates the new delegate before its assignment destroys the old one. Emptying the
    // member first keeps two of them, with two main windows, from existing at once.
    m_delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    shown = openWindow("welcome");
    QVERIFY(activate(shown));
    m_delegate->logout();
    // Asked for again after the logout, as the controller from the first launch went with its
    // delegate.
    QVERIFY(m_delegate->loginController());
    QTRY_COMPARE(QApplication::focusWidget(), m_delegate->loginController()->ui()->emailTextField);
}

void TestAccessibility::registrationStartsInItsFirstField()
{
    QWidget* shown = openWindow("login");
    QVERIFY(activate(shown));
    SLLoginViewController* login = m_delegate->loginController();
    login->finishedButtonClicked();
    // Compared without waiting: the handler itself must have moved the focus by the time it
    // returns.
    QCOMPARE(QApplication::focusWidget(), login->ui()->registEmailTextField);
    // Moving on from the untouched field judges nothing: no message about an empty address.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != login->ui()->registEmailTextField);
    QVERIFY(login->ui()->registErrorTextField->isHidden());
    login->cancelButtonClicked();
    QCOMPARE(QApplication::focusWidget(), login->ui()->emailTextField);
}

void TestAccessibility::returnLogsIn()
{
    ZephTest::AlertRecorder alerts;
    QWidget* shown = openWindow("login");
    QVERIFY(activate(shown));
    SLLoginViewController* login = m_delegate->loginController();
    QTest::keyClicks(login->ui()->emailTextField, "dev@example.org");
    QTest::keyClick(login->ui()->emailTextField, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login->ui()->passwordTextField);
    QTest::keyClicks(login->ui()->passwordTextField, "secret1");
    // Shows that typing and Tab send nothing, so the client found afterwards is the work of
    // Return.
    QVERIFY(!login->cloudClient());
    QTest::keyClick(login->ui()->passwordTextField, Qt::Key_Return);
    // The login request is on its way and the password is no longer kept in the field.
    QVERIFY(login->cloudClient());
    QVERIFY(login->ui()->passwordTextField->text().isEmpty());
    // No alert means that the form accepted the input; the server's answer is not awaited.
    QVERIFY(alerts.alerts().isEmpty());
}

void TestAccessibility::publishFormStartsAtTheName()
{
    QWidget* shown = openWindow("upload form");
    QVERIFY(activate(shown));
    QVERIFY(m_upload->form());
    QTRY_COMPARE(QApplication::focusWidget(), m_upload->form()->appNameTextField());
    // Tab follows the form down: name, short link, install type.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_upload->form()->shortcutUrlTextField());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_upload->form()->installTypePopup());
}

void TestAccessibility::returnSendsThePublishForm()
{
    ZephTest::AlertRecorder alerts;
    QWidget* shown = openWindow("upload form");
    QVERIFY(activate(shown));
    SLAppInfoViewController* form = m_upload->form();
    QVERIFY(form);
    // An install password is asked for and missing: sending the form says so and goes to the field.
    const int passwordType = form->installTypePopup()->findText(L("InstallTypePassword"));
    // findText() gives -1 when no entry has this text.
    QVERIFY(passwordType >= 0);
    form->installTypePopup()->setCurrentIndex(passwordType);
    // A change of index from code does not emit activated(), which Qt keeps for a choice by the
    // user, so the signal is sent by hand for the form to react to the new type.
    Q_EMIT form->installTypePopup()->activated(passwordType);
    QVERIFY(form->installPasswordHintLabel()->isHidden());
    form->appNameTextField()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->appNameTextField(), Qt::Key_Return);
    // isVisible() asks more than the opposite of isHidden() above: the parents must be showing
    // too, so the user really sees the hint.
    QVERIFY(form->installPasswordHintLabel()->isVisible());
    QCOMPARE(QApplication::focusWidget(), form->installPasswordTextField());
}

void TestAccessibility::labelKeysMoveToTheirFields()
{
    QWidget* shown = openWindow("upload form");
    QVERIFY(activate(shown));
    SLAppInfoViewController* form = m_upload->form();
    form->appNameTextField()->setFocus(Qt::TabFocusReason);
    // Sent to the window, not to a field: the mnemonic in the label's text is looked up as a
    // shortcut and moves the focus to the field that belongs to the label.
    QTest::keyClick(shown, Qt::Key_D, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), form->applicationDescriptionTextField());
    QTest::keyClick(shown, Qt::Key_U, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), form->shortcutUrlTextField());
}

void TestAccessibility::successSheetTabsInVisualOrder()
{
    // The sheet after a publish: the address and its copy button, the QR code's copy button, then
    // the answers, as they are drawn from top to bottom; the address is reached with Tab too.
    QWidget owner;
    owner.resize(600, 400);
    QVERIFY(activate(&owner));
    AlertRequest request { QStringLiteral("发布成功"), {}, { L("OK"), L("Cancel") }, true, &owner };
    request.accessoryView = new PageQRCodeView(QStringLiteral("https://example.org/demo"));
    // Stands for no answer yet; the wait at the end is over once the callback has written another
    // code.
    int answer = -1;
    Alert::beginSheet(&owner, request, &owner, [&answer](int code) { answer = code; });
    QMessageBox* box = nullptr;
    // The sheet may open later, so the search is repeated until a visible box is found. The
    // assignment inside the condition leaves box set for the steps below.
    QTRY_VERIFY((box = owner.findChild<QMessageBox*>()) != nullptr && box->isVisible());
    QVERIFY(activate(box));
    auto* address = box->findChild<QLabel*>("addressField");
    QVERIFY(address);
    address->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), address);
    QStringList order;
    // Four steps for four stops: two copy buttons, then the two answers.
    for (int step = 0; step < 4; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        // If the focus lands on something other than a button, its object name enters the list and
        // shows up in the failed comparison.
        order << (button ? button->text() : QApplication::focusWidget()->objectName());
    }
    QCOMPARE(order.mid(0, 2), QStringList({ L("CopyLink"), L("CopyQRCode") }));
    // The answers follow in the order their row shows them (the platform's button layout).
    QStringList shownButtons;
    QList<QAbstractButton*> answers = box->buttons();
    // buttons() does not promise the order on screen, so the answers are sorted by their left
    // edge. With Cancel at 300 and OK at 400 the expected order is Cancel, OK; on a platform that
    // puts OK first it is the reverse.
    std::sort(answers.begin(), answers.end(), [](const QAbstractButton* a, const QAbstractButton* b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    for (const QAbstractButton* button : answers) {
        shownButtons << button->text();
    }
    QCOMPARE(order.mid(2), shownButtons);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(address);
    QVERIFY(node->state().focusable);
    QCOMPARE(node->text(QAccessible::Name), L("PageAddress"));
    // Closes the sheet as Escape would, which must still bring an answer to the callback.
    box->reject();
    QTRY_VERIFY(answer != -1);
}

void TestAccessibility::logViewShowsItsFocus()
{
    QWidget* shown = openWindow("device log");
    QVERIFY(activate(shown));
    SLDeviceLogTableView* table = qobject_cast<SLViewDeviceLogController*>(shown)->logTable();
    // Takes one pixel of the left edge at half height, where the frame is drawn. The height is
    // that of the image, which on a scaled display has more pixels than the widget has units.
    const auto frameColour = [table] {
        const QImage image = table->grab().toImage();
        return image.pixelColor(0, image.height() / 2);
    };
    table->setFocus(Qt::TabFocusReason);
    QVERIFY(table->hasFocus());
    const QColor focused = frameColour();
    qobject_cast<SLViewDeviceLogController*>(shown)->logSearchField()->setFocus(Qt::TabFocusReason);
    QVERIFY(!table->hasFocus());
    const QColor unfocused = frameColour();
    QVERIFY2(focused != unfocused, qPrintable(focused.name()));
    // Being different is not enough: the frame must have the palette's highlight colour, so it
    // follows the user's theme.
    QCOMPARE(focused, table->palette().color(QPalette::Highlight));
}

void TestAccessibility::defaultButtonsShowTheirFocus_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("button");
    QTest::newRow("login") << "login"
                           << "loginButton";
    QTest::newRow("publish form") << "upload form"
                                  << "uploadButton";
}

void TestAccessibility::defaultButtonsShowTheirFocus()
{
    // A default button looked the same with and without the focus: the focused one differs now.
    QFETCH(QString, window);
    QFETCH(QString, button);
    QWidget* shown = openWindow(window);
    QVERIFY(activate(shown));
    auto* target = shown->findChild<QPushButton*>(button);
    // The button must be the default one, or the test would pass on the focus drawing of an
    // ordinary button.
    QVERIFY(target && target->isVisible() && target->isDefault());
    target->setFocus(Qt::TabFocusReason);
    QVERIFY(target->hasFocus());
    const QImage focused = target->grab().toImage();
    QTest::keyClick(target, Qt::Key_Tab);
    QVERIFY(!target->hasFocus());
    const QImage unfocused = target->grab().toImage();
    // Compares whole pictures, so a difference of any kind is enough; how the focus is drawn is
    // left to the style.
    QVERIFY(focused != unfocused);
}

void TestAccessibility::keysCloseWindows_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("preferences, Escape") << "preferences" << QKeySequence(Qt::Key_Escape);
    QTest::newRow("preferences, Ctrl+W") << "preferences" << QKeySequence(Qt::CTRL | Qt::Key_W);
    QTest::newRow("device log, Escape") << "device log" << QKeySequence(Qt::Key_Escape);
    QTest::newRow("device log, Ctrl+W") << "device log" << QKeySequence(Qt::CTRL | Qt::Key_W);
    QTest::newRow("upload window, Escape") << "upload form" << QKeySequence(Qt::Key_Escape);
}

void TestAccessibility::keysCloseWindows()
{
    QFETCH(QString, window);
    QFETCH(QKeySequence, keys);
    QWidget* shown = openWindow(window);
    QVERIFY(shown);
    QVERIFY(activate(shown));
    QVERIFY(shown->isVisible());
    // Starts where the user's keys would go, so a field that swallows Escape makes the test fail.
    // The window itself gets the keys if nothing in it has the focus.
    QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : shown, keys);
    // The window is read after it closed, so closing has to hide it and not delete it.
    QTRY_VERIFY(!shown->isVisible());
}

void TestAccessibility::menusHaveMnemonicsAndShortcuts()
{
    openWindow("welcome");
    const QList<QAction*> menus = m_delegate->window()->menuBar()->actions();
    QVERIFY(!menus.isEmpty());
    for (const QAction* menu : menus) {
        QVERIFY2(QKeySequence::mnemonic(menu->text()) != QKeySequence(), qPrintable(menu->text()));
        // Goes one level deep: entries of a submenu are not looked at. Each action in the menu bar
        // must have a menu, as it is used without a check.
        for (const QAction* item : menu->menu()->actions()) {
            QVERIFY2(item->isSeparator() || QKeySequence::mnemonic(item->text()) != QKeySequence(),
                qPrintable(item->text()));
        }
    }
    QVERIFY(!m_delegate->preferencesItem()->shortcut().isEmpty());
    // Some platforms have no standard key for the preferences, and there Ctrl+comma has to take
    // its place.
    if (QKeySequence(QKeySequence::Preferences).isEmpty()) {
        QCOMPARE(m_delegate->preferencesItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }
    QVERIFY(!m_delegate->viewDeviceLogItem()->shortcut().isEmpty());
    QCOMPARE(m_delegate->openItem()->shortcut(), QKeySequence(QKeySequence::Open));

    // The preferences key reaches the preferences from the main window.
    QVERIFY(activate(m_delegate->window()));
    // Asks whether the window exists before fetching it, because openWindow relies on the getter
    // to supply one, and the test wants to see the key do that.
    QVERIFY(!m_delegate->hasPreferencesWindow() || !m_delegate->preferencesWindowController()->isVisible());
    QTest::keySequence(m_delegate->window(), m_delegate->preferencesItem()->shortcut());
    QTRY_VERIFY(m_delegate->hasPreferencesWindow() && m_delegate->preferencesWindowController()->isVisible());
}

// Each row gives a text, the wanted key and the text expected back. Text without a word that
// begins with the key gets it in brackets, ahead of closing punctuation: "应用名称：" with N gives
// "应用名称(&N)：".
void TestAccessibility::mnemonicForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("key");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Chinese") << QStringLiteral("邮箱") << QChar('E') << QStringLiteral("邮箱(&E)");
    QTest::newRow("full-width colon") << QStringLiteral("应用名称：") << QChar('N') << QStringLiteral("应用名称(&N)：");
    QTest::newRow("ellipsis") << QStringLiteral("偏好设置…") << QChar('P') << QStringLiteral("偏好设置(&P)…");
    // A word that begins with the key takes the ampersand itself, so no brackets are added.
    QTest::newRow("Latin word") << QStringLiteral("Zeph 上传助手") << QChar('Z') << QStringLiteral("&Zeph 上传助手");
    // The h in "Zeph" does not begin a word and is not used, so the key goes in brackets at the
    // end.
    QTest::newRow("letter inside a word")
        << QStringLiteral("Zeph 帮助") << QChar('H') << QStringLiteral("Zeph 帮助(&H)");
    // A mnemonic already present wins over the key asked for: F stays and O is not added.
    QTest::newRow("has one already") << QStringLiteral("文件(&F)") << QChar('O') << QStringLiteral("文件(&F)");
    // A doubled ampersand is a literal one in Qt and does not count as a mnemonic.
    QTest::newRow("escaped ampersand only") << QStringLiteral("A&&B") << QChar('O') << QStringLiteral("A&&B(&O)");
    // An ampersand with nothing after it marks no letter, so it is kept as text and the key is
    // still added.
    QTest::newRow("ampersand last") << QStringLiteral("进程&") << QChar('P') << QStringLiteral("进程&(&P)");
    // Spaces and dots at the end count as one closing run, so the bracket goes before the first
    // space.
    QTest::newRow("closing run") << QStringLiteral("保存为 ... ") << QChar('S') << QStringLiteral("保存为(&S) ... ");
    // A null key leaves the text as it is.
    QTest::newRow("no key") << QStringLiteral("进程") << QChar() << QStringLiteral("进程");
}

// A check on strings alone: no window is opened, and both members stay empty.
void TestAccessibility::mnemonicForm()
{
    QFETCH(QString, text);
    QFETCH(QChar, key);
    QFETCH(QString, shown);
    QCOMPARE(Accessibility::withMnemonic(text, key), shown);
}

ZEPH_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
