// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SLLoginViewController.h"
#include "account/SRLoginModel.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SLPreferenceAdvanceController.h"
#include "app/SLPreferenceGeneralController.h"
#include "platform/DefaultsStore.h"
#include "testsupport/GuiTestSupport.h"
#include "widgets/PreferencesWindow.h"

#include <QAbstractButton>

// Checks the preferences window and its two panes against a delegate that has been launched with a
// signed-in account. init() builds that state afresh, and the tests then open the window through
// openPreferenceViewController() and fetch a pane by its type with pane(). Checkbox state travels
// both ways: a click must reach the defaults file, and a stored value must show up when a pane
// appears. The remaining tests cover logout from a pane, the size and place of the window, and its
// use by keyboard.
class TestPreferences : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void windowHoldsBothPanesInOrder();
    void freshAccountShowsBothOff();
    void checkboxesWriteAtOnce_data();
    void checkboxesWriteAtOnce();
    void storedValueShownWhenPaneAppears();
    void logoutFromGeneralPane();
    void windowFitsItsContentOverItsOwner();
    void everyPaneReachedByKeyboard();

private:
    // Finds the first pane of the given type by qobject_cast and gives null if there is none. It
    // asks for the preferences window, which is created on first use, so it also works before the
    // window has been opened.
    template <typename Pane>
    Pane* pane() const
    {
        for (PreferencePane* p : m_delegate->preferencesWindowController()->panes()) {
            if (auto* found = qobject_cast<Pane*>(p)) {
                return found;
            }
        }
        return nullptr;
    }
    std::unique_ptr<AppDelegate> m_delegate;
};

// The order matters: the defaults are cleared first, so as not to wipe the account stored next,
// and the account has to be there before the launch.
void TestPreferences::init()
{
    ZephTest::resetDefaults();
    SRLoginModel::setLoginWithUId(QString(32, 'a'), "key", {});
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
}

// The delegate is destroyed before the queued deletions are sent, so that objects it releases with
// deleteLater() are gone before the next init().
void TestPreferences::cleanup()
{
    m_delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestPreferences::windowHoldsBothPanesInOrder()
{
    PreferencesWindow* window = m_delegate->preferencesWindowController();
    // Asking twice must give the same window; it is created once and then kept.
    QCOMPARE(window, m_delegate->preferencesWindowController());
    QCOMPARE(window->windowTitle(), QStringLiteral("偏好设置"));
    const QList<PreferencePane*> panes = window->panes();
    QCOMPARE(panes.size(), 2);
    QCOMPARE(panes[0]->identifier(), QString("GeneralPreferences"));
    QCOMPARE(panes[1]->identifier(), QString("AdvancedPreferences"));
    QCOMPARE(panes[0]->toolbarItemLabel(), QStringLiteral("通用"));
    QCOMPARE(panes[1]->toolbarItemLabel(), QStringLiteral("高级"));
    QVERIFY(!panes[0]->toolbarItemImage().isNull());
    QVERIFY(!panes[1]->toolbarItemImage().isNull());
}

void TestPreferences::freshAccountShowsBothOff()
{
    m_delegate->openPreferenceViewController();
    // Called by hand so that the advanced pane loads its state without being selected first.
    pane<SLPreferenceAdvanceController>()->viewWillAppear();
    QVERIFY(!pane<SLPreferenceGeneralController>()->autoCloseButton()->isChecked());
    QVERIFY(!pane<SLPreferenceAdvanceController>()->autoUpdateButton()->isChecked());
}

// The row's name is also the defaults key that the test reads, so renaming a row changes what is
// checked.
void TestPreferences::checkboxesWriteAtOnce_data()
{
    QTest::addColumn<bool>("general");
    QTest::newRow("autoCloseUploadWindow") << true;
    QTest::newRow("isAutoUpdate") << false;
}

// Clicks a box on and off again and reads the file after each click. The expected "1" and then "0"
// rely on init() having cleared the defaults, so that the box starts unchecked.
void TestPreferences::checkboxesWriteAtOnce()
{
    QFETCH(bool, general);
    const QString key = QString::fromLatin1(QTest::currentDataTag());
    m_delegate->openPreferenceViewController();
    // click() works on a hidden button too, as long as it is enabled, so the advanced pane need
    // not be selected.
    QAbstractButton* box = general ? pane<SLPreferenceGeneralController>()->autoCloseButton()
                                   : pane<SLPreferenceAdvanceController>()->autoUpdateButton();
    const QString file = DefaultsStore::standard().fileName();

    box->click();
    // Written to disk at once: a new store on the same file sees it.
    DefaultsStore::useFile(QString());
    // Coming back to the file makes the store read from disk; a value held only in memory would be
    // missing here.
    DefaultsStore::useFile(file);
    QCOMPARE(DefaultsStore::standard().value(key).toString(), QString("1"));
    box->click();
    DefaultsStore::useFile(QString());
    DefaultsStore::useFile(file);
    QCOMPARE(DefaultsStore::standard().value(key).toString(), QString("0"));
    QVERIFY(m_delegate->preferencesWindowController()->isVisible());
}

void TestPreferences::storedValueShownWhenPaneAppears()
{
    // Stored before the window opens, because the panes take their state from the defaults when
    // they appear.
    DefaultsStore::standard().setValue("autoCloseUploadWindow", "1");
    DefaultsStore::standard().setValue("isAutoUpdate", "2"); // only 1 means on, but the box shows any non-zero state
    m_delegate->openPreferenceViewController();
    QVERIFY(pane<SLPreferenceGeneralController>()->autoCloseButton()->isChecked());
    // Selecting the pane makes it appear, and that loads the stored value into its box.
    m_delegate->preferencesWindowController()->selectPane("AdvancedPreferences");
    QVERIFY(pane<SLPreferenceAdvanceController>()->autoUpdateButton()->isChecked());
}

void TestPreferences::logoutFromGeneralPane()
{
    m_delegate->openPreferenceViewController();
    auto* general = pane<SLPreferenceGeneralController>();
    QVERIFY(general->logoutButton()->isEnabled());
    general->logoutButton()->click();

    QVERIFY(!SRLoginModel::isLogged());
    // The pane can still be used after the logout, since the preferences window is hidden and not
    // destroyed.
    QVERIFY(!general->logoutButton()->isEnabled());
    QVERIFY(!m_delegate->preferencesWindowController()->isVisible());
    const QList<QWidget*> views = m_delegate->window()->subviews();
    // Exactly one view, and it is the login view: the welcome view has been taken out and not just
    // covered.
    QCOMPARE(views.size(), 1);
    QVERIFY(qobject_cast<SLLoginViewController*>(views.first()));
}

void TestPreferences::windowFitsItsContentOverItsOwner()
{
    MainWindow* owner = m_delegate->window();
    owner->move(300, 200);
    // The main window has to be on the screen before the preferences open, as their place is
    // worked out from its geometry.
    owner->makeKeyAndOrderFront();
    m_delegate->openPreferenceViewController();
    PreferencesWindow* window = m_delegate->preferencesWindowController();
    QVERIFY(window->isVisible());
    // Wide enough for its whole title and every pane's content, not the toolkit's smallest size.
    QVERIFY(window->width() >= window->fontMetrics().horizontalAdvance(window->windowTitle()) + 100);
    // Checks all panes and not just the selected one, so that changing panes never needs a larger
    // window.
    for (const PreferencePane* pane : window->panes()) {
        QVERIFY(window->width() >= pane->sizeHint().width());
        QVERIFY(window->height() >= pane->sizeHint().height());
    }
    QVERIFY(window->width() >= 360);
    // Centred over the main window, not at the screen's corner (to a pixel or two of frame).
    const QPoint offset = window->frameGeometry().center() - owner->frameGeometry().center();
    // manhattanLength() adds the two distances: an offset of (2, -2) gives 4 and passes, (3, 2)
    // gives 5 and fails.
    QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
}

void TestPreferences::everyPaneReachedByKeyboard()
{
    m_delegate->openPreferenceViewController();
    PreferencesWindow* window = m_delegate->preferencesWindowController();
    QApplication::setActiveWindow(window);
    // Key events need an active window: before that there may be no focus widget, and Tab would
    // have nothing to move.
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Tab reaches the toolbar's item of the second pane; Space chooses it.
    QAbstractButton* advanced = nullptr;
    // Ten steps at most, so a toolbar that takes no focus ends in the message below and not in an
    // endless loop.
    for (int step = 0; step < 10 && !advanced; ++step) {
        // The key goes to the widget that has the focus, or to the window itself while nothing has
        // it yet.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        // The button is known by its text, which must equal the label of the last pane.
        if (focused && focused->text() == window->panes().last()->toolbarItemLabel()) {
            advanced = focused;
        }
    }
    QVERIFY2(advanced, "no tool button of the advanced pane takes the focus");
    QTest::keyClick(advanced, Qt::Key_Space);
    QCOMPARE(window->selectedIdentifier(), window->panes().last()->identifier());
}

ZEPH_TEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
