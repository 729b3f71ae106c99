// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/PackageInspection.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "platform/Resources.h"
#include "service/Configuration.h"
#include "testsupport/GuiTestSupport.h"
#include "upload/ProgressIndicator.h"
#include "upload/SLAppInfoViewController.h"
#include "upload/SLDragDropView.h"
#include "upload/SLDragDropViewController.h"
#include "upload/SLDrogDropViewDelege.h"
#include "upload/SLLodingViewController.h"
#include "upload/SLUploadWindowController.h"
#include "widgets/NavigationStack.h"

#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>

namespace {
// Records what a drop view tells its delegate: two counters and the list of paths in the order of
// the drops. Calls that must not happen show up as well, as a counter that stayed at 0 or a list
// that grew by too much.
class DropDelegate : public QObject, public SLDrogDropViewDelege
{
    Q_OBJECT
    Q_INTERFACES(SLDrogDropViewDelege)
public:
    int entered = 0;
    int exited = 0;
    QStringList dropped;
    void draggingEntered() override { ++entered; }
    void draggingExited() override { ++exited; }
    void dragConcludeWithFilePath(const QString& path) override { dropped << path; }
};

// The caller owns the result and has to keep it alive as long as an event uses it, since drag
// events only point to their data. The paths need not exist, because only their names are used.
QMimeData* fileList(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    data->setUrls(urls);
    return data;
}

/** Counts the posts of one broadcast notification for as long as it lives. */
class PostCounter : public QObject
{
public:
    explicit PostCounter(const char* name)
    {
        NotificationCenter::defaultCenter()->addObserver(QString::fromLatin1(name), this, [this] { ++count; });
    }
    int count = 0;
};

QColor centre(QWidget* widget)
{
    // grab() paints the widget anew, so a change of state shows here without waiting for a
    // repaint.
    return widget->grab().toImage().pixelColor(widget->width() / 2, widget->height() / 2);
}

QString workPath(const QString& name)
{
    // The folder itself is made in initTestCase().
    return QDir(Configuration::instance().workFolder).filePath(name);
}
} // namespace

// Tests the views of the upload window one at a time, without a service or a real package. Drags
// are events sent by hand, and the form is filled from records written in the tests, under the
// same keys the form reads. Checks of focus or typing first wait until the window is active.
class TestUploadViews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init() { ZephTest::resetDefaults(); }

    void navigationStackWithRoot();
    void navigationStackWithoutRoot();
    void navigationStackAnimates();

    void dragOffers_data();
    void dragOffers();
    void dropPassesTheFirstPath();
    void dragWithoutFilesIsRefused();
    void controllerPassesItsDelegate();

    void uploadWindowPostsOnEveryClose();
    void loadingViewSpins();

    void formFromRecord_data();
    void formFromRecord();
    void formInstallTypeChanges();
    void formChecksSettingsAtTheField_data();
    void formChecksSettingsAtTheField();
    void formRefusesShortLinksOfSeveralSegments_data();
    void formRefusesShortLinksOfSeveralSegments();
    void formShowsPackageTextsAsText_data();
    void formShowsPackageTextsAsText();
    void formIcon_data();
    void formIcon();
    void formProvisioning_data();
    void formProvisioning();
};

void TestUploadViews::initTestCase()
{
    // Pushes and pops are immediate unless a test sets a duration for its own stack, as
    // navigationStackAnimates() does.
    NavigationStack::setAnimationDuration(0);
    QVERIFY(!Configuration::instance().ensureWorkFolder().isEmpty());
}

void TestUploadViews::navigationStackWithRoot()
{
    QWidget host;
    host.resize(300, 200);
    auto* root = new QLabel("root");
    auto* stack = new NavigationStack(QRect(0, 0, 300, 200), root, &host);
    host.show();
    QCOMPARE(stack->topView(), root);
    QVERIFY(root->isVisible());

    // A QPointer turns null when its widget is deleted, which is how the end of this test sees
    // that the popped views are gone.
    QPointer<QWidget> first = new QLabel("first");
    QPointer<QWidget> second = new QLabel("second");
    stack->pushView(first, true);
    stack->pushView(second, true);
    // The list runs from the bottom of the stack to the top.
    QCOMPARE(stack->views(), (QList<QWidget*> { root, first, second }));
    // Only the top view is visible; the ones beneath stay in the stack but are hidden.
    QVERIFY(second->isVisible());
    QVERIFY(!first->isVisible());
    QVERIFY(!root->isVisible());
    // A pushed view is resized to the area the stack was created with, whatever size it had.
    QCOMPARE(second->geometry(), QRect(0, 0, 300, 200));

    stack->popToRootViewAnimated(true);
    QCOMPARE(stack->views(), QList<QWidget*> { root });
    QVERIFY(root->isVisible());
    QTRY_VERIFY(!first && !second); // views above the root go with the pop
}

void TestUploadViews::navigationStackWithoutRoot()
{
    QWidget host;
    // A stack may start with no root. topView() is then null, and callers have to expect that.
    auto* stack = new NavigationStack(QRect(0, 0, 200, 100), nullptr, &host);
    host.show();
    QCOMPARE(stack->topView(), nullptr);
    auto* form = new QLabel("form");
    stack->pushView(form, true);
    QCOMPARE(stack->topView(), form);
    // With no root there is nothing to keep, so the pop removes the pushed form too and leaves the
    // stack empty.
    stack->popToRootViewAnimated(true);
    QCOMPARE(stack->topView(), nullptr);
    QVERIFY(stack->views().isEmpty());
}

void TestUploadViews::navigationStackAnimates()
{
    // The duration is static, but a stack keeps the value it was created with. It is set just
    // before the constructor and put back right after it, so this stack still animates and the
    // later tests do not, even if a check below fails.
    NavigationStack::setAnimationDuration(120);
    QWidget host;
    host.resize(300, 200);
    auto* root = new QLabel("root");
    auto* stack = new NavigationStack(QRect(0, 0, 300, 200), root, &host);
    NavigationStack::setAnimationDuration(0);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto* form = new QLabel("form");
    stack->pushView(form, true);
    // Checked right after the push: with 120 ms to run, the form is still on its way.
    QVERIFY(stack->isAnimating());
    QVERIFY(form->x() > 0); // comes in from the right
    QTRY_VERIFY(!stack->isAnimating());
    QCOMPARE(form->pos(), QPoint(0, 0));
    // The view beneath is hidden once the movement is over.
    QVERIFY(!root->isVisible());
}

void TestUploadViews::dragOffers_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("allowed");
    QTest::addColumn<int>("offered");
    QTest::addColumn<bool>("highlighted");
    // The column holds int, so the enum values are converted once here. That also lets them be
    // combined with | into a plain number.
    const int copy = Qt::CopyAction;
    const int link = Qt::LinkAction;
    const int move = Qt::MoveAction;
    // With both actions allowed the view takes the link, which leaves the user's file where it is.
    QTest::newRow("ipa, link allowed") << QStringList { "/pkgs/Demo.ipa" } << (copy | link) << link << true;
    QTest::newRow("apk, copy only") << QStringList { "/pkgs/Demo.apk" } << copy << copy << true;
    QTest::newRow("move only: refused, so never lit")
        << QStringList { "/pkgs/Demo.ipa" } << move << int(Qt::IgnoreAction) << false;
    // Accepting and lighting up are separate decisions: any file may be dropped, but only a
    // package lights the view.
    QTest::newRow("text file is offered but not lit")
        << QStringList { "/docs/notes.txt" } << (copy | link) << link << false;
    // The extension is compared with its case, so a name in capitals is accepted without the
    // light.
    QTest::newRow("capitals IPA") << QStringList { "/pkgs/DEMO.IPA" } << copy << copy << false;
    QTest::newRow("package first of several") << QStringList { "/pkgs/a.apk", "/docs/b.txt" } << copy << copy << true;
    // Only the first path decides about the light, as it is also the one that a drop hands on.
    QTest::newRow("package second of several") << QStringList { "/docs/b.txt", "/pkgs/a.apk" } << copy << copy << false;
}

void TestUploadViews::dragOffers()
{
    QFETCH(QStringList, paths);
    QFETCH(int, allowed);
    QFETCH(int, offered);
    QFETCH(bool, highlighted);
    // The constructor logs this message, so it has to be announced before the view exists.
    QTest::ignoreMessage(QtInfoMsg, "initializing view");
    SLDragDropView view;
    view.resize(200, 120);
    DropDelegate delegate;
    view.setDelegate(&delegate);
    view.show();
    // Taken before the drag as the colour to return to. The view was given a size so that its
    // centre lies well inside.
    const QColor idle = centre(&view);

    std::unique_ptr<QMimeData> data(fileList(paths));
    QDragEnterEvent enter(QPoint(50, 50), Qt::DropActions(allowed), data.get(), Qt::LeftButton, Qt::NoModifier);
    // The event is delivered directly and handled before the call returns, so no mouse or window
    // system takes part.
    QCoreApplication::sendEvent(&view, &enter);
    // A refused event may still carry an action, so it is multiplied by the acceptance: link is 4
    // * 1 = 4, and anything refused is 0, the value of IgnoreAction.
    QCOMPARE(int(enter.dropAction()) * enter.isAccepted(), offered);
    QCOMPARE(enter.isAccepted(), offered != int(Qt::IgnoreAction));
    QCOMPARE(view.isDragin(), highlighted);
    QCOMPARE(delegate.entered, highlighted ? 1 : 0);
    // A lit view is white at its centre. Together with the next check this also shows that the
    // idle colour is not white.
    QCOMPARE(centre(&view) == QColor(Qt::white), highlighted);
    QCOMPARE(centre(&view) == idle, !highlighted);

    if (!enter.isAccepted()) {
        return; // Qt sends no leave to a view that refused the drag
    }
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&view, &leave);
    QVERIFY(!view.isDragin());
    // Every accepted drag reports its leave, even when it never lit the view and entered stayed 0.
    QCOMPARE(delegate.exited, 1);
    QCOMPARE(centre(&view), idle);
}

void TestUploadViews::dropPassesTheFirstPath()
{
    QTest::ignoreMessage(QtInfoMsg, "initializing view");
    SLDragDropView view;
    DropDelegate delegate;
    view.setDelegate(&delegate);
    std::unique_ptr<QMimeData> data(fileList({ "/pkgs/first.ipa", "/pkgs/second.apk" }));
    // A drop follows an enter, as in a real drag, so the view is lit when the drop comes.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    QVERIFY(view.isDragin());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QTest::ignoreMessage(QtInfoMsg, "concludeDragOperation:");
    QCoreApplication::sendEvent(&view, &drop);
    QVERIFY(drop.isAccepted());
    // Two files were dropped, but only the first is handed on.
    QCOMPARE(delegate.dropped, QStringList { "/pkgs/first.ipa" });
    QCOMPARE(view.filePath(), QStringLiteral("/pkgs/first.ipa"));
    QVERIFY(!view.isDragin());
    // A drop ends the light without a call to draggingExited(); that one belongs to drags that
    // leave the view. A delegate must not count on it after a drop.
    QCOMPARE(delegate.exited, 0);

    // Any file is handed on; the delegate decides what it is.
    std::unique_ptr<QMimeData> text(fileList({ "/docs/readme.txt" }));
    QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, text.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &again);
    QVERIFY(again.isAccepted());
    QVERIFY(!view.isDragin());
    QDropEvent second(QPointF(5, 5), Qt::CopyAction, text.get(), Qt::LeftButton, Qt::NoModifier);
    QTest::ignoreMessage(QtInfoMsg, "concludeDragOperation:");
    QCoreApplication::sendEvent(&view, &second);
    // The first path is still in the list, so this also shows that each drop was reported exactly
    // once.
    QCOMPARE(delegate.dropped, (QStringList { "/pkgs/first.ipa", "/docs/readme.txt" }));
}

void TestUploadViews::dragWithoutFilesIsRefused()
{
    QTest::ignoreMessage(QtInfoMsg, "initializing view");
    SLDragDropView view;
    DropDelegate delegate;
    view.setDelegate(&delegate);
    // Mime data of another kind, with no URLs in it, must be refused outright and leave the view
    // as it was.
    QMimeData colour;
    colour.setColorData(QColor(Qt::red));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, &colour, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    QVERIFY(!enter.isAccepted());
    QVERIFY(!view.isDragin());
    QCOMPARE(delegate.entered, 0);
    QVERIFY(view.filePath().isEmpty());
}

void TestUploadViews::controllerPassesItsDelegate()
{
    // Declared before the controller, so it is destroyed after it and the pointer stays valid
    // throughout.
    DropDelegate delegate;
    QTest::ignoreMessage(QtInfoMsg, "initializing view");
    SLDragDropViewController controller(&delegate);
    QCOMPARE(controller.dragDropView()->delegate(), &delegate);
    std::unique_ptr<QMimeData> data(fileList({ "/pkgs/x.apk" }));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Comparing the pointers is not enough: the event shows that the view really calls the
    // delegate it was given.
    QCoreApplication::sendEvent(controller.dragDropView(), &enter);
    QCOMPARE(delegate.entered, 1);
}

void TestUploadViews::uploadWindowPostsOnEveryClose()
{
    // Counts from before the window exists, so a post made too early would be noticed as well.
    PostCounter enabled(NotificationNames::EnableBuildItem);
    SLUploadWindowController window;
    window.setContentView(new QLabel("content"));
    window.showWindow();
    QVERIFY(window.isVisible());
    window.close(); // the close box
    QCOMPARE(enabled.count, 1);
    window.close(); // already closed: nothing more
    QCOMPARE(enabled.count, 1);

    // The window can be shown again after closing, and then closing it posts once more.
    window.showWindow();
    QCloseEvent event; // the window system's close
    // Sent straight to the window, without close(), so the post has to come from the handling of
    // the event and not from a particular caller.
    QCoreApplication::sendEvent(&window, &event);
    QCOMPARE(enabled.count, 2);
}

void TestUploadViews::loadingViewSpins()
{
    SLLodingViewController loading;
    // The indicator runs from construction on; the view has not been shown at this point.
    QVERIFY(loading.loadingIndicator()->isAnimating());
    QVERIFY(!loading.loadingText()->text().isEmpty());
    loading.loadingText()->setText("导出中");
    loading.loadingIndicator()->stopAnimation();
    QVERIFY(!loading.loadingIndicator()->isAnimating());
}

void TestUploadViews::formFromRecord_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<bool>("shortcutEnabled");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("passwordEnabled");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("version");

    // What the inspection of a package alone yields. The rows add the keys that come from the
    // service, or replace one of these.
    const QVariantMap identity { { "appName", "Demo" }, { "packageName", "org.zeph.demo" }, { "appVersion", "1.2" },
        { "appBuild", "34" }, { "fileSize", "11.77MB" }, { "createdDate", "2026-12-20 10:00" } };
    auto with = [&identity](const QVariantMap& extra) {
        // Works on a copy, so no row changes the base of the next. insert() replaces an existing
        // key, which the row with the empty build needs.
        QVariantMap record = identity;
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
            record.insert(it.key(), it.value());
        }
        return record;
    };
    QTest::newRow("known app: link shown, not editable")
        << with({ { "urlCanbeModified", "0" }, { "shortcutUrl", "demo" } }) << false << "demo" << 0 << false << ""
        << "1.2 (34)";
    QTest::newRow("new app: link editable")
        << with({ { "urlCanbeModified", "1" }, { "shortcutUrl", "fresh" } }) << true << "fresh" << 0 << false << ""
        << "1.2 (34)";
    // The pop-up index is the install type less one: type "2" selects index 1, the password
    // install.
    QTest::newRow("password type with its password")
        << with({ { "urlCanbeModified", "0" }, { "installType", "2" }, { "password", "pw1" } }) << false << "" << 1
        << true << "pw1"
        << "1.2 (34)";
    QTest::newRow("public type keeps the password, disabled")
        << with({ { "urlCanbeModified", "0" }, { "installType", "1" }, { "password", "pw2" } }) << false << "" << 0
        << false << "pw2"
        << "1.2 (34)";
    // Without the flag from the service the short link stays locked, just as with "0".
    QTest::newRow("prepare failed: only the inspection") << identity << false << "" << 0 << false << ""
                                                         << "1.2 (34)";
    // The build is always put in brackets after the version, so an empty one leaves an empty pair.
    QTest::newRow("empty build") << with({ { "appBuild", "" } }) << false << "" << 0 << false << ""
                                 << "1.2 ()";
    // Type 9 would be index 8, but the pop-up has three items, so the form falls back to the
    // first.
    QTest::newRow("type outside the items") << with({ { "installType", "9" } }) << false << "" << 0 << false << ""
                                            << "1.2 (34)";
}

void TestUploadViews::formFromRecord()
{
    QFETCH(QVariantMap, record);
    QFETCH(bool, shortcutEnabled);
    QFETCH(QString, shortcut);
    QFETCH(int, selected);
    QFETCH(bool, passwordEnabled);
    QFETCH(QString, password);
    QFETCH(QString, version);
    SLAppInfoViewController form;
    // The record has to be set before loadView(), which fills the fields from it.
    form.setAppInfo(record);
    form.setAppType(1);
    form.loadView();
    QCOMPARE(form.appNameTextField()->text(), QStringLiteral("Demo"));
    QCOMPARE(form.identifierTextField()->text(), QStringLiteral("org.zeph.demo"));
    QCOMPARE(form.versionTextField()->text(), version);
    QCOMPARE(form.appSizeTextField()->text(), QStringLiteral("11.77MB"));
    QCOMPARE(form.createdDateTextField()->text(), QStringLiteral("2026-12-20 10:00"));
    QCOMPARE(form.shortcutUrlTextField()->isEnabled(), shortcutEnabled);
    QCOMPARE(form.shortcutUrlTextField()->text(), shortcut);
    QCOMPARE(form.installTypePopup()->currentIndex(), selected);
    QCOMPARE(form.installPasswordTextField()->isEnabled(), passwordEnabled);
    QCOMPARE(form.installPasswordTextField()->text(), password);
    QCOMPARE(form.installPasswordTextField()->echoMode(), QLineEdit::Password);

    form.appNameTextField()->setText("Renamed");
    form.applicationDescriptionTextField()->setPlainText("what changed\nsecond line");
    // Read back from the widgets and not from the record, so the changed name and the new
    // description must come out.
    const QVariantMap settings = form.getApplicationSetting();
    // The reverse of the row's mapping: index 1 is sent as type "2".
    QCOMPARE(settings.value("installType").toString(), QString::number(selected + 1));
    QCOMPARE(settings.value("name").toString(), QStringLiteral("Renamed"));
    QCOMPARE(settings.value("shortcut").toString(), shortcut);
    // A password that came with the record is returned even while its field is disabled, as in the
    // row for the public type.
    QCOMPARE(settings.value("password").toString(), password);
    QCOMPARE(settings.value("description").toString(), QStringLiteral("what changed\nsecond line"));
    // Exactly these five keys. A setting added to the form has to be added here too.
    QCOMPARE(settings.size(), 5);
}

void TestUploadViews::formInstallTypeChanges()
{
    SLAppInfoViewController form;
    form.setAppInfo({ { "appName", "Demo" }, { "installType", "2" }, { "password", "from-service" } });
    // Showing the form loads its view, so loadView() need not be called first.
    form.show();
    QVERIFY(form.isViewLoaded());
    QComboBox* popup = form.installTypePopup();
    QLineEdit* password = form.installPasswordTextField();
    QVERIFY(password->isEnabled());

    popup->setCurrentIndex(0);
    // A change of index from code does not emit activated(), so the action has to be called by
    // hand.
    form.installTypeChanged();
    QVERIFY(!password->isEnabled());
    // Leaving the password type empties the field, so an old password is not sent along with a
    // public install.
    QCOMPARE(password->text(), QString());

    popup->setCurrentIndex(1);
    form.installTypeChanged();
    QVERIFY(password->isEnabled());
    // Going back enables the field but does not bring "from-service" back; the user has to enter a
    // password again.
    QCOMPARE(password->text(), QString());
    QTest::keyClicks(password, "typed");
    QCOMPARE(form.getApplicationSetting().value("password").toString(), QStringLiteral("typed"));
    QCOMPARE(form.getApplicationSetting().value("installType").toString(), QStringLiteral("2"));

    // Picking through the pop-up's own signal runs the same action.
    popup->setCurrentIndex(2);
    Q_EMIT popup->activated(2);
    // Index 2, type "3", is also an install without a password.
    QVERIFY(!password->isEnabled());
    QCOMPARE(password->text(), QString());
}

void TestUploadViews::formChecksSettingsAtTheField_data()
{
    QTest::addColumn<int>("installType");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("problem");
    QTest::newRow("public, no password") << 1 << ""
                                         << "";
    // The only row with a problem: the password type is the one that needs a password.
    QTest::newRow("password, none") << 2 << "" << L("InstallPasswordMissing");
    QTest::newRow("password, given") << 2 << "secret"
                                     << "";
    QTest::newRow("private, no password") << 3 << ""
                                          << "";
}

void TestUploadViews::formChecksSettingsAtTheField()
{
    QFETCH(int, installType);
    QFETCH(QString, password);
    QFETCH(QString, problem);
    SLAppInfoViewController form;
    form.setAppInfo({ { "appName", "Demo" }, { "installType", QString::number(installType) } });
    form.show();
    // Key presses and focusWidget() depend on the window being the active one.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(form.installTypePopup()->count(), 3);
    QCOMPARE(form.installTypePopup()->itemText(1), QStringLiteral("密码安装"));
    // Types nothing in the rows with an empty password. The only row that types has type 2, which
    // enables the field.
    QTest::keyClicks(form.installPasswordTextField(), password);
    form.appNameTextField()->setText("Renamed");

    // checkSettings() returns true when all is in order and otherwise shows the hint at the field,
    // so it has to run before the hint is looked at.
    QCOMPARE(form.checkSettings(), problem.isEmpty());
    QCOMPARE(form.installPasswordHintLabel()->isVisible(), !problem.isEmpty());
    QCOMPARE(form.installPasswordHintLabel()->text(), problem);
    // The form keeps what was entered.
    QCOMPARE(form.getApplicationSetting().value("name").toString(), QStringLiteral("Renamed"));
    QCOMPARE(form.getApplicationSetting().value("installType").toString(), QString::number(installType));
    if (!problem.isEmpty()) {
        // The cursor is put in the field at fault, so the user can type at once.
        QCOMPARE(QApplication::focusWidget(), form.installPasswordTextField());
        // Typing the password takes the note away.
        QTest::keyClicks(form.installPasswordTextField(), "x");
        QVERIFY(!form.installPasswordHintLabel()->isVisible());
        QVERIFY(form.checkSettings());
    }
}

void TestUploadViews::formRefusesShortLinksOfSeveralSegments_data()
{
    // Each of these characters would split or end the last part of the page's address, so the link
    // would no longer be one segment.
    QTest::addColumn<QString>("shortcut");
    QTest::newRow("a blank") << "my app";
    QTest::newRow("a slash") << "demo/beta";
    QTest::newRow("a question mark") << "demo?x";
    QTest::newRow("a hash") << "demo#1";
}

void TestUploadViews::formRefusesShortLinksOfSeveralSegments()
{
    QFETCH(QString, shortcut);
    SLAppInfoViewController form;
    // "1" makes the link editable, since a locked field could not take the typing below.
    form.setAppInfo({ { "appName", "Demo" }, { "shortcutUrl", "demo" }, { "urlCanbeModified", "1" } });
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.shortcutUrlTextField()->setText(shortcut);

    QVERIFY(!form.checkSettings());
    QVERIFY(form.shortcutHintLabel()->isVisible());
    QCOMPARE(form.shortcutHintLabel()->text(), L("ShortcutNotOneSegment"));
    // Only the field at fault gets a hint. The record has no install type, so no password is asked
    // for.
    QVERIFY(!form.installPasswordHintLabel()->isVisible());
    QCOMPARE(QApplication::focusWidget(), form.shortcutUrlTextField());
    QCOMPARE(form.getApplicationSetting().value("shortcut").toString(), shortcut); // kept as typed
    // Typing takes the note away; one segment passes.
    form.shortcutUrlTextField()->selectAll();
    // The text was selected first, so the typing replaces it. Added to "my app" it would still be
    // refused.
    QTest::keyClicks(form.shortcutUrlTextField(), "demo-beta");
    QVERIFY(!form.shortcutHintLabel()->isVisible());
    QVERIFY(form.checkSettings());
}

void TestUploadViews::formShowsPackageTextsAsText_data()
{
    // Names the key of the record whose value the test replaces with markup.
    QTest::addColumn<QString>("key");
    QTest::newRow("version") << "appVersion";
    QTest::newRow("build") << "appBuild";
    QTest::newRow("identifier") << "packageName";
    QTest::newRow("size") << "fileSize";
    QTest::newRow("date") << "createdDate";
    QTest::newRow("profile name") << "provisioning";
}

void TestUploadViews::formShowsPackageTextsAsText()
{
    QFETCH(QString, key);
    // Holds tags and an entity: read as rich text, the tags would vanish and the entity would turn
    // into a plain ampersand.
    const QString markup = QStringLiteral("1.0<i>x</i><b>&amp;</b>");
    QVariantMap record { { "appName", "Demo" }, { "packageName", "org.zeph.demo" }, { "appVersion", "1.0" },
        { "appBuild", "7" }, { "fileSize", "1.00MB" }, { "createdDate", "2026-12-20" } };
    // The profile is a map of its own inside the record, so the markup goes into its name; the
    // other keys take it directly.
    if (key == "provisioning") {
        record.insert(key,
            QVariantMap { { "name", markup }, { "teamName", "Team" }, { "type", "ad-hoc" },
                { "expirationDate", "2020-01-01T00:00:00Z" }, { "deviceCount", 2 }, { "expired", true } });
    } else {
        record.insert(key, markup);
    }
    SLAppInfoViewController form;
    form.setAppInfo(record);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Finds the label that shows the key. Version and build share one label, so both keys lead to
    // it.
    QLabel* label = key == "appVersion" || key == "appBuild" ? form.versionTextField()
        : key == "packageName"                               ? form.identifierTextField()
        : key == "fileSize"                                  ? form.appSizeTextField()
        : key == "createdDate"                               ? form.createdDateTextField()
                                                             : form.provisioningTextField();
    // Looks for the markup as a part, because labels such as the version add text around the
    // value.
    QVERIFY2(label->text().contains(markup), qPrintable(label->text()));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // A label with word wrap may ask for less width than its text has, so its size hint would
    // prove nothing.
    if (!label->wordWrap()) {
        // Drawn as written: as wide as its characters, tags included (as markup it would be narrower).
        QVERIFY(label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(label->text()));
    }
}

void TestUploadViews::formIcon_data()
{
    QTest::addColumn<bool>("iconExists");
    QTest::newRow("icon file present") << true;
    QTest::newRow("icon file missing: DefaultIcon.png") << false;
}

void TestUploadViews::formIcon()
{
    QFETCH(bool, iconExists);
    // One plain colour makes the centre of the scaled picture easy to compare.
    QImage red(60, 60, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QString iconPath = workPath("test-icon.png");
    // The row with the icon runs first and leaves its file behind, so it is removed before the row
    // that needs it missing.
    QFile::remove(iconPath);
    if (iconExists) {
        QVERIFY(red.save(iconPath));
    }
    SLAppInfoViewController form;
    form.setAppInfo({ { "appName", "Demo" }, { "iconPath", iconPath } });
    form.loadView();
    // When the file is missing, the form must show the default picture from the resources and not
    // an empty one.
    const QImage expected = iconExists ? red : QImage(Resources::imagePath("DefaultIcon.png"));
    QVERIFY(!expected.isNull());
    // Both sides are converted to one format, since images that hold the same picture may differ
    // in format after loading.
    QCOMPARE(form.iconImage().convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
    const QPixmap shown = form.iconImageView()->pixmap();
    // The pixmap has to fill the view in logical units, whatever the pixel ratio of the screen.
    QCOMPARE(shown.deviceIndependentSize().toSize(), form.iconImageView()->size());
    const QImage image = shown.toImage();
    QCOMPARE(image.pixelColor(1, 1).alpha(), 0); // corner clipped by the radius
    // rgb() leaves the transparency out, so only the colours are compared. Scaling keeps the
    // centre at the centre.
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).rgb(),
        expected.pixelColor(expected.width() / 2, expected.height() / 2).rgb());
}

void TestUploadViews::formProvisioning_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("daysLeft");
    // Holds the key of the text and not the text itself, because the date has to be put in at run
    // time.
    QTest::addColumn<QString>("warningKey");
    QTest::newRow("no profile") << false << 0 << QString();
    QTest::newRow("valid for a month") << true << 30 << QString();
    QTest::newRow("expires in three days") << true << 3 << "ProvisioningExpiresSoonWarning";
    QTest::newRow("expired yesterday") << true << -1 << "ProvisioningExpiredWarning";
}

void TestUploadViews::formProvisioning()
{
    QFETCH(bool, present);
    QFETCH(int, daysLeft);
    QFETCH(QString, warningKey);
    // Counted from now, so the rows keep their meaning on whatever day the test runs.
    const QDateTime expiration = QDateTime::currentDateTimeUtc().addDays(daysLeft);
    QVariantMap record { { "appName", "Demo" }, { "packageName", "org.zeph.demo" } };
    // Without a profile the key is left out altogether; the form must then hide both labels.
    if (present) {
        record.insert("provisioning",
            QVariantMap { { "name", "Demo Ad Hoc" }, { "teamName", "Example Team" }, { "type", "ad-hoc" },
                { "expirationDate", expiration.toString(Qt::ISODate) }, { "deviceCount", 4 },
                { "expired", daysLeft < 0 } });
    }
    SLAppInfoViewController form;
    form.setAppInfo(record);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QLabel* facts = form.provisioningTextField();
    QLabel* warning = form.provisioningWarningLabel();
    QCOMPARE(facts->isVisible(), present);
    QCOMPARE(warning->isVisible(), !warningKey.isEmpty());
    // The labels are hidden in this case, so their texts are not looked at.
    if (!present) {
        return;
    }
    // The device count is looked for with its blanks, so that a 4 within the date cannot pass for
    // it.
    for (const QString& part : { QStringLiteral("Demo Ad Hoc"), QStringLiteral("Example Team"),
             L("ProvisioningTypeAdHoc"), QStringLiteral(" 4 ") }) {
        QVERIFY2(facts->text().contains(part), qPrintable(facts->text() + " lacks " + part));
    }
    // The record holds the time in UTC, but the form shows local time, so the expected date is
    // converted too. Near midnight the two can be different days.
    const QString shownDate = PackageRecord::createdDate(expiration.toLocalTime());
    QVERIFY2(facts->text().contains(shownDate), qPrintable(facts->text()));
    if (!warningKey.isEmpty()) {
        // The warning has to name the same date as the facts, put into the translated text.
        QVERIFY2(warning->text().contains(L(warningKey).arg(shownDate)), qPrintable(warning->text()));
        // Above the settings, where it is read before the upload button.
        QVERIFY(warning->mapTo(&form, QPoint(0, 0)).y() < form.shortcutUrlTextField()->mapTo(&form, QPoint(0, 0)).y());
    }
}

ZEPH_TEST_MAIN(TestUploadViews)
#include "tst_uploadviews.moc"
