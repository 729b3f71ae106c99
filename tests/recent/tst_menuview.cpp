// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "packages/SLArchiveModel.h"
#include "recent/SLMenuView.h"
#include "recent/SLMenuViewController.h"
#include "testsupport/GuiTestSupport.h"

#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidgetAction>
#include <utime.h>

// Writes archives to disk, loads them through SLArchiveModel into an SLMenuViewController, and
// checks the labels and colours of the view it returns. Each test sets the model before asking for
// the view. Hovering is imitated by sending enter and leave events, and grab() paints the view
// without showing it; only the click test opens a real menu. All tests and rows share one
// temporary folder, so every archive needs a name of its own.
class TestMenuView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fillsFromArchive_data();
    void fillsFromArchive();
    void highlightColoursPlainTextFields();
    void marksAnExpiredProfile_data();
    void marksAnExpiredProfile();
    void mouseUpSendsActionAndClosesMenu();

private:
    QString makeArchive(const QString& name, const QVariantMap& info, qint64 mtime, const QStringList& removed = {});
    QTemporaryDir m_dir;
};

QString TestMenuView::makeArchive(
    const QString& name, const QVariantMap& info, qint64 mtime, const QStringList& removed)
{
    const QString path = m_dir.filePath(name);
    Fixtures::Archive archive;
    archive.app.info = Fixtures::infoPlist(info);
    // Removal comes after infoPlist(), so that a key is gone even if that call put it in and the
    // caller never gave it.
    for (const QString& key : removed) {
        archive.app.info.remove(key);
    }
    // An empty path tells the caller that nothing usable was written.
    if (!Fixtures::writeArchive(path, archive)) {
        return {};
    }
    // The time is set last because writing into the archive would move it again. Access and
    // modification time get the same value, in whole seconds.
    struct utimbuf times = { static_cast<time_t>(mtime), static_cast<time_t>(mtime) };
    ::utime(QFile::encodeName(path).constData(), &times);
    return path;
}

void TestMenuView::fillsFromArchive_data()
{
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("versionLine");

    QTest::newRow("version and build") << QVariantMap { { "CFBundleDisplayName", "Demo" },
        { "CFBundleShortVersionString", "2.1" }, { "CFBundleVersion", "305" } }
                                       << QStringList() << "Demo"
                                       << "版本 2.1 (305)";
    // The version line needs both numbers: with either one missing the text is empty, not a
    // half-filled line.
    QTest::newRow("no build") << QVariantMap { { "CFBundleDisplayName", "NoBuild" },
        { "CFBundleShortVersionString", "2.1" } }
                              << QStringList { "CFBundleVersion" } << "NoBuild"
                              << "";
    QTest::newRow("no version") << QVariantMap { { "CFBundleDisplayName", "NoVersion" }, { "CFBundleVersion", "9" } }
                                << QStringList { "CFBundleShortVersionString" } << "NoVersion"
                                << "";
}

void TestMenuView::fillsFromArchive()
{
    QFETCH(QVariantMap, info);
    QFETCH(QStringList, removed);
    QFETCH(QString, name);
    QFETCH(QString, versionLine);
    // 2026-03-05 14:07 local time: an afternoon, so the marker is 下午.
    const QDateTime when(QDate(2026, 3, 5), QTime(14, 7));
    // The local time becomes seconds since the epoch here and is shown as local time again, so the
    // expected text holds in any time zone.
    const QString path = makeArchive(name + " 2026-3-5, 14.07.xcarchive", info, when.toSecsSinceEpoch(), removed);
    QVERIFY(!path.isEmpty());

    SLMenuViewController controller;
    controller.archiveModel = SLArchiveModel(path);
    // The test owns the view. Being declared after the controller, it is destroyed before it.
    std::unique_ptr<SLMenuView> view(controller.view());
    QCOMPARE(controller.appNameTextField()->text(), name);
    QCOMPARE(controller.applicationVersionTextField()->text(), versionLine);
    // The hour stays in 24-hour form beside the afternoon marker: 14:07, not 02:07.
    QCOMPARE(controller.lastModifiedTextField()->text(), QStringLiteral("2026年03月05日 下午14:07"));
    QVERIFY(!controller.applicationImageView()->pixmap().isNull());
}

void TestMenuView::highlightColoursPlainTextFields()
{
    const QString path = makeArchive("Colours.xcarchive", { { "CFBundleDisplayName", "Colours" } }, 1700000000);
    SLMenuViewController controller;
    controller.archiveModel = SLArchiveModel(path);
    std::unique_ptr<SLMenuView> view(controller.view());
    // A fixed size makes sure that the pixel at (2, 2) lies within the image and near the corner,
    // away from the text.
    view->resize(280, 56);
    auto textColour = [](QLabel* label) { return label->palette().color(QPalette::WindowText); };

    // Colours are compared only after a grab, which forces a paint, so the test also holds when
    // the view sets them while painting.
    view->grab();
    QCOMPARE(textColour(controller.appNameTextField()), QColor(Qt::black));
    QCOMPARE(textColour(controller.lastModifiedTextField()), SLMenuView::windowFrameColor());

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    // sendEvent() delivers the event before it returns, so the state can be checked at once and no
    // real pointer is involved.
    QCoreApplication::sendEvent(view.get(), &enter);
    QVERIFY(view->needHighlight());
    const QImage highlighted = view->grab().toImage();
    QCOMPARE(highlighted.pixel(2, 2), SLMenuView::selectedMenuItemColor().rgba());
    QCOMPARE(textColour(controller.appNameTextField()), QColor(Qt::white));
    QCOMPARE(textColour(controller.applicationVersionTextField()), QColor(Qt::white));

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.get(), &leave);
    QVERIFY(!view->needHighlight());
    const QImage plain = view->grab().toImage();
    // Only a difference is asked for, which leaves the ordinary background colour open.
    QVERIFY(plain.pixel(2, 2) != SLMenuView::selectedMenuItemColor().rgba());
    QCOMPARE(textColour(controller.appNameTextField()), QColor(Qt::black));
    // After leaving, each label must get back its own colour: black for the name, the frame colour
    // for the date.
    QCOMPARE(textColour(controller.lastModifiedTextField()), SLMenuView::windowFrameColor());
}

void TestMenuView::marksAnExpiredProfile_data()
{
    QTest::addColumn<int>("daysLeft");
    QTest::addColumn<bool>("withProfile");
    QTest::addColumn<bool>("marked");
    QTest::newRow("expired") << -1 << true << true;
    QTest::newRow("valid") << 30 << true << false;
    QTest::newRow("no profile") << 0 << false << false;
}

void TestMenuView::marksAnExpiredProfile()
{
    QFETCH(int, daysLeft);
    QFETCH(bool, withProfile);
    QFETCH(bool, marked);
    // The row's tag goes into the name, so the three rows do not write over each other in the
    // shared folder.
    const QString path = m_dir.filePath(QStringLiteral("Profile %1.xcarchive").arg(QTest::currentDataTag()));
    Fixtures::Archive archive;
    if (withProfile) {
        // The date is counted from now, so the valid row does not expire as time passes: -1 is
        // yesterday, 30 a month ahead.
        archive.profile = Fixtures::profileBytes(
            { { "Name", "Demo" }, { "ExpirationDate", QDateTime::currentDateTimeUtc().addDays(daysLeft) } });
    }
    QVERIFY(Fixtures::writeArchive(path, archive));
    SLMenuViewController controller;
    controller.archiveModel = SLArchiveModel(path);
    std::unique_ptr<SLMenuView> view(controller.view());
    view->resize(280, 56);
    QLabel* mark = controller.provisioningExpiredTextField();
    view->grab();
    // The view is never shown, so isVisible() would be false in every row. isVisibleTo() tells
    // whether the mark would appear if the view were shown.
    QCOMPARE(mark->isVisibleTo(view.get()), marked);
    if (marked) {
        QVERIFY(!mark->text().isEmpty());
        QCOMPARE(mark->palette().color(QPalette::WindowText), QColor(0xc0, 0x39, 0x2b));
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(view.get(), &enter);
        view->grab();
        // The highlight overrides the mark's red as well, so that it stays readable on the
        // selection colour.
        QCOMPARE(mark->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
}

void TestMenuView::mouseUpSendsActionAndClosesMenu()
{
    const QString path = makeArchive("Click.xcarchive", { { "CFBundleDisplayName", "Click" } }, 1700000000);
    QMenu menu;
    auto* item = new QWidgetAction(&menu);
    SLMenuViewController controller;
    controller.archiveModel = SLArchiveModel(path);
    SLMenuView* view = controller.view();
    view->setMenuItem(item);
    // The action takes ownership of the widget and the menu owns the action, so the view is a
    // plain pointer here and no unique_ptr.
    item->setDefaultWidget(view);
    menu.addAction(item);
    menu.addAction("Quit");
    QSignalSpy triggered(item, &QAction::triggered);

    // popup() returns at once, unlike exec(), so the test can go on and click.
    menu.popup(QPoint(100, 100));
    QTRY_VERIFY(menu.isVisible());
    QTRY_VERIFY(view->isVisible());
    // Sends press and release straight to the view, with the position in the view's own
    // coordinates.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(20, 20));
    // Exactly one: a click handled by both the view and the menu would trigger the action twice.
    // The trigger is expected at once, while the closing of the menu may take a few event loop
    // rounds.
    QCOMPARE(triggered.count(), 1);
    QTRY_VERIFY(!menu.isVisible());
}

ZEPH_TEST_MAIN(TestMenuView)
#include "tst_menuview.moc"
