// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryFixtures.h"
#include "history/SLHistoryViewController.h"
#include "history/UploadHistory.h"
#include "history/UploadHistoryModel.h"
#include "platform/Localization.h"
#include "testsupport/GuiTestSupport.h"
#include "upload/DeviceInstallHost.h"
#include "widgets/PageQRCodeView.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <sqlite3.h>

using namespace HistoryFixture;

// Drives a history view against a real database file and watches what the user would get: opened
// pages, clipboard text, alerts, and the signals behind a repeated upload. QtTest runs init() and
// cleanup() around every test function and data row, so a test may alter the package or the
// database freely. The fixture lists newest first: row 0 is the weather app, row 1 the failed Maps
// upload, row 2 Notes, whose package exists on disk. Tests wait for the rows to arrive before they
// use select().
class TestHistoryView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listsNewestWithActions();
    void searchFieldFilters();
    void uploadAgain_data();
    void uploadAgain();
    void newerHistoryIsShownReadOnly();
    void emptyHistorySaysSo();

private:
    void select(int row);
    void installsOnADeviceThroughTheHost();
    QTemporaryDir m_dir;
    // The view and its model work on this object through a raw pointer, so it has to outlive them.
    // Members are destroyed in reverse order, which keeps that true even when cleanup() has not
    // run.
    std::unique_ptr<UploadHistory> m_history;
    std::unique_ptr<SLHistoryViewController> m_view;
    // Watches the view's model during the whole test and turns a breach of the item model contract
    // into a test failure.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    QString m_package;
};

// A check that fails in here makes QtTest skip the test function itself.
void TestHistoryView::init()
{
    m_history = std::make_unique<UploadHistory>(m_dir.filePath(QStringLiteral("history.sqlite")));
    m_package = m_dir.filePath(QStringLiteral("Notes.ipa"));
    QFile package(m_package);
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write(QByteArray(300'000, 'p'));
    package.close();

    // Path, size and hash describe the file just written, so uploading again finds it unchanged
    // until a test alters it.
    UploadRecord notes = upload("Notes", "com.example.notes", "1.0", 1);
    notes.filePath = m_package;
    notes.fileSize = 300'000;
    notes.sha256 = QCryptographicHash::hash(QByteArray(300'000, 'p'), QCryptographicHash::Sha256).toHex();
    UploadRecord failed = upload("Maps", "org.example.maps", "1.1", 2);
    failed.outcome = UploadRecord::Failed;
    failed.message = QStringLiteral("文件过大");
    // The recorder keeps the page of the link that was sent, also when the service refused it.
    failed.pageUrl = QStringLiteral("https://zeph.test/maps");
    // The last argument is the upload's minute, so minutes 3, 2 and 1 become rows 0, 1 and 2.
    QVERIFY(m_history->addAll({ notes, failed, upload(QStringLiteral("天气预报"), "com.example.weather", "2.0", 3) }));

    m_view = std::make_unique<SLHistoryViewController>(m_history.get(), kAccount);
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_view->resize(420, 360);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestHistoryView::cleanup()
{
    // The order matters: the tester looks at the view's model, and the view reads the history.
    m_tester.reset();
    m_view.reset();
    m_history.reset();
    // The temporary directory object lives as long as the test object, so its folder is emptied
    // and made again under the same path. The next init() then starts without a database.
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
}

// Makes the row current without a mouse, and the buttons follow the current row. Callers wait for
// the rows first.
void TestHistoryView::select(int row)
{
    m_view->historyList()->setCurrentIndex(m_view->model()->index(row));
}

void TestHistoryView::listsNewestWithActions()
{
    QTRY_COMPARE(m_view->model()->rowCount(), 3);
    QCOMPARE(m_view->model()->record(0).appName, QStringLiteral("天气预报"));
    QVERIFY(!m_view->messageLabel()->isVisibleTo(m_view.get()));
    // Nothing is selected yet, so there is no page to open.
    QVERIFY(!m_view->openPageButton()->isEnabled());

    // Both recorders collect until the function ends, so later counts include the actions on row
    // 0.
    ZephTest::UrlCatcher urls;
    ZephTest::AlertRecorder alerts;
    select(0);
    QVERIFY(m_view->openPageButton()->isEnabled());
    m_view->openPageButton()->click();
    QCOMPARE(urls.urls, QList<QUrl>({ QUrl("https://zeph.test/weather") }));
    m_view->copyLinkButton()->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://zeph.test/weather"));
    m_view->qrCodeButton()->click();
    QCOMPARE(alerts.alerts().size(), 1);
    auto* code = qobject_cast<PageQRCodeView*>(alerts.alerts().first().accessoryView.data());
    // The cast gives null when the alert carries another kind of view, so this check comes before
    // the first use.
    QVERIFY(code);
    QCOMPARE(code->pageAddress(), QStringLiteral("https://zeph.test/weather"));
    QVERIFY(!code->image().isNull());

    QCOMPARE(m_view->uploadAgainButton()->text(), L("HistoryUploadAgain"));

    // A failed upload has no page: nothing to open, copy or scan, and its failure instead of a link.
    select(1);
    const QModelIndex failed = m_view->model()->index(1);
    QCOMPARE(m_view->model()->data(failed, UploadHistoryModel::OutcomeTextRole).toString(),
        QStringLiteral("%1：文件过大").arg(L("HistoryFailed")));
    // init() gave this record a page address on purpose: the outcome has to decide here, not
    // whether an address is present.
    QVERIFY(!m_view->model()->data(failed, Qt::ToolTipRole).toString().contains(QLatin1String("https://")));
    QVERIFY(m_view->model()->data(failed, Qt::ToolTipRole).toString().contains(QStringLiteral("文件过大")));
    for (QPushButton* button : { m_view->openPageButton(), m_view->copyLinkButton(), m_view->qrCodeButton() }) {
        QVERIFY2(!button->isVisibleTo(m_view.get()), qPrintable(button->objectName()));
    }
    // It offers sending it again, named for what it is.
    QVERIFY(m_view->uploadAgainButton()->isEnabled());
    QCOMPARE(m_view->uploadAgainButton()->text(), L("HistoryRetryUpload"));
    // Comparing L() with L() would pass for whatever text the key yields, so the wording itself is
    // pinned once.
    QCOMPARE(L("HistoryRetryUpload"), QStringLiteral("重新上传"));
    // Neither a double click nor the actions reach the page it never got.
    const qsizetype opened = urls.urls.size();
    const QString clipboard = QGuiApplication::clipboard()->text();
    // The buttons are hidden, so the signal is emitted and the slots are called directly. This
    // reaches the slots' own handling of a record without a page.
    emit m_view->historyList()->doubleClicked(failed);
    m_view->openPage();
    m_view->copyLink();
    m_view->showQRCode();
    QCOMPARE(urls.urls.size(), opened);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    // Still the one alert from the QR code of row 0.
    QCOMPARE(alerts.alerts().size(), 1);

    // Back on a published upload, its page actions return.
    select(0);
    for (QPushButton* button : { m_view->openPageButton(), m_view->copyLinkButton(), m_view->qrCodeButton() }) {
        QVERIFY2(button->isVisibleTo(m_view.get()) && button->isEnabled(), qPrintable(button->objectName()));
    }
    QCOMPARE(m_view->uploadAgainButton()->text(), L("HistoryUploadAgain"));
}

void TestHistoryView::installsOnADeviceThroughTheHost()
{
    QTRY_COMPARE(m_view->model()->rowCount(), 3);
    select(2);
    // Without an install host (a view alone) there is no install to offer.
    QVERIFY(m_view->installButton()->isHidden());
    ZephTest::RecordingInstallHost host;
    select(0);
    QVERIFY(!m_view->installButton()->isHidden());
    const int notes = m_view->model()->record(0).filePath == m_package ? 0 : 2;
    select(notes);
    QVERIFY(m_view->installButton()->isEnabled());
    m_view->installButton()->click();
    QCOMPARE(host.packages, QStringList { m_package });
}

// Goes through the search field twice: once typed, leaving the view to pass the text on, and once
// applied at once with applySearch().
void TestHistoryView::searchFieldFilters()
{
    QTRY_COMPARE(m_view->model()->rowCount(), 3);
    // Matches the identifier org.example.maps; the other two continue with "example.no" and
    // "example.we".
    QTest::keyClicks(m_view->searchField(), QStringLiteral("example.ma"));
    QTRY_COMPARE(m_view->model()->searchText(), QStringLiteral("example.ma"));
    QTRY_COMPARE(m_view->model()->rowCount(), 1);
    QCOMPARE(m_view->model()->record(0).appName, QStringLiteral("Maps"));

    auto* empty = m_view->findChild<QLabel*>(QStringLiteral("historyEmptyLabel"));
    QVERIFY(!empty->isVisible());
    m_view->searchField()->setText(QStringLiteral("nothing like it"));
    m_view->applySearch();
    // Zero rows could also mean that nothing has been read yet. Once there is no more to fetch,
    // the empty result is final.
    QTRY_VERIFY(!m_view->model()->canFetchMore({}));
    QCOMPARE(m_view->model()->rowCount(), 0);
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->text(), L("HistoryNoMatch"));
    m_view->searchField()->clear();
    m_view->applySearch();
    QTRY_COMPARE(m_view->model()->rowCount(), 3);
    QVERIFY(!empty->isVisible());
}

void TestHistoryView::uploadAgain_data()
{
    QTest::addColumn<QString>("change"); // what happens to the package after its upload
    QTest::addColumn<QString>("refusal"); // the alert's key, or "" when the upload goes ahead

    QTest::newRow("unchanged") << ""
                               << "";
    QTest::newRow("same size, other bytes") << "rewrite"
                                            << "HistoryFileChanged";
    QTest::newRow("grown") << "append"
                           << "HistoryFileChanged";
    QTest::newRow("gone") << "remove"
                          << "HistoryFileMissing";
}

// Alters the package as the data row says, asks for the upload again, and expects either one
// request or one alert, not both.
void TestHistoryView::uploadAgain()
{
    QFETCH(QString, change);
    QFETCH(QString, refusal);
    QFile package(m_package);
    if (change == "rewrite") {
        // ReadWrite keeps the content. One byte in the middle changes, so the size stays 300,000
        // and only the hash can tell.
        QVERIFY(package.open(QIODevice::ReadWrite));
        package.seek(150'000);
        package.write("q");
    } else if (change == "append") {
        // Four more bytes make 300,004, which no longer equals the recorded size.
        QVERIFY(package.open(QIODevice::Append));
        package.write("more");
    } else if (change == "remove") {
        QVERIFY(package.remove());
    }
    package.close();

    ZephTest::AlertRecorder alerts;
    // Both spies must be connected before the click. The checked signal comes for either result,
    // while the request comes only when the package is unchanged.
    QSignalSpy requested(m_view.get(), &SLHistoryViewController::uploadAgainRequested);
    QSignalSpy checked(m_view.get(), &SLHistoryViewController::uploadAgainChecked);
    QTRY_COMPARE(m_view->model()->rowCount(), 3);
    select(2);
    QCOMPARE(m_view->model()->record(2).appName, QStringLiteral("Notes"));
    m_view->uploadAgainButton()->click();
    QVERIFY(!m_view->uploadAgainButton()->isEnabled()); // while the package is read
    // The click returns before the package has been read, so the result has to be awaited. wait()
    // gives false if the signal does not come in time.
    QVERIFY(checked.wait());
    QVERIFY(m_view->uploadAgainButton()->isEnabled());
    if (refusal.isEmpty()) {
        QCOMPARE(requested.count(), 1);
        // The first argument of the first emission: the record that is to be sent again.
        const auto record = requested.first().first().value<UploadRecord>();
        QCOMPARE(record.filePath, m_package);
        QCOMPARE(record.shortLink, QStringLiteral("notes"));
        QVERIFY(alerts.alerts().isEmpty());
    } else {
        QCOMPARE(requested.count(), 0);
        QCOMPARE(alerts.alerts().size(), 1);
        QCOMPARE(alerts.alerts().first().messageText, L(refusal.toLatin1().constData()));
    }
}

void TestHistoryView::newerHistoryIsShownReadOnly()
{
    // Copied first, because the history that knows the path is about to be destroyed.
    const QString path = m_history->path();
    m_tester.reset();
    m_view.reset();
    m_history.reset();
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // Only the version number goes up. The table keeps its shape, so the rows can still be
        // listed.
        QCOMPARE(sqlite3_exec(db, "PRAGMA user_version=2;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Has to stand before the opening that logs the warning. QtTest also fails the test if the
    // expected message does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("opened read-only")));
    // Declared before the view, so it is destroyed after it.
    UploadHistory history(path);
    SLHistoryViewController view(&history, kAccount);
    view.show();
    QVERIFY(view.messageLabel()->isVisible());
    QCOMPARE(view.messageLabel()->text(), L("HistoryReadOnly"));
    QTRY_COMPARE(view.model()->rowCount(), 3); // still listed
}

void TestHistoryView::emptyHistorySaysSo()
{
    UploadHistory history(m_dir.filePath(QStringLiteral("empty.sqlite")));
    SLHistoryViewController view(&history, kAccount);
    view.resize(420, 360);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Waits for the first read to finish, since the label can only speak for a history known to be
    // empty.
    QTRY_VERIFY(!view.model()->canFetchMore({}));
    auto* empty = view.findChild<QLabel*>(QStringLiteral("historyEmptyLabel"));
    QVERIFY(empty->isVisible());
    // An empty history has its own text, apart from the one for a search without a match.
    QCOMPARE(empty->text(), L("HistoryEmpty"));
}

ZEPH_TEST_MAIN(TestHistoryView)
#include "tst_historyview.moc"
