// SPDX-License-Identifier: GPL-3.0-or-later
// The upload and device log windows on small and scaled screens: their first size fits the
// free area of the screen, so that the upload button, the progress line, the log's search
// field and its status line stay on it. Runs at a scale of 2 on
// offscreen screens of the sizes a user has (the screens are set before the application starts).
#include "FakeTransport.h"
#include "account/SRLoginModel.h"
#include "devicelog/SLViewDeviceLogController.h"
#include "testsupport/GuiTestSupport.h"
#include "upload/SLAppInfoViewController.h"
#include "upload/SLUploadViewController.h"
#include "upload/SLUploadWindowController.h"
#include "widgets/NavigationStack.h"
#include "widgets/WindowPlacement.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>

namespace {
const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");

/** The screens of the run, in device pixels; with a scale of 2 each is half as large in logical pixels. */
const QList<QSize>& screenSizes()
{
    static const QList<QSize> sizes { { 1600, 1000 }, { 1280, 720 }, { 2560, 1600 } };
    return sizes;
}

/** Writes the offscreen platform's screen list, side by side, into @p dir; returns the platform argument. */
QByteArray offscreenWithScreens(const QString& dir)
{
    QJsonArray screens;
    int x = 0;
    for (const QSize& size : screenSizes()) {
        screens.append(QJsonObject { { "name", QStringLiteral("%1x%2").arg(size.width()).arg(size.height()) },
            { "x", x }, { "y", 0 }, { "width", size.width() }, { "height", size.height() }, { "logicalDpi", 96 },
            { "logicalBaseDpi", 96 }, { "dpr", 1 } });
        x += size.width();
    }
    const QString path = dir + QStringLiteral("/screens.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    file.write(QJsonDocument(QJsonObject { { "screens", screens } }).toJson());
    return "offscreen:configfile=" + path.toUtf8();
}

/** The screen of that name: Qt lists the screens in an order of its own. */
QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) {
            return screen;
        }
    }
    return nullptr;
}

/** A stand-in for the main window near the top left of @p screen's free area: windows open over it. */
void placeOwner(QWidget& owner, QScreen* screen)
{
    owner.setScreen(screen);
    owner.setGeometry(QRect(screen->availableGeometry().topLeft() + QPoint(10, 10), QSize(200, 100)));
}

bool inside(const QRect& outer, QWidget* widget)
{
    const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return outer.contains(global);
}
} // namespace

class TestUploadWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void firstGeometry_data();
    void firstGeometry();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void deviceLogFitsTheScreen_data() { fitsTheScreen_data(); }
    void deviceLogFitsTheScreen();
};

void TestUploadWindow::initTestCase()
{
    NavigationStack::setAnimationDuration(0);
    QCOMPARE(QGuiApplication::screens().size(), screenSizes().size());
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    SRLoginModel::setLoginWithUId(kUid, "user-api-key", { { "userKey", kUid }, { "userName", "Dev" } });
}

void TestUploadWindow::firstGeometry_data()
{
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("geometry");
    // The least size 360×300 and a frame of 4, 32, 4, 4 in every row.
    QTest::newRow("room enough: the size asked for, centred")
        << QSize(560, 520) << QRect(0, 0, 1280, 800) << QRect(360, 154, 560, 520);
    QTest::newRow("too low: as high as the area leaves")
        << QSize(560, 520) << QRect(0, 0, 800, 500) << QRect(120, 32, 560, 464);
    QTest::newRow("too narrow and too low, beside a panel")
        << QSize(560, 520) << QRect(100, 24, 500, 400) << QRect(104, 56, 492, 364);
    QTest::newRow("smaller than the least it needs: the least, at the area's corner")
        << QSize(560, 520) << QRect(0, 0, 300, 200) << QRect(4, 32, 360, 300);
}

void TestUploadWindow::firstGeometry()
{
    QFETCH(QSize, wanted);
    QFETCH(QRect, available);
    QFETCH(QRect, geometry);
    QCOMPARE(WindowPlacement::firstGeometry(wanted, QSize(360, 300), available, QMargins(4, 32, 4, 4)), geometry);
}

void TestUploadWindow::fitsTheScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("shrunk");
    QTest::newRow("1600×1000 at scale 2") << "1600x1000" << true;
    QTest::newRow("1280×720 at scale 2") << "1280x720" << true;
    QTest::newRow("2560×1600 at scale 2 keeps its size") << "2560x1600" << false;
}

void TestUploadWindow::fitsTheScreen()
{
    QFETCH(QString, screen);
    QFETCH(bool, shrunk);
    QScreen* target = screenNamed(screen);
    QVERIFY(target);
    const QRect available = target->availableGeometry();
    QTemporaryDir dir;
    const QString path = dir.filePath("Demo.ipa");
    QFile package(path);
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.resize(1 << 20);
    package.close();

    // Opened over the main window, as the welcome view does.
    QWidget owner;
    placeOwner(owner, target);
    auto* controller = new SLUploadViewController;
    controller->setBeginView("1");
    auto* window = new SLUploadWindowController(&owner);
    window->setContentView(controller->view());
    window->showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->screen(), target);

    // The form, then an upload under way: the progress line shows.
    controller->setFilePath(path);
    controller->appInfo() = { { "appName", "Demo" }, { "packageName", "org.zeph.small.screen" },
        { "appVersion", "1.0" }, { "appBuild", "1" }, { "fileSize", "1.00MB" }, { "createdDate", "2026-12-21" },
        { "provisioning",
            QVariantMap { { "name", "Demo Ad Hoc" }, { "teamName", "Example Team" }, { "type", "ad-hoc" },
                { "expirationDate", "2020-01-01T00:00:00Z" }, { "deviceCount", 2 }, { "expired", true } } } };
    controller->showApplicationInfo();
    QVERIFY(controller->appInfoViewController());
    controller->flow()->setTransport(std::make_unique<FakeTransport>()); // the upload never ends by itself
    controller->uploadButtonClicked();
    QVERIFY(controller->isUploading());
    QCoreApplication::processEvents();

    QVERIFY2(available.contains(window->frameGeometry()),
        qPrintable(QStringLiteral("window %1,%2 %3×%4 on %5×%6")
                       .arg(window->frameGeometry().x())
                       .arg(window->frameGeometry().y())
                       .arg(window->frameGeometry().width())
                       .arg(window->frameGeometry().height())
                       .arg(available.width())
                       .arg(available.height())));
    QCOMPARE(window->height() < 520, shrunk);
    const QRect shown(window->mapToGlobal(QPoint(0, 0)), window->size());
    for (QWidget* part : std::initializer_list<QWidget*> { controller->uploadButton(), controller->cancelButton(),
             controller->uploadProgressBar(), controller->progressLabel() }) {
        QVERIFY2(part->isVisible(), qPrintable(part->objectName()));
        QVERIFY2(inside(shown, part) && inside(available, part), qPrintable(part->objectName()));
    }
    controller->cancelUpload();
    delete window;
}

void TestUploadWindow::deviceLogFitsTheScreen()
{
    QFETCH(QString, screen);
    QFETCH(bool, shrunk);
    QScreen* target = screenNamed(screen);
    QVERIFY(target);
    const QRect available = target->availableGeometry();
    QWidget owner;
    placeOwner(owner, target);
    SLViewDeviceLogController window;
    const QSize designed = window.size();
    window.showWindow(&owner);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.screen(), target);
    QVERIFY2(available.contains(window.frameGeometry()),
        qPrintable(QStringLiteral("window %1×%2 on %3×%4")
                       .arg(window.frameGeometry().width())
                       .arg(window.frameGeometry().height())
                       .arg(available.width())
                       .arg(available.height())));
    QCOMPARE(window.size() != designed, shrunk);
    for (QWidget* part : std::initializer_list<QWidget*> { window.logSearchField(), window.statusBar() }) {
        QVERIFY2(part->isVisible() && inside(available, part), qPrintable(part->objectName()));
    }
}

int main(int argc, char** argv)
{
    ZephTest::prepareEnvironment();
    QTemporaryDir screens;
    qputenv("QT_QPA_PLATFORM", offscreenWithScreens(screens.path()));
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ZephTest::setUpApplication();
    TestUploadWindow tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_uploadwindow.moc"
