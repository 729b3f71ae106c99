// SPDX-License-Identifier: GPL-3.0-or-later
#include "AndroidFixture.h"
#include "PackageFixtures.h"
#include "devicelog/SLDeviceInstallController.h"
#include "devicelog/SLDeviceLogDevicePicker.h"
#include "devicelog/SLViewDeviceLogController.h"
#include "platform/Localization.h"
#include "testsupport/GuiTestSupport.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolButton>

using AndroidFixture::Environment;

namespace {
// Finds the label by its object name, so the window must keep calling it "statusLabel": the result
// of the lookup is used without a null check.
QString statusLineOf(const SLViewDeviceLogController& controller)
{
    return controller.findChild<QLabel*>("statusLabel")->text();
}

// The caller owns the window. Tests that use an Environment declare it before this call, so that
// the window, destroyed first, never outlives the server it talks to.
std::unique_ptr<SLViewDeviceLogController> openWindow()
{
    auto controller = std::make_unique<SLViewDeviceLogController>();
    controller->resize(900, 500);
    controller->show();
    return controller;
}

// Takes a snapshot of the item texts. The picker refills itself as devices come and go, so callers
// that wait for a change must call this again on each try.
QStringList pickerItems(const SLDeviceLogDevicePicker& picker)
{
    QStringList items;
    for (int i = 0; i < picker.count(); ++i) {
        items.append(picker.itemText(i));
    }
    return items;
}

// Relies on the box holding a QStandardItemModel, which is what QComboBox creates by default. The
// index must exist, because item() returns null for a row that is not there.
bool itemEnabled(const QComboBox& box, int index)
{
    return qobject_cast<QStandardItemModel*>(box.model())->item(index)->isEnabled();
}

// The text expected for AndroidFixture::pixel() with its default serial. It joins the device's
// name and serial, so it has to change together with the fixture.
QString androidItem()
{
    return L("DeviceLogSourceAndroid").arg(QStringLiteral("Pixel 7 (emulator-5554)"));
}
} // namespace

// Each slot is a test of its own and builds what it needs: the class has no fields and no init or
// cleanup slot. Qt Test calls a slot ending in _data first, to fill the rows for the slot of the
// same name.
class TestAndroidLogWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsAnAndroidDeviceWithItsFilters();
    void listsDevicesAsTheyComeAndGo();
    void saysWhenAdbIsMissing();
    void closingKillsAdb();
    void pausedCountResetsWithTheFilter_data();
    void pausedCountResetsWithTheFilter();
    void installWindow_data();
    void installWindow();
    void installWindowSaysTheProfileLacksTheDevice();
    void installWindowCancels();
};

// Follows one device from listing to removal. The row count tells the story: 11 entries, 4 after
// the process filter, 2 with the level, 1 with the search, 11 again when all are cleared, 12 with
// the closing row. The process name of row 0 starts at 17 because "09:14:28 " takes 9 characters
// and "Pixel_7 " 8; "system_server" is 13 long.
void TestAndroidLogWindow::showsAnAndroidDeviceWithItsFilters()
{
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    auto controller = openWindow();
    SLDeviceLogDevicePicker* picker = controller->devicePicker();
    // Devices are listed asynchronously, so the item has to appear before choose() can find its
    // serial.
    QTRY_VERIFY_WITH_TIMEOUT(pickerItems(*picker).contains(androidItem()), 10000);
    QVERIFY(picker->choose(QStringLiteral("emulator-5554")));
    QCOMPARE(picker->currentText(), androidItem());
    QTRY_COMPARE_WITH_TIMEOUT(controller->numberOfRowsInTableView(), std::int64_t(11), 15000);
    QCOMPARE(statusLineOf(*controller), L("DeviceLogStatusStreamingFrom").arg("Pixel 7 (emulator-5554)"));
    // No listing every two seconds while the log streams.
    QVERIFY(picker->isRefreshPaused());
    // A message of several lines stays one entry and one row: the stack trace follows in the same
    // text, and the entry ends with a newline.
    QCOMPARE(controller->entryForRow(4),
        QStringLiteral("09:14:28 Pixel_7 com.example.first \u2192 <Error> FirstApp: error: request failed\n\tat "
                       "com.example.first.Api.call(Api.java:42)\n\tat com.example.first.Main.run(Main.java:7)\n"));
    // The row is styled like an iOS one: bold time, arrow and process.
    QCOMPARE(controller->rangeOfProcessName(controller->entryForRow(0)), (DeviceLogRange { 17, 13 }));

    // The window's filters work on Android entries unchanged.
    controller->chooseFacets(DeviceLogFacets::Process, { "com.example.first" });
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(4));
    // The process choice still holds, so the two kinds of filter narrow each other: of the 4 rows
    // left, 2 are errors.
    controller->chooseFacets(DeviceLogFacets::Level, { "Error" });
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(2));
    // "Main.java" stands in the last line of the stack trace, so the search has to look through
    // the whole entry and not just its first line.
    controller->logSearchField()->setText(QStringLiteral("Main.java"));
    controller->searchLogWithKeyWord();
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(1));
    // With a single row left, selecting everything must copy exactly that entry, continuation
    // lines included. Row 0 counts among the shown rows, not among all the entries captured.
    controller->logTable()->selectAll();
    controller->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), controller->entryForRow(0));
    // An empty search and empty facet lists mean no restriction. All 11 rows come back, which
    // shows that filtering hides entries and does not discard them.
    controller->logSearchField()->setText(QString());
    controller->searchLogWithKeyWord();
    controller->chooseFacets(DeviceLogFacets::Process, {});
    controller->chooseFacets(DeviceLogFacets::Level, {});
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(11));

    // The device goes: a last row says so, and the status line.
    environment.server.removeDevice("emulator-5554");
    QTRY_COMPARE_WITH_TIMEOUT(
        statusLineOf(*controller), L("DeviceLogStatusAndroidGone").arg("Pixel 7 (emulator-5554)"), 15000);
    // The filters were cleared above, so the closing row counts as the twelfth and has index 11.
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(12));
    QCOMPARE(controller->entryForRow(11), L("DeviceLogAndroidGoneLine").arg("Pixel 7 (emulator-5554)") + '\n');
    QVERIFY(!picker->isRefreshPaused());
    // The item goes only with a later listing, which is why the refresh must have resumed first.
    QTRY_VERIFY(!pickerItems(*picker).contains(androidItem()));
}

// No device is chosen here: the test watches the picker and the note beside it through three
// server states, which are no device, one ready and one locked, then none again.
void TestAndroidLogWindow::listsDevicesAsTheyComeAndGo()
{
    Environment environment;
    auto controller = openWindow();
    SLDeviceLogDevicePicker* picker = controller->devicePicker();
    // The spy is attached before the event loop gets to run, so that wait() catches the first
    // listing.
    QSignalSpy listed(picker, &SLDeviceLogDevicePicker::listed);
    QVERIFY(listed.wait(10000));
    // The one item that is there without any Android device. Android devices follow it, from index
    // 1 on.
    QCOMPARE(picker->count(), 1);
    QLabel* note = controller->findChild<QLabel*>("deviceNoteLabel");
    QCOMPARE(note->text(), L("DeviceLogNoteNoAndroid"));
    AdbTestServer::Device locked = AndroidFixture::pixel("0123456789ABCDEF");
    locked.state = "unauthorized";
    environment.server.setDevices({ AndroidFixture::pixel(), locked });
    // One fixed item plus two devices. They keep the order of the server's list, so the ready one
    // has index 1 and the locked one index 2.
    QTRY_COMPARE_WITH_TIMEOUT(picker->count(), 3, 10000);
    QVERIFY(itemEnabled(*picker, 1));
    // A device that has not allowed this computer is shown, with what to do, but cannot be chosen.
    QCOMPARE(picker->itemText(2),
        L("DeviceLogSourceAndroidNotReady").arg("0123456789ABCDEF", L("DeviceLogStateUnauthorized")));
    QVERIFY(!itemEnabled(*picker, 2));
    QVERIFY(!picker->choose(QStringLiteral("0123456789ABCDEF")));
    // One usable device is enough to clear the note, even with a locked one beside it.
    QCOMPARE(note->text(), QString());
    environment.server.setDevices({});
    QTRY_COMPARE_WITH_TIMEOUT(picker->count(), 1, 10000);
    // The iOS console stayed the source all along.
    QVERIFY(!controller->androidCapture());
    QVERIFY(controller->capture());
}

// A missing adb gets a note of its own, different from the one for a working adb without devices.
// The tools are hidden before the window opens, so that its first listing already fails to find
// adb.
void TestAndroidLogWindow::saysWhenAdbIsMissing()
{
    Environment environment;
    environment.hideSystemTools();
    auto controller = openWindow();
    QLabel* note = controller->findChild<QLabel*>("deviceNoteLabel");
    QTRY_COMPARE_WITH_TIMEOUT(note->text(), L("DeviceLogNoteAdbMissing"), 10000);
    QCOMPARE(controller->devicePicker()->count(), 1);
}

void TestAndroidLogWindow::closingKillsAdb()
{
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    // The window deletes itself after close(), so ownership is given up here: a unique_ptr would
    // delete it a second time. The QPointer turns null when the object is destroyed, which is what
    // the last check waits for.
    QPointer<SLViewDeviceLogController> controller = openWindow().release();
    QTRY_VERIFY_WITH_TIMEOUT(pickerItems(*controller->devicePicker()).contains(androidItem()), 10000);
    QVERIFY(controller->devicePicker()->choose(QStringLiteral("emulator-5554")));
    QTRY_COMPARE_WITH_TIMEOUT(controller->numberOfRowsInTableView(), std::int64_t(11), 15000);
    // Exactly one connection, the log stream: listing is paused while it runs. Without this check,
    // the zero after close() could also mean that nothing had been open.
    QTRY_COMPARE(environment.server.openConnections(), 1);
    controller->close();
    QTRY_COMPARE(environment.server.openConnections(), 0);
    // Both captures over, the window's controller goes.
    QTRY_VERIFY_WITH_TIMEOUT(!controller, 15000);
}

// Each row names a way to change what is shown. "mode" is the value handled by the last branch of
// the test.
void TestAndroidLogWindow::pausedCountResetsWithTheFilter_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("search") << "search";
    QTest::newRow("process") << "process";
    QTest::newRow("level") << "level";
    QTest::newRow("keyword mode") << "mode";
}

// Needs no device: entries are appended by hand. Three arrive while following is paused, then one
// change of filter must set the count back to 0 without resuming, and the next entry must count as
// 1.
void TestAndroidLogWindow::pausedCountResetsWithTheFilter()
{
    QFETCH(QString, change);
    auto controller = openWindow();
    auto* follow = controller->findChild<QToolButton*>("followButton");
    // Appended before the pause, so it is not part of the count.
    controller->appendLog(QStringLiteral("09:14:28 Pixel_7 app \u2192 <Info> T: first\n"));
    controller->pauseFollowing();
    for (int i = 0; i < 3; ++i) {
        controller->appendLog(QStringLiteral("09:14:29 Pixel_7 app \u2192 <Info> T: more %1\n").arg(i));
    }
    QCOMPARE(controller->newEntriesWhilePaused(), std::int64_t(3));
    // The count is right at once, but the button's text may follow a little later, so it is
    // polled.
    QTRY_COMPARE(follow->text(), L("DeviceLogResume").arg(3));
    if (change == "search") {
        // All three counted entries contain "more" and stay visible, yet the count must still fall
        // to 0.
        controller->logSearchField()->setText(QStringLiteral("more"));
        controller->searchLogWithKeyWord();
    } else if (change == "process") {
        // Every entry so far comes from "app", so this filter hides nothing. The change alone has
        // to reset the count.
        controller->chooseFacets(DeviceLogFacets::Process, { "app" });
    } else if (change == "level") {
        controller->chooseFacets(DeviceLogFacets::Level, { "Info" });
    } else {
        // The search resets the count from 3 to 0 by itself. Another entry brings it to 1, so that
        // the final 0 can only come from the change of mode.
        controller->logSearchField()->setText(QStringLiteral("more"));
        controller->searchLogWithKeyWord();
        controller->appendLog(QStringLiteral("09:14:30 Pixel_7 app \u2192 <Info> T: more again\n"));
        QCOMPARE(controller->newEntriesWhilePaused(), std::int64_t(1));
        controller->setKeywordMode(DeviceLogFilter::KeywordMode::HighlightMatches);
    }
    // The rows now stand for other entries: what was new before is no count of what is shown.
    QVERIFY(!controller->isFollowing());
    QCOMPARE(controller->newEntriesWhilePaused(), std::int64_t(0));
    QCOMPARE(follow->text(), L("DeviceLogResume").arg(0));
    // Contains "more", comes from "app" and has level Info, so it passes the filter of every row
    // and has to be counted.
    controller->appendLog(QStringLiteral("09:14:31 Pixel_7 app \u2192 <Info> T: more later\n"));
    QCOMPARE(controller->newEntriesWhilePaused(), std::int64_t(1));
}

// pmSays is what the device's package manager answers, message is the text the window makes of it,
// and detailsShown tells whether the answer itself is displayed as well.
void TestAndroidLogWindow::installWindow_data()
{
    QTest::addColumn<QByteArray>("pmSays");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("detailsShown");
    QTest::newRow("installed") << QByteArray("Success\n")
                               << L("DeviceInstallInstalled").arg("app.apk", "Pixel 7 (emulator-5554)") << false;
    QTest::newRow("not enough space") << QByteArray("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n")
                                      << L("DeviceInstallNotEnoughSpace") << true;
    QTest::newRow("signature refused") << QByteArray(
        "Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES: no certificates]\n")
                                       << L("DeviceInstallSignatureRefused") << true;
}

void TestAndroidLogWindow::installWindow()
{
    QFETCH(QByteArray, pmSays);
    QFETCH(QString, message);
    QFETCH(bool, detailsShown);
    Environment environment;
    AdbTestServer::Device pixel = AndroidFixture::pixel();
    // Only the first device gets this answer. The expected messages name emulator-5554, so the
    // offered choice must stay on it.
    pixel.pmInstall = pmSays;
    environment.server.setDevices({ pixel, AndroidFixture::pixel("emulator-5556") });
    QTemporaryDir dir;
    const QString apk = dir.filePath(QStringLiteral("app.apk"));
    // writeAPK returns an error text, empty on success, so a failure shows its reason in the test
    // output.
    QCOMPARE(Fixtures::writeAPK(apk), QString());
    SLDeviceInstallController window(apk);
    window.show();
    QSignalSpy listed(&window, &SLDeviceInstallController::devicesListed);
    QVERIFY(listed.wait(10000));
    // Several devices: the user chooses; the first is offered.
    QCOMPARE(window.deviceBox()->count(), 2);
    QCOMPARE(window.deviceBox()->currentText(), QStringLiteral("Pixel 7 (emulator-5554)"));
    QCOMPARE(window.messageLabel()->text(), L("DeviceInstallReady").arg("app.apk"));
    QSignalSpy finished(&window, &SLDeviceInstallController::installFinished);
    window.installButton()->click();
    // Checked straight after click(), before the event loop runs again: the message and the
    // disabled button must be set by the click itself, which also rules out a second install
    // meanwhile.
    QCOMPARE(window.messageLabel()->text(), L("DeviceInstallRunning").arg("app.apk", "Pixel 7 (emulator-5554)"));
    QVERIFY(!window.installButton()->isEnabled());
    QVERIFY(finished.wait(30000));
    QCOMPARE(window.messageLabel()->text(), message);
    // isVisible() is true only if the window is shown too, so the show() above is needed for this
    // check.
    QCOMPARE(window.detailsView()->isVisible(), detailsShown);
    if (detailsShown) {
        QVERIFY(window.detailsView()->toPlainText().contains(QString::fromUtf8(pmSays.trimmed())));
    }
    // The button comes back after a success as well as after a failure, so the user can install
    // again.
    QVERIFY(window.installButton()->isEnabled());
}

// The idevice tools are replaced by shell scripts. The connected device is 00008101-000A while the
// package's profile lists only 00008030-000B, so the install must be refused before the installer
// is started.
void TestAndroidLogWindow::installWindowSaysTheProfileLacksTheDevice()
{
    Environment environment;
    QTemporaryDir dir;
    environment.writeTool(QStringLiteral("idevice_id"), "echo 00008101-000A\n");
    environment.writeTool(QStringLiteral("ideviceinfo"), "printf 'DeviceName: Zeph iPhone\\n'\n");
    // A marker file: the installer script creates it when run, so its absence at the end proves
    // that the script was never called.
    const QString ran = dir.filePath(QStringLiteral("ran"));
    environment.writeTool(QStringLiteral("ideviceinstaller"), "touch '" + ran.toUtf8() + "'\n");
    const QString ipa = dir.filePath(QStringLiteral("Demo.ipa"));
    QVERIFY(Fixtures::writeIPA(ipa, { Fixtures::App() },
        { Fixtures::file("Payload/Demo.app/embedded.mobileprovision",
            Fixtures::profileBytes(
                { { "Name", "Dev" }, { "ProvisionedDevices", QVariantList { "00008030-000B" } } })) }));
    SLDeviceInstallController window(ipa);
    window.show();
    QSignalSpy listed(&window, &SLDeviceInstallController::devicesListed);
    QVERIFY(listed.wait(10000));
    QCOMPARE(window.deviceBox()->currentText(), QStringLiteral("Zeph iPhone (00008101-000A)"));
    QSignalSpy finished(&window, &SLDeviceInstallController::installFinished);
    window.installButton()->click();
    QVERIFY(finished.wait(10000));
    QCOMPARE(window.messageLabel()->text(), L("DeviceInstallProfileLacksDevice").arg("00008101-000A"));
    QVERIFY(!QFileInfo::exists(ran));
}

void TestAndroidLogWindow::installWindowCancels()
{
    Environment environment;
    AdbTestServer::Device pixel = AndroidFixture::pixel();
    // The package manager never answers, which keeps the install running until it is cancelled.
    pixel.installHangs = true;
    environment.server.setDevices({ pixel });
    QTemporaryDir dir;
    const QString apk = dir.filePath(QStringLiteral("app.apk"));
    QCOMPARE(Fixtures::writeAPK(apk), QString());
    SLDeviceInstallController window(apk);
    window.show();
    QSignalSpy listed(&window, &SLDeviceInstallController::devicesListed);
    QVERIFY(listed.wait(10000));
    QSignalSpy finished(&window, &SLDeviceInstallController::installFinished);
    window.installButton()->click();
    // Once this request is in, the install has got as far as the package manager, so the cancel
    // below hits a running command on the device.
    QTRY_VERIFY_WITH_TIMEOUT(
        environment.server.requests().contains(QStringLiteral("shell:pm 'install' '-r' '/data/local/tmp/app.apk'")),
        20000);
    QCOMPARE(window.cancelButton()->text(), L("DeviceInstallCancel"));
    window.cancelButton()->click();
    // No wait in between: the signal has to be emitted, once, within the click itself.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(window.messageLabel()->text(), L("DeviceInstallCancelled"));
    QVERIFY(window.isVisible()); // Cancel stops the install; the window stays to say so
    // The connection closes only when adb is gone, so this shows that cancelling ended it too.
    QTRY_COMPARE(environment.server.openConnections(), 0);
}

// The moc include below is needed because the Q_OBJECT class is defined in this .cpp file and not
// in a header.
ZEPH_TEST_MAIN(TestAndroidLogWindow)
#include "tst_androidlogwindow.moc"
