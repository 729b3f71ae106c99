// SPDX-License-Identifier: GPL-3.0-or-later
#include "PackageFixtures.h"
#include "account/SRLoginModel.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "devicelog/SLViewDeviceLogController.h"
#include "platform/Localization.h"
#include "service/Configuration.h"
#include "testsupport/GuiTestSupport.h"
#include "upload/SLAppInfoViewController.h"
#include "upload/SLUploadDelegate.h"
#include "upload/SLUploadViewController.h"
#include "upload/SLUploadWindowController.h"
#include "widgets/NavigationStack.h"
#include "widgets/PreferencesWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QWidgetAction>

namespace {
// Names that stay as they are in every language.
const QStringList kNames
    = { "Zeph", "iOS", "Android", "Xcode", "IPA", "APK", "App", "QR", "URL", "MB", "KB", "GB", "adb", "USB" };

/** A text the user reads, with where it was found. */
struct Shown
{
    QString where;
    QString text;
};

// Blank texts are dropped here, so callers can pass whatever a widget returns. A label named
// "title" with a tool tip is recorded as "QLabel title (tool tip)", with the text untrimmed.
void addText(QList<Shown>* out, const QObject* owner, const char* what, const QString& text)
{
    if (!text.trimmed().isEmpty()) {
        out->append({ QStringLiteral("%1 %2 (%3)")
                          .arg(owner->metaObject()->className(), owner->objectName(), QString::fromLatin1(what)),
            text });
    }
}

// Declared ahead because the functions call one another in a circle: collect() reads the actions
// of a widget, and an action may carry a widget that has to be collected in turn.
void collect(QWidget* root, QList<Shown>* out);

// Follows submenus by calling itself, so a menu is read to its full depth without being opened.
void collectActions(const QList<QAction*>& actions, QList<Shown>* out)
{
    for (QAction* action : actions) {
        addText(out, action, "action", action->text());
        // Without a tool tip of its own an action returns one that Qt derives from its text:
        // "&Open" gives "Open". That copy is passed as an empty string, which addText() drops, so
        // only a tool tip set on purpose is recorded.
        addText(
            out, action, "tool tip", action->toolTip() == action->text().remove('&') ? QString() : action->toolTip());
        // Such an action shows a widget in place of its text, so the texts are found in that
        // widget.
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action); widgetAction && widgetAction->defaultWidget()) {
            collect(widgetAction->defaultWidget(), out);
        }
        if (QMenu* menu = action->menu()) {
            addText(out, menu, "menu", menu->title());
            collectActions(menu->actions(), out);
        }
    }
}

// Reads one widget without its children; collect() supplies those. At most one branch of the type
// chain applies, while tool tip and actions are read for any widget. Except for headers and lists,
// hidden widgets are read as well.
void collectOne(QWidget* w, QList<Shown>* out)
{
    // Only a window displays its title; on a widget inside another one it is never seen.
    if (w->isWindow()) {
        addText(out, w, "window title", w->windowTitle());
    }
    addText(out, w, "tool tip", w->toolTip());
    if (auto* label = qobject_cast<QLabel*>(w)) {
        QString text = label->text();
        // Markup is turned into the text the user sees, otherwise tag names such as "span" would
        // count as foreign words. A label set to plain text shows its tags literally and is
        // therefore taken as it is.
        if (Qt::mightBeRichText(text) && label->textFormat() != Qt::PlainText) {
            QTextDocument document;
            document.setHtml(text);
            text = document.toPlainText();
        }
        addText(out, w, "text", text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        addText(out, w, "text", button->text());
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        // Only the placeholder is the program's wording. The content of the field is input and is
        // not judged.
        addText(out, w, "placeholder", line->placeholderText());
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        addText(out, w, "placeholder", plain->placeholderText());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        for (int i = 0; i < combo->count(); ++i) {
            addText(out, w, "item", combo->itemText(i));
        }
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        addText(out, w, "title", group->title());
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            addText(out, w, "tab", tabs->tabText(i));
        }
    } else if (auto* header = qobject_cast<QHeaderView*>(w); header && header->model() && !header->isHidden()) {
        for (int i = 0; i < header->count(); ++i) {
            addText(out, w, "header", header->model()->headerData(i, header->orientation()).toString());
        }
    } else if (auto* list = qobject_cast<QListView*>(w); list && list->model() && !list->isHidden()) {
        // The rows a list shows, such as the levels of the device log.
        QAbstractItemModel* model = list->model();
        // Rows are counted below the list's root index and read in its model column, because a
        // list can show one branch and one column of a larger model, as the file dialog's list
        // does.
        for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
            addText(out, w, "row", model->index(row, list->modelColumn(), list->rootIndex()).data().toString());
        }
    }
    // A menu bar holds its menus as actions, so this is also the way into the main menu.
    collectActions(w->actions(), out);
}

// findChildren() already returns descendants of any depth, so collectOne() is called on each and
// must not descend itself, or texts would be gathered many times over.
void collect(QWidget* root, QList<Shown>* out)
{
    collectOne(root, out);
    const QList<QWidget*> children = root->findChildren<QWidget*>();
    for (QWidget* child : children) {
        collectOne(child, out);
    }
}

/**
 * The texts that are not in the user's language: with the data the test put in (@p data),
 * addresses, names and numbers taken out, no word of Latin letters may be left. A key missing
 * from the string table shows as itself, an English word, and is found the same way.
 */
QStringList foreignTexts(const QList<Shown>& shown, const QStringList& data)
{
    // Three forms count as addresses: web links, mail addresses and package file names such as
    // "demo-1.2.ipa".
    static const QRegularExpression address(QStringLiteral("(https?://\\S+)|(\\S+@\\S+)|(\\b[\\w.-]+\\.(ipa|apk)\\b)"));
    // Two letters make a word. A single one passes: "v2.1" is left with a lone "v" and is not
    // reported.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    QStringList found;
    for (const Shown& item : shown) {
        QString rest = item.text;
        for (const QString& value : data) {
            // A blank takes the place of what is removed, so that the letters on either side do
            // not join into a new word.
            rest.replace(value, QStringLiteral(" "));
        }
        rest.replace(address, QStringLiteral(" "));
        for (const QString& name : kNames) {
            // The look-arounds match a name only where no Latin letter touches it: "App" is
            // removed from "打开App" but stays in "Apple", which is then reported.
            rest.replace(
                QRegularExpression(QStringLiteral("(?<![A-Za-z])%1(?![A-Za-z])").arg(name)), QStringLiteral(" "));
        }
        // The decision is made on what remains, but the report quotes the whole text, so that it
        // can be found in the window.
        if (word.match(rest).hasMatch()) {
            found << QStringLiteral("%1: \"%2\"").arg(item.where, item.text);
        }
    }
    // A text can be gathered by two routes, for example a menu that is both a child widget and the
    // menu of an action.
    found.removeDuplicates();
    return found;
}

// Signs in the user in showView(). It is not among the data taken out, so a view that displayed it
// would be reported for its letters.
const QString kUid = QStringLiteral("fedcba9876543210fedcba9876543210");
} // namespace

// Two sides of one promise: the keys in the sources have a translation, and the finished windows
// show nothing untranslated. The second also catches texts that never went through L().
class TestTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void keysOfTheSourcesAreInTheTable();
    void viewsShowOnlyTableTexts_data();
    void viewsShowOnlyTableTexts();
    void toolkitDialogsSpeakTheLanguage();

private:
    void showView(const QString& view, QList<Shown>* shown, QStringList* data);

    // Holds the archive that the program scans. It is removed with the test object, after the last
    // view has been closed.
    QTemporaryDir m_dir;
    std::unique_ptr<AppDelegate> m_delegate;
};

void TestTexts::initTestCase()
{
    NavigationStack::setAnimationDuration(0);
    const QString archives = m_dir.filePath("Archives");
    Fixtures::Archive archive;
    archive.app.info = Fixtures::infoPlist({ { "CFBundleDisplayName", "DemoApp" },
        { "CFBundleShortVersionString", "2.1" }, { "CFBundleVersion", "305" } });
    // Gives the scan one archive to find, named DemoApp, so that the signed-in view and the status
    // menu have content.
    QVERIFY(Fixtures::writeArchive(archives + "/2026-03-05/DemoApp 2026-3-5, 14.07.xcarchive", archive));
    qputenv("ZEPH_ARCHIVE_FOLDER", archives.toUtf8());
    // Names a file that is never created, so the result does not depend on a tool installed on the
    // machine.
    qputenv("ZEPH_XCODEBUILD", m_dir.filePath("no-xcodebuild").toUtf8());
    // Has to follow the qputenv() calls, so that the configuration is read with the new values in
    // place.
    Configuration::reload();
}

// A row that signs a user in must not affect the next: the "login" row counts on nobody being
// signed in.
void TestTexts::init()
{
    ZephTest::resetDefaults();
}

void TestTexts::cleanup()
{
    m_delegate.reset();
    // Objects handed to deleteLater() go only when their event is delivered. Sending it here keeps
    // widgets of this view from living on into the next row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestTexts::keysOfTheSourcesAreInTheTable()
{
    // Every string literal handed to L(), also inside a choice such as L(ok ? "A" : "B"), is in
    // the table the program loads (built from the .ts file): a missing key comes back as itself.
    static const QRegularExpression call(QStringLiteral("\\bL\\(((?:[^()]|\\([^()]*\\))*)\\)"));
    // A backslash takes the next character with it, so an escaped quote does not end the literal.
    // The capture is the text as written in the source, escapes included.
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    QStringList missing;
    QDirIterator it(
        QStringLiteral(ZEPH_SOURCE_DIR "/src"), { "*.cpp", "*.h" }, QDir::Files, QDirIterator::Subdirectories);
    int keys = 0;
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(file.readAll());
        // The call pattern allows one level of inner parentheses, so L(f(x) ? "A" : "B") is taken
        // whole, and the inner loop then finds both keys, A and B.
        for (auto calls = call.globalMatch(source); calls.hasNext();) {
            const QString arguments = calls.next().captured(1);
            for (auto literals = literal.globalMatch(arguments); literals.hasNext();) {
                const QString key = literals.next().captured(1);
                ++keys;
                const QString text = L(key);
                // A text equal to its key cannot be told from a missing one, so an entry of the
                // table must differ from its key to pass.
                if (text.isEmpty() || text == key) {
                    missing << QStringLiteral("%1: %2").arg(QFileInfo(file.fileName()).fileName(), key);
                }
            }
        }
    }
    // Without this, a wrong source folder or a pattern that matches nothing would let the test
    // pass unchecked.
    QVERIFY(keys > 0);
    QVERIFY2(missing.isEmpty(), qPrintable("not in the string table: " + missing.join(", ")));
}

// The value is the word showView() branches on. Only "login" stays signed out, and the two upload
// rows work without the application delegate.
void TestTexts::viewsShowOnlyTableTexts_data()
{
    QTest::addColumn<QString>("view");
    QTest::newRow("main window, signed out") << "login";
    QTest::newRow("main window, signed in") << "welcome";
    QTest::newRow("preferences") << "preferences";
    QTest::newRow("device log") << "devicelog";
    QTest::newRow("upload form") << "upload";
    QTest::newRow("upload running, then retried") << "uploading";
}

// Opens the view, adds its texts to @p shown and the Latin words that are data to @p data. The
// results go through pointers because QTRY_VERIFY returns without a value, which needs a void
// function.
void TestTexts::showView(const QString& view, QList<Shown>* shown, QStringList* data)
{
    if (view == "upload" || view == "uploading") {
        auto window = std::make_unique<ZephTest::UploadWindow>();
        window->showDemoForm();
        // The names in the demo record are data in Latin letters, so they are exempted.
        const QVariantMap& record = window->controller->appInfo();
        *data << record.value("appName").toString() << record.value("packageName").toString();
        if (view == "uploading") {
            // The signals are emitted by hand, so the form reacts as it does to an upload although
            // none runs. The texts are collected once, after the last signal.
            UploadFlow* flow = window->controller->flow();
            Q_EMIT flow->stageChanged(UploadFlow::Stage::Uploading);
            UploadProgress progress;
            // 10 << 20 is 10485760 bytes and 5 << 20 is 5242880, so the update reports half of the
            // total.
            progress.start(10 << 20, 0);
            progress.update(5 << 20, 2000);
            Q_EMIT flow->progress(progress);
            Q_EMIT flow->retryPending(UploadFlow::Stage::Uploading, 1, 3, 2000, QStringLiteral("cut"));
        }
        collect(window->window, shown);
        return;
    }
    // The sign-in comes before the delegate is made, because the launch decides by it which view
    // the main window shows. The user name is Chinese and the mail address is covered by the
    // address pattern, so neither has to be listed as data.
    if (view != "login") {
        SRLoginModel::setLoginWithUId(
            kUid, "key", { { "userName", QStringLiteral("李四") }, { "userEmail", "li@example.org" } });
    }
    m_delegate = std::make_unique<AppDelegate>();
    m_delegate->applicationDidFinishLaunching();
    *data << "DemoApp"
          << "com.example.demo";
    if (view == "preferences") {
        m_delegate->preferencesWindowController()->showWindow();
        collect(m_delegate->preferencesWindowController(), shown);
    } else if (view == "devicelog") {
        m_delegate->viewDeviceLog();
        collect(m_delegate->viewDeviceLogController(), shown);
    } else {
        // Only this row waits for the scan. value(0) returns null while the menu is empty, so the
        // cast fails and the check is tried again instead of reading past the end.
        if (view == "welcome") {
            // The scan fills the status menu's first slot with the archive.
            QTRY_VERIFY(qobject_cast<QWidgetAction*>(m_delegate->statusMenu()->actions().value(0)));
        }
        collect(m_delegate->window(), shown);
        collectActions(m_delegate->statusMenu()->actions(), shown);
    }
}

void TestTexts::viewsShowOnlyTableTexts()
{
    QFETCH(QString, view);
    // Takes the alerts a view raises while it opens, so that none waits for a user.
    ZephTest::AlertRecorder alerts;
    QStringList data;
    QList<Shown> shown;
    showView(view, &shown, &data);
    // A failed check inside showView() returns from that function alone, so the failure has to be
    // looked up here before going on with half-filled lists.
    if (QTest::currentTestFailed()) {
        return;
    }
    // An empty list has no foreign text in it and would pass without anything having been read.
    QVERIFY(!shown.isEmpty());
    const QStringList foreign = foreignTexts(shown, data);
    QVERIFY2(foreign.isEmpty(), qPrintable("\n" + foreign.join("\n")));
}

// Covers the words that come from Qt and not from the program's table. They depend on the default
// locale and on Qt's translations, both set up before the test runs.
void TestTexts::toolkitDialogsSpeakTheLanguage()
{
    // Qt formats in the language shown: sizes and dates of the file dialog's columns.
    QCOMPARE(QLocale().language(), QLocale::Chinese);
    QCOMPARE(QLocale().script(), QLocale::SimplifiedChineseScript);
    // The long Chinese form, 2026年3月5日, contains the month sign; an English date would not.
    const QString date = QLocale().toString(QDate(2026, 3, 5), QLocale::LongFormat);
    QVERIFY2(date.contains(QStringLiteral("月")), qPrintable(date));

    // The file dialog as the program opens it where no platform dialog is used: its labels,
    // buttons, column headers and the type of a folder, all in the language of the program.
    QTemporaryDir folder;
    // One folder and one file, so that the type column has a cell of each kind and the size column
    // has a value to format.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("构建")));
    QFile file(folder.filePath(QStringLiteral("数据.ipa")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(2048, 'x')) == 2048);
    // Closed before the dialog opens, so that all 2048 bytes are written when the model reads the
    // size.
    file.close();
    QFileDialog dialog(nullptr, QStringLiteral("打开"), folder.path());
    // Only Qt's own dialog is made of widgets and a model that can be walked; a platform dialog
    // would offer neither.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.show();
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model);
    const QModelIndex root = model->index(folder.path());
    // The model reads folders in a thread of its own, so the two rows appear some time after
    // show().
    QTRY_COMPARE(model->rowCount(root), 2);
    QList<Shown> shown;
    collect(&dialog, &shown);
    // Read from the model itself, because collect() takes a single column of a list and would miss
    // the cells for size, type and date.
    for (int column = 0; column < model->columnCount(root); ++column) {
        addText(&shown, model, "column", model->headerData(column, Qt::Horizontal).toString());
        for (int row = 0; row < 2; ++row) {
            addText(&shown, model, "cell", model->index(row, column, root).data().toString());
        }
    }
    // The names of files and folders (the sidebar shows the home folder) are data; "KiB" is the
    // IEC unit symbol, the same in Qt's Chinese locale data.
    QStringList data = folder.path().split('/', Qt::SkipEmptyParts);
    // The dialog shows single folder names, so paths are split: "/home/user" gives "home" and
    // "user". The empty part before the first slash must be skipped, since replacing an empty
    // string would put blanks between all letters and hide real words.
    data << QDir::homePath().split('/', Qt::SkipEmptyParts);
    // The address pattern does not cover this file name: its \w stands for ASCII characters, and
    // the part before ".ipa" is Chinese.
    data << QStringLiteral("数据.ipa") << QStringLiteral("KiB");
    const QStringList foreign = foreignTexts(shown, data);
    QVERIFY2(foreign.isEmpty(), qPrintable("\n" + foreign.join("\n")));

    // The standard buttons of Qt's own dialogs.
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    QList<Shown> buttonTexts;
    collect(&buttons, &buttonTexts);
    // One text for each of the three buttons; fewer would mean that a button was not read.
    QCOMPARE(buttonTexts.size(), 3);
    QVERIFY2(foreignTexts(buttonTexts, {}).isEmpty(), qPrintable(foreignTexts(buttonTexts, {}).join("\n")));
}

// The language is fixed here and not taken from the machine, since the tests compare with Chinese
// texts and formats.
int main(int argc, char** argv)
{
    // As the program's main() does before it makes the application.
    Localization::useFormatsOf(QStringLiteral("zh-hans"));
    ZephTest::prepareEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ZephTest::setUpApplication();
    TestTexts tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_texts.moc"
