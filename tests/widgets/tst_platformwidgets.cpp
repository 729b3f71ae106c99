// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/GuiTestSupport.h"
#include "widgets/Alert.h"
#include "widgets/PreferencesWindow.h"
#include "widgets/StatusItem.h"
#include "widgets/WebAddressView.h"
#include "widgets/WebOpener.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {
// A pane that reports each appearance by raising an int the test owns, so a test can check when a
// pane is shown without keeping a pointer to the pane.
class CountingPane final : public PreferencePane
{
public:
    // The counter must not be null and must outlive the pane's use, because viewWillAppear()
    // writes through the pointer unchecked.
    CountingPane(QString id, int* appearances)
        : m_id(std::move(id))
        , m_appearances(appearances)
    {
        new QLabel(m_id, this);
    }
    QString identifier() const override { return m_id; }
    QIcon toolbarItemImage() const override { return {}; }
    QString toolbarItemLabel() const override { return m_id + " label"; }
    void viewWillAppear() override { ++*m_appearances; }

private:
    QString m_id;
    int* m_appearances;
};
} // namespace

// Where an AlertRecorder is alive, a test reads the alert as a recorded request. The accessory
// test creates none, because it needs a real QMessageBox to measure and click.
class TestPlatformWidgets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sheetAnswersThroughCompletion();
    void sheetOfDestroyedContextIsNotAnswered();
    void modalAlertWaitsForAnswer();
    void sheetShowsItsAccessoryAboveTheButtons();
    void openerWithoutBrowserShowsTheAddress_data();
    void openerWithoutBrowserShowsTheAddress();
    void openerHandsTheAddressToTheBrowser();
    void preferencesSwapPanes();
    void disabledStatusItemOpensNoMenu();
};

void TestPlatformWidgets::sheetAnswersThroughCompletion()
{
    ZephTest::AlertRecorder alerts;
    // Queued before the sheet begins, so that the answer is there when the sheet asks for it.
    alerts.answerNext(Alert::SecondButtonReturn);
    QWidget window;
    QObject context;
    int answer = 0;
    Alert::beginSheet(&window, { "Message", "Details", { "OK", "Cancel" }, false, nullptr }, &context,
        [&](int code) { answer = code; });
    // A sheet answers later, as the user would, not inside the call.
    QCOMPARE(answer, 0);
    // Runs the event loop until the completion has been called; a plain QCOMPARE would read the
    // answer too early.
    QTRY_COMPARE(answer, Alert::SecondButtonReturn);
    QCOMPARE(alerts.alerts().size(), 1);
    QVERIFY(alerts.alerts().first().sheet);
    QCOMPARE(alerts.alerts().first().window.data(), &window);
    QCOMPARE(alerts.alerts().first().buttons, QStringList({ "OK", "Cancel" }));
}

void TestPlatformWidgets::sheetOfDestroyedContextIsNotAnswered()
{
    ZephTest::AlertRecorder alerts;
    bool called = false;
    // Held by pointer so that the context can be destroyed while its sheet still waits for an
    // answer.
    auto context = std::make_unique<QObject>();
    Alert::beginSheet(nullptr, { "Message", {}, {}, false, nullptr }, context.get(), [&](int) { called = true; });
    context.reset();
    bool later = false;
    // A callback that must not run cannot be waited for, so a second sheet marks the time: once it
    // is answered, the first, begun earlier, has had its turn. It has no context whose end could
    // cancel it.
    Alert::beginSheet(nullptr, { "Later", {}, {}, false, nullptr }, nullptr, [&](int) { later = true; });
    QTRY_VERIFY(later);
    QVERIFY(!called);
}

void TestPlatformWidgets::modalAlertWaitsForAnswer()
{
    ZephTest::AlertRecorder alerts;
    // No answer is queued here, so this also checks that the recorder falls back to the first
    // button.
    QCOMPARE(Alert::runModal({ "Failed", {}, {}, true, nullptr }), Alert::FirstButtonReturn);
    QCOMPARE(alerts.alerts().size(), 1);
    QVERIFY(!alerts.alerts().first().sheet);
    QVERIFY(alerts.alerts().first().buttons.isEmpty());
}

void TestPlatformWidgets::sheetShowsItsAccessoryAboveTheButtons()
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The QPointer turns null when the button is deleted, which the last check of this test relies
    // on.
    QPointer<QPushButton> accessory = new QPushButton("Accessory", &window);
    // Hidden first, so that its being visible later shows that the sheet revealed it.
    accessory->hide();
    int answer = 0;
    AlertRequest request { "Message", {}, { "OK", "Cancel" }, true, &window };
    request.accessoryView = accessory.data();
    Alert::beginSheet(&window, request, &window, [&](int code) { answer = code; });
    QMessageBox* box = window.findChild<QMessageBox*>();
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(accessory->window(), static_cast<QWidget*>(box));
    QVERIFY(accessory->isVisible());
    auto* buttons = box->findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    // Both edges are taken in the box's coordinates. The mapped height is the row just below the
    // accessory: at y 60 with height 24 it gives 84, and buttons starting at 84 still pass.
    const int accessoryBottom = accessory->mapTo(box, QPoint(0, accessory->height())).y();
    QVERIFY(accessoryBottom <= buttons->mapTo(box, QPoint(0, 0)).y());
    // The accessory is no answer: clicking it leaves the sheet open.
    QTest::mouseClick(accessory, Qt::LeftButton);
    QVERIFY(box->isVisible());
    QTest::mouseClick(box->buttons().constLast(), Qt::LeftButton);
    QTRY_COMPARE(answer, Alert::SecondButtonReturn);
    QTRY_VERIFY(!accessory); // taken over and closed with the box
}

void TestPlatformWidgets::openerWithoutBrowserShowsTheAddress_data()
{
    QTest::addColumn<bool>("onWindow");
    QTest::newRow("sheet on the window") << true;
    QTest::newRow("application-modal") << false;
}

void TestPlatformWidgets::openerWithoutBrowserShowsTheAddress()
{
    QFETCH(bool, onWindow);
    ZephTest::AlertRecorder alerts;
    QWidget window;
    const QUrl url("https://zeph.example.org/help?from=app");
    // Offscreen there is no browser: the platform refuses every address.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not support.*openUrl"));
    // Both warnings are required, not just silenced: Qt Test fails a test when an expected message
    // does not arrive.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No browser opened"));
    bool done = false;
    // A false result does not cancel the completion: it still has to run, so the test waits for it
    // before reading the alert.
    QVERIFY(!WebOpener::open(url, onWindow ? &window : nullptr, [&] { done = true; }));
    QTRY_VERIFY(done);

    QCOMPARE(alerts.alerts().size(), 1);
    const AlertRequest& alert = alerts.alerts().first();
    QCOMPARE(alert.sheet, onWindow);
    QCOMPARE(alert.window.data(), onWindow ? &window : nullptr);
    auto* view = qobject_cast<WebAddressView*>(alert.accessoryView.data());
    QVERIFY(view);
    QCOMPARE(view->addressField()->text(), url.toString());
    QVERIFY(view->addressField()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Emptied first, so that the address found below can only come from the click.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(view->copyLinkButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), url.toString());
}

void TestPlatformWidgets::openerHandsTheAddressToTheBrowser()
{
    ZephTest::AlertRecorder alerts;
    ZephTest::UrlCatcher browser;
    bool done = false;
    QVERIFY(WebOpener::open(QUrl("https://zeph.example.org/demo"), nullptr, [&] { done = true; }));
    // Checked without waiting: when a browser takes the address, the completion has run before
    // open() returns.
    QVERIFY(done);
    QCOMPARE(browser.urls, QList<QUrl> { QUrl("https://zeph.example.org/demo") });
    QVERIFY(alerts.alerts().isEmpty());
}

void TestPlatformWidgets::preferencesSwapPanes()
{
    // Declared before the window, so the counters outlive the panes that point to them.
    int general = 0;
    int advanced = 0;
    PreferencesWindow window(
        { new CountingPane("General", &general), new CountingPane("Advanced", &advanced) }, "Prefs");
    QCOMPARE(window.windowTitle(), QString("Prefs"));
    QCOMPARE(window.selectedIdentifier(), QString("General"));
    window.showWindow();
    QCOMPARE(general, 1);
    QCOMPARE(advanced, 0);
    window.selectPane("Advanced");
    QCOMPARE(window.selectedIdentifier(), QString("Advanced"));
    QCOMPARE(advanced, 1);
    window.close();
    window.showWindow();
    // Reopening counts as an appearance for the selected pane alone: Advanced goes from 1 to 2,
    // while General stays at 1.
    QCOMPARE(advanced, 2);
    QCOMPARE(general, 1);
}

void TestPlatformWidgets::disabledStatusItemOpensNoMenu()
{
    StatusItem item;
    QMenu menu;
    menu.addAction("Quit");
    item.setMenu(&menu);
    item.setEnabled(false);
    item.popUpMenu();
    QVERIFY(!menu.isVisible());
    item.setEnabled(true);
    item.popUpMenu();
    QTRY_VERIFY(menu.isVisible());
    // Disabling must also close a menu that is already open, and at once: the next check does not
    // wait.
    item.setEnabled(false);
    QVERIFY(!menu.isVisible());
}

ZEPH_TEST_MAIN(TestPlatformWidgets)
#include "tst_platformwidgets.moc"
