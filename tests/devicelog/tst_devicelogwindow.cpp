// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppDelegate.h"
#include "devicelog/DeviceLogCapture.h"
#include "devicelog/SLDeviceLogCellView.h"
#include "devicelog/SLViewDeviceLogController.h"
#include "devicelog/TextMeasure.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "service/Configuration.h"
#include "testsupport/GuiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

namespace {
// The tests run the device log window against a shell script that plays the device tool, then
// compare what the window shows, copies, saves and paints with text built here. A
// FakeDeviceConsole has to exist before the window, because it points the resource folder at the
// script. Output then travels from the script through a pipe into the window's store, and from
// there through the filters to the table rows. It arrives while the event loop runs, so tests wait
// with QTRY checks and let later output go with release(). Tests of styling and geometry take a
// window whose tool has already ended and append entries themselves.
const QString kArrow = QString(DeviceLogShaper::kArrow);

// The raw form, as the tool writes it and as a saved file holds it: line("10:11:12", "a", "x")
// gives "Jan 15 10:11:12 iPhone a[42] <Notice>: x" and a newline. The process id is 42 throughout,
// so tests that need another id spell the line out.
QByteArray line(const char* time, const char* process, const char* message)
{
    return QByteArray("Jan 15 ") + time + " iPhone " + process + "[42] <Notice>: " + message + "\n";
}

// The shown form of what line() makes from the same arguments: the date is gone, and the process
// id has given way to a space, the arrow and one more space. Only the message is read as UTF-8, so
// text beyond Latin-1 belongs there and not in the time or process.
QString entry(const char* time, const char* process, const char* message)
{
    return QString::fromLatin1(time) + " iPhone " + QString::fromLatin1(process) + ' ' + kArrow
        + "  <Notice>: " + QString::fromUtf8(message) + "\n";
}

/**
 * A stand-in for the device console: a script among the resources that writes the given
 * bytes, one read after another, each after what it says on its standard error for that
 * step. Before each step after the first it waits until the test releases it, so that every
 * read reaches the pipe, and the window, on its own.
 */
class FakeDeviceConsole final
{
public:
    // Everything the script needs is on disk when the constructor returns, so a window can be
    // opened at once. The list said may be shorter than reads: value() gives an empty array past
    // its end, and that step then writes nothing to standard error.
    explicit FakeDeviceConsole(
        const QList<QByteArray>& reads, bool executable = true, const QList<QByteArray>& said = {})
    {
        // The cd lets the script use bare file names such as read0, whatever directory the window
        // starts it in. With no reads this line is the whole script, so the tool ends at once with
        // no output.
        QString script = QStringLiteral("#!/bin/sh\ncd '%1'\n").arg(m_dir.path());
        for (int i = 0; i < reads.size(); ++i) {
            QFile chunk(m_dir.filePath(QStringLiteral("read%1").arg(i)));
            chunk.open(QIODevice::WriteOnly);
            chunk.write(reads.at(i));
            QFile error(m_dir.filePath(QStringLiteral("said%1").arg(i)));
            error.open(QIODevice::WriteOnly);
            error.write(said.value(i));
            // Step 0 has no gate and runs as soon as the tool starts. Step 1 polls for a file
            // named gate1, step 2 for gate2, so the script stays alive at a gate until the test
            // creates that file.
            if (i > 0) {
                script += QStringLiteral("while [ ! -e gate%1 ]; do sleep 0.01; done\n").arg(i);
            }
            // Standard error is written first, so what the tool says for a step has left the
            // script before that step's log bytes do.
            script += QStringLiteral("cat said%1 >&2\ncat read%1\n").arg(i);
        }
        QFile tool(m_dir.filePath(QStringLiteral("deviceconsole")));
        tool.open(QIODevice::WriteOnly);
        tool.write(script.toUtf8());
        tool.close();
        // The script is closed first, so its buffered text is on disk before anything can run it.
        // With executable false the owner gets no execute bit, and starting the tool fails as
        // unstartableToolShowsNothing() needs.
        tool.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner : QFile::ReadOwner);
        // An environment variable belongs to the whole process, so only one fake can be in force
        // at a time, and it must be set before a window starts its tool.
        qputenv("ZEPH_RESOURCE_DIR", m_dir.path().toLocal8Bit());
    }
    // Unset here so that a later test without a fake, such as closingEndsTheRelay(), finds the
    // real tool. Tests declare the fake before the window they own, so that window is destroyed
    // first and the script's folder outlives it.
    ~FakeDeviceConsole() { qunsetenv("ZEPH_RESOURCE_DIR"); }

    /** Lets read @p i go to the pipe. */
    void release(int i)
    {
        // Opening for writing creates the empty file the script polls for. The file stays, so a
        // release that comes before the script reaches its gate is not lost; releasing step 2
        // early still has no effect until step 1 has run.
        QFile gate(m_dir.filePath(QStringLiteral("gate%1").arg(i)));
        gate.open(QIODevice::WriteOnly);
    }

private:
    // Holds the script, its data and the gates, and removes them when the fake goes out of scope.
    QTemporaryDir m_dir;
};

// The fixed size matters to the tests: 60 rows must not fit into 500 pixels of height, or there
// would be nothing to scroll. The caller owns the window; tests that watch it delete itself call
// release() on the result and keep a QPointer.
std::unique_ptr<SLViewDeviceLogController> openWindow()
{
    auto controller = std::make_unique<SLViewDeviceLogController>();
    controller->resize(800, 500);
    controller->show();
    return controller;
}

/** A window whose tool wrote nothing and has ended, for entries the test appends itself. */
std::unique_ptr<SLViewDeviceLogController> openQuietWindow()
{
    // Waiting for the end means no output or change of status can interfere with entries appended
    // later. A timeout only warns, because QVERIFY returns without a value and cannot be used in a
    // function that returns one; the checks in the calling test then decide.
    auto controller = openWindow();
    if (!QTest::qWaitFor([&] { return controller->capture()->hasEnded(); })) {
        qWarning("the quiet tool did not end");
    }
    return controller;
}

// Reads by row, after filters and search, so the result can be shorter than logContentList(),
// which counts the entries stored.
QStringList shownEntries(const SLViewDeviceLogController& controller)
{
    QStringList entries;
    for (std::int64_t row = 0; row < controller.numberOfRowsInTableView(); ++row) {
        entries << controller.entryForRow(row);
    }
    return entries;
}

// Found by object name, as are the other labels and buttons. Renaming one in the window makes
// findChild() return null, and the call on it crashes instead of failing a check.
QString statusLineOf(const SLViewDeviceLogController& controller)
{
    return controller.findChild<QLabel*>("statusLabel")->text();
}

QToolButton* followButton(const SLViewDeviceLogController& controller)
{
    return controller.findChild<QToolButton*>("followButton");
}

// The messages count from 0 in each call, and the time is the same for each line. Two calls with
// the same process and level therefore give equal entries, so tests tell them apart by process,
// level or number of rows.
QByteArray lines(int count, const char* process, const char* level = "Notice")
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        text += QByteArray("Jan 15 10:11:12 iPhone ") + process + "[42] <" + level + ">: " + QByteArray::number(i)
            + "\n";
    }
    return text;
}

/** Checks the row of @p name in @p model, as a click on its box does. */
void check(DeviceLogFacetModel* model, const char* name)
{
    // A name enters the list only after its entries have been taken in, which can be later than
    // the rows appear, hence the wait. A failed check returns from this helper alone; the calling
    // test goes on and fails at its next comparison.
    QTRY_VERIFY(model->rowOfName(name) >= 0);
    QVERIFY(model->setData(model->index(model->rowOfName(name)), Qt::Checked, Qt::CheckStateRole));
}

// Layout is brought up to date first, since rectOfRow() answers in viewport coordinates and the
// grabbed image has to show the same positions.
QColor pixelOfRow(SLViewDeviceLogController& controller, std::int64_t row)
{
    controller.logTable()->layoutNow();
    const QRect rect = controller.logTable()->rectOfRow(row);
    const QImage image = controller.logTable()->viewport()->grab().toImage();
    // The right edge of a row holds no text.
    return image.pixelColor(rect.right() - 2, rect.center().y());
}
} // namespace

// The class holds no state. What the tests share belongs to the process: the saved defaults, the
// resource folder variable, the clipboard and the notification center. Each test therefore sets up
// its own fake and window and relies on nothing an earlier one left behind.
class TestDeviceLogWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test and again before each data row, so a setting changed in
    // one run does not decide the outcome of the next.
    void init() { ZephTest::resetDefaults(); }

    void rowsAlternateAndFollowTheNewest();
    void searchIsCaseSensitive();
    void searchFollowsArrivals();
    void cleanKeepsTheSearch();
    void copyTakesTheSelectedRows();
    void saveWritesTheRowsShown();
    void styling_data();
    void styling();
    void rowHeights();
    void columnResizeMeasuresAgain();
    void tableTallerThanTheScrollBarCounts();
    void rowsWrapToTheWindowsWidth_data();
    void rowsWrapToTheWindowsWidth();
    void characterSplitBetweenReadsStaysWhole();
    void filtersCombineWithSearch();
    void olderEntriesInTheWorkFolderReadAsInMemory();
    void followAndPause_data();
    void followAndPause();
    void filterChangeWhilePausedResetsTheCount_data();
    void filterChangeWhilePausedResetsTheCount();
    void statusLine_data();
    void statusLine();
    void unstartableToolShowsNothing();
    void closingPostsTheNotification();
    void closingEndsTheRelay();
    void shellOpensWindowsAndFinds();
};

void TestDeviceLogWindow::rowsAlternateAndFollowTheNewest()
{
    QByteArray many;
    for (int i = 0; i < 60; ++i) {
        // The pointer from constData() lives until the end of this statement, which is enough
        // because line() copies the text.
        many += line("10:11:12", "SpringBoard", QByteArray::number(i).constData());
    }
    // The first read is kept to two rows so that both are in view while their colours are checked.
    // The second is long enough to force scrolling.
    FakeDeviceConsole tool(
        { line("10:11:12", "SpringBoard", "first") + line("10:11:13", "backboardd", "second"), many });
    auto controller = openWindow();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(2));
    QCOMPARE(shownEntries(*controller),
        (QStringList { entry("10:11:12", "SpringBoard", "first"), entry("10:11:13", "backboardd", "second") }));
    // Even rows are grey and odd ones white. The colour is checked twice, as the window reports it
    // and as the table paints it, since either could be right without the other.
    QCOMPARE(controller->backgroundColorForRow(0), QColor(245, 245, 245));
    QCOMPARE(controller->backgroundColorForRow(1), QColor(Qt::white));
    QCOMPARE(pixelOfRow(*controller, 0), QColor(245, 245, 245));
    QCOMPARE(pixelOfRow(*controller, 1), QColor(Qt::white));

    tool.release(1);
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(62));
    QTRY_VERIFY(controller->capture()->hasEnded());
    controller->logTable()->layoutNow();
    // With 62 rows the last index is 61, and visibleRows() includes both ends. A first visible row
    // above 0 shows that the table really scrolled and did not just have room for everything.
    QCOMPARE(controller->logTable()->visibleRows().second, std::int64_t(61));
    QVERIFY(controller->logTable()->visibleRows().first > 0);
    const QRect last = controller->logTable()->rectOfRow(61);
    // The last row must be in view down to its bottom edge; visibleRows() alone would also accept
    // one that is cut off.
    QVERIFY(last.bottom() < controller->logTable()->viewport()->height());
}

void TestDeviceLogWindow::searchIsCaseSensitive()
{
    FakeDeviceConsole tool({ line("10:11:12", "SpringBoard", "notice me") + line("10:11:13", "kernel", "plain") });
    auto controller = openWindow();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(2));
    // Setting a text does not search by itself, so searchLogWithKeyWord() has to follow. "Notice"
    // is found in both rows because the level "<Notice>" is part of the searched text, while
    // "notice" occurs only in the first message.
    controller->logSearchField()->setText("Notice");
    controller->searchLogWithKeyWord();
    QVERIFY(controller->isSearchMode());
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(2));
    controller->logSearchField()->setText("NOTICE");
    controller->searchLogWithKeyWord();
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(0));
    controller->logSearchField()->setText("notice");
    controller->searchLogWithKeyWord();
    QCOMPARE(shownEntries(*controller), QStringList { entry("10:11:12", "SpringBoard", "notice me") });
}

void TestDeviceLogWindow::searchFollowsArrivals()
{
    // Neither entry of the first read holds "kernel", so the search starts with an empty table.
    // The row that shows up later can only have come through the filter for arriving entries.
    FakeDeviceConsole tool({ line("10:11:12", "SpringBoard", "one") + line("10:11:13", "backboardd", "two"),
        line("10:11:14", "kernel", "three") + line("10:11:15", "backboardd", "four") });
    auto controller = openWindow();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(2));
    controller->logSearchField()->setText("kernel");
    controller->searchLogWithKeyWord();
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(0));
    QCOMPARE(controller->searchString(), QString("kernel"));

    tool.release(1);
    // The wait is on the number stored, not on the rows: three of the four entries are filtered
    // out, so the row count would not tell when the whole read has been taken in.
    QTRY_COMPARE(controller->logContentList().count(), std::int64_t(4));
    QCOMPARE(shownEntries(*controller), QStringList { entry("10:11:14", "kernel", "three") });
    controller->logTable()->layoutNow();
    QCOMPARE(controller->logTable()->visibleRows().second, std::int64_t(0));

    // The field's clear button: every entry again, those that came during the search too.
    controller->logSearchField()->clear();
    // Clearing the field ends the search at once, with no call to searchLogWithKeyWord(). The
    // search string is then null and not just empty, which isNull() tells apart.
    QVERIFY(!controller->isSearchMode());
    QVERIFY(controller->searchString().isNull());
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(4));
    QCOMPARE(controller->entryForRow(3), entry("10:11:15", "backboardd", "four"));
}

void TestDeviceLogWindow::cleanKeepsTheSearch()
{
    FakeDeviceConsole tool({ line("10:11:12", "kernel", "a") + line("10:11:13", "backboardd", "b") });
    auto controller = openWindow();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(2));
    controller->logSearchField()->setText("kernel");
    controller->searchLogWithKeyWord();
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(1));
    // Cleaning empties the store but leaves the keyword in force. The two entries appended below
    // are both stored, and only the one from "kernel" is shown.
    controller->cleanLog();
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(0));
    QCOMPARE(controller->logContentList().count(), std::int64_t(0));
    QVERIFY(controller->isSearchMode());

    controller->appendLog(entry("10:11:14", "backboardd", "c"));
    controller->appendLog(entry("10:11:15", "kernel", "d"));
    QCOMPARE(shownEntries(*controller), QStringList { entry("10:11:15", "kernel", "d") });
    QCOMPARE(controller->logContentList().count(), std::int64_t(2));
}

void TestDeviceLogWindow::copyTakesTheSelectedRows()
{
    FakeDeviceConsole tool(
        { line("10:11:12", "a", "zero") + line("10:11:13", "b", "one") + line("10:11:14", "c", "two") });
    auto controller = openWindow();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(3));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // The clicks are aimed with rectOfRow(), so the rows need their final positions before the
    // first one.
    controller->logTable()->layoutNow();
    // A click on row 2, then a control-click on row 0: copied in ascending order.
    QTest::mouseClick(
        controller->logTable()->viewport(), Qt::LeftButton, {}, controller->logTable()->rectOfRow(2).center());
    QTest::mouseClick(controller->logTable()->viewport(), Qt::LeftButton, Qt::ControlModifier,
        controller->logTable()->rectOfRow(0).center());
    controller->copy();
    QCOMPARE(clipboard->text(), entry("10:11:12", "a", "zero") + entry("10:11:14", "c", "two"));

    // The window's Copy command does the same.
    controller->logTable()->selectRowIndexes(1, 1, false);
    controller->activateWindow();
    controller->findChild<QAction*>("copyAction")->trigger();
    QCOMPARE(clipboard->text(), entry("10:11:13", "b", "one"));

    // Copying with nothing selected empties the clipboard; it does not leave the text of the
    // previous copy there.
    controller->logTable()->deselectAll();
    controller->copy();
    QCOMPARE(clipboard->text(), QString());
}

void TestDeviceLogWindow::saveWritesTheRowsShown()
{
    FakeDeviceConsole tool({ line("10:11:12", "kernel", "grüße") + line("10:11:13", "backboardd", "b")
        + line("10:11:14", "kernel", "c") });
    auto controller = openWindow();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(3));
    controller->logSearchField()->setText("kernel");
    controller->searchLogWithKeyWord();

    QTemporaryDir dir;
    const QString path = dir.filePath("saved.txt");
    // The recorder answers in place of the file dialog and has to exist before saveLogFile() runs.
    // One answer is queued for two saves, so the second finds none and counts as cancelled.
    ZephTest::FilePanelRecorder panels;
    panels.answerNext({ path });
    controller->saveLogFile();
    QCOMPARE(panels.requests().size(), 1);
    const FilePanelRequest& request = panels.requests().first();
    QCOMPARE(request.kind, FilePanelRequest::Save);
    QCOMPARE(request.fileName, QString("DeviceLog.txt"));
    QCOMPARE(request.allowedTypes, QStringList { "txt" });
    QCOMPARE(request.window.data(), controller.get());
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Every field of the device's line: date, device, process, process id, level, message.
    QCOMPARE(saved.readAll(), line("10:11:12", "kernel", "grüße") + line("10:11:14", "kernel", "c"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "saved.txt" });

    // Cancelled: nothing written.
    controller->saveLogFile();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "saved.txt" });
}

void TestDeviceLogWindow::styling_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QList<int>>("boldStarts");
    QTest::addColumn<int>("highlightAt");
    // The positions follow from this text: the time starts at 0 and takes 8 characters, " iPhone "
    // brings the process to 16, "SpringBoard" ends at 27, and after a space the arrow stands at
    // 28. The first "Board" is inside the process name, at 16 + 6 = 22. The two in the message
    // must stay unmarked.
    const QString styled = entry("10:11:12", "SpringBoard", "Board again Board");
    // The bold starts are compared in the order of the formats: time, arrow, process. That is why
    // 28 comes before 16. A highlight of -1 means that none is expected.
    QTest::newRow("time, arrow, process") << styled << QString() << QList<int> { 0, 28, 16 } << -1;
    QTest::newRow("first keyword occurrence only") << styled << QString("Board") << QList<int> { 0, 28, 16 } << 22;
    QTest::newRow("no time, no arrow") << QString("lo world Board\n") << QString("Board") << QList<int> {} << 9;
    // "com.apple.x" is as long as "SpringBoard", so the arrow is at 28 again, but a process name
    // with dots is not set in bold and 16 is missing from the list.
    QTest::newRow("arrow but dotted process") << QString("10:11:12 iPhone com.apple.x " + kArrow + "  <Notice>: x\n")
                                              << QString() << QList<int> { 0, 28 } << -1;
}

void TestDeviceLogWindow::styling()
{
    FakeDeviceConsole tool({});
    QFETCH(QString, entry);
    QFETCH(QString, keyword);
    QFETCH(QList<int>, boldStarts);
    QFETCH(int, highlightAt);
    auto controller = openQuietWindow();
    controller->appendLog(entry);
    // The default keyword mode shows only matching rows, so row 0 exists because the keyword is
    // empty or occurs in the entry.
    controller->logSearchField()->setText(keyword);
    controller->searchLogWithKeyWord();
    const DeviceLogStyledText styled = controller->viewForRow(0);
    QCOMPARE(styled.text, entry);
    QList<int> bold;
    QList<int> highlighted;
    // Bold and highlight are collected apart, because a format range need not carry both. The
    // length check makes sure that a highlight covers the keyword and no more.
    for (const QTextLayout::FormatRange& range : styled.formats) {
        if (range.format.hasProperty(QTextFormat::FontWeight) && range.format.fontWeight() == QFont::Bold) {
            bold << range.start;
            QCOMPARE(range.format.fontFamilies(), SLDeviceLogCellView::boldLogFont().families());
        }
        if (range.format.background().color() == QColor(255, 255, 0)) {
            highlighted << range.start;
            QCOMPARE(range.length, keyword.size());
        }
    }
    QCOMPARE(bold, boldStarts);
    QCOMPARE(highlighted, highlightAt < 0 ? QList<int> {} : QList<int> { highlightAt });
}

void TestDeviceLogWindow::rowHeights()
{
    FakeDeviceConsole tool({});
    const QFont font = SLDeviceLogCellView::logFont();
    QVERIFY(QFontInfo(font).fixedPitch());
    QCOMPARE(QFontInfo(font).pointSizeF(), 12.0);
    // The height of one line is the unit for the checks below. A final newline adds an empty line,
    // so "abc" with a newline measures two units, while an empty text measures nothing.
    const qreal one = sizeWithWidth("abc", 600, font).height();
    QVERIFY(one > 0);
    QCOMPARE(sizeWithWidth("abc\n", 600, font).height(), 2 * one);
    QCOMPARE(sizeWithWidth("abc\ndef\n", 600, font).height(), 3 * one);
    QCOMPARE(sizeWithWidth("", 600, font).height(), 0.0);
    // Wrapped within the width: as many lines as the fixed-width characters need.
    const int perLine = int(600 / QFontMetricsF(font).horizontalAdvance('x'));
    // The number of lines is rounded up in integers. If 60 characters fit on a line, (200 + 59) /
    // 60 gives 4, since three lines hold only 180 of the 200.
    QCOMPARE(sizeWithWidth(QString(200, 'x'), 600, font).height(), ((200 + perLine - 1) / perLine) * one);
    // The width returned is the width offered, not that of the text.
    QCOMPARE(sizeWithWidth("abc", 600, font).width(), 600.0);

    auto controller = openQuietWindow();
    controller->appendLog("10:11:12 no newline");
    controller->appendLog(entry("10:11:12", "a", "one line and its newline"));
    controller->appendLog(entry("10:11:12", "a", "three\nlines"));
    // A single line without a newline: the formula alone gives less than the line.
    QCOMPARE(controller->heightOfRow(0), one);
    // A row is 1.3 times its text height less 12, with the text height passed through a float.
    // With a line of 16 pixels, two lines give 32 × 1.3 − 12 = 29.6 and three give 50.4. One line
    // would give 8.8, less than the 16 it needs, so row 0 is expected to have the height of the
    // line itself.
    QCOMPARE(controller->heightOfRow(1), double(float(2 * one)) * 1.3 - 12);
    QCOMPARE(controller->heightOfRow(2), double(float(3 * one)) * 1.3 - 12);
    controller->logTable()->layoutNow();
    // The table works in whole pixels and rounds up, so 50.4 becomes 51 and the last line is not
    // cut.
    QCOMPARE(controller->logTable()->rectOfRow(2).height(), int(std::ceil(controller->heightOfRow(2))));
}

void TestDeviceLogWindow::columnResizeMeasuresAgain()
{
    FakeDeviceConsole tool({});
    auto controller = openQuietWindow();
    // 300 characters do not fit on one line at either width, so the row wraps before and after and
    // only the number of lines changes.
    const QString longEntry = entry("10:11:12", "a", QByteArray(300, 'x').constData());
    controller->appendLog(longEntry);
    controller->logTable()->layoutNow();
    const int wide = controller->logTable()->rectOfRow(0).height();
    QCOMPARE(wide, int(std::ceil(controller->heightOfRow(0))));
    const int before = controller->logTable()->columnWidth();
    controller->resize(520, 500);
    // The window loses 280 pixels, from 800 to 520. The column must lose more than 200 of them,
    // which shows that the table gives way and not the filter lists beside it. The new width comes
    // through the event loop, hence the wait.
    QTRY_VERIFY(controller->logTable()->columnWidth() < before - 200);
    controller->logTable()->layoutNow();
    const int narrow = controller->logTable()->rectOfRow(0).height();
    QVERIFY2(narrow > wide, qPrintable(QStringLiteral("%1 <= %2").arg(narrow).arg(wide)));
    QCOMPARE(narrow, int(std::ceil(controller->heightOfRow(0))));
}

namespace {
/** Rows of a fixed height, for the table alone. */
class TallRows final : public SLDeviceLogTableDataSource
{
public:
    // The test sets the count; the height is the same for each row, so the total is simply their
    // product and can be checked exactly.
    std::int64_t rows = 0;
    int height = 30000;
    std::int64_t numberOfRowsInTableView() const override { return rows; }
    int currentHeightOfRow(std::int64_t) const override { return height; }
    // Reporting heights as measured keeps estimates out of it: the table can use 30000 from the
    // start, and positions do not shift while it scrolls.
    bool isHeightOfRowMeasured(std::int64_t) const override { return true; }
    int measureHeightOfRow(std::int64_t) override { return height; }
    void paintRow(QPainter*, const QRect&, std::int64_t, bool) override { }
    QString accessibleTextOfRow(std::int64_t) const override { return {}; }
};
} // namespace

void TestDeviceLogWindow::tableTallerThanTheScrollBarCounts()
{
    // 3·10⁹ pixels of rows: more than an int, which the scroll bar counts in.
    TallRows source;
    source.rows = 100000;
    SLDeviceLogTableView table;
    table.resize(400, 300);
    table.show();
    table.setDataSource(&source);
    table.layoutNow();
    QCOMPARE(table.totalHeight(), std::int64_t(source.rows) * source.height);
    // The order makes the table jump from the end to the start, to the middle and back near the
    // end. A position that loses precision over such distances would land on the wrong row.
    for (const std::int64_t row : { source.rows - 1, std::int64_t(0), source.rows / 2, source.rows - 2 }) {
        table.scrollRowToVisible(row);
        table.layoutNow();
        const auto [first, last] = table.visibleRows();
        QVERIFY2(first <= row && row <= last, qPrintable(QStringLiteral("%1: %2..%3").arg(row).arg(first).arg(last)));
        // A row is 100 times as high as the table, so its middle can lie far outside the view.
        // rowAtPoint() must still undo rectOfRow() for such a point.
        QCOMPARE(table.rowAtPoint(table.rectOfRow(row).center().y()), row);
    }
    // The end of the scroll bar is the end of the rows.
    table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum());
    QCOMPARE(table.visibleRows().second, source.rows - 1);
}

void TestDeviceLogWindow::rowsWrapToTheWindowsWidth_data()
{
    // The widths lie on both sides of the 800 pixels openWindow() gives, so the table is tested
    // both shrinking and growing.
    QTest::addColumn<int>("width");
    QTest::newRow("narrow") << 600;
    QTest::newRow("the first size") << 900;
    QTest::newRow("wide") << 1400;
    QTest::newRow("wider") << 1900;
}

void TestDeviceLogWindow::rowsWrapToTheWindowsWidth()
{
    QFETCH(int, width);
    FakeDeviceConsole tool({});
    auto controller = openQuietWindow();
    controller->resize(width, 600);
    const QString longEntry = entry("10:11:12", "a", QByteArray(2000, 'x').constData());
    controller->appendLog(longEntry);
    // The resize takes effect through the event loop, so the test waits for the table to widen
    // before it measures. The 300 pixels leave room for the filter lists and borders.
    QTRY_VERIFY(controller->logTable()->width() > width - 300);
    controller->logTable()->layoutNow();
    // The table takes what the window has beside the filter lists, and its rows wrap there.
    SLDeviceLogTableView* table = controller->logTable();
    QVERIFY2(table->columnWidth() > width - 300, qPrintable(QString::number(table->columnWidth())));
    // Text gets the column less 10 pixels. The same number bounds the painted text below, so a
    // change of the margin has to be made there too.
    QCOMPARE(controller->textWidth(), float(table->columnWidth() - 10));
    const QFont font = SLDeviceLogCellView::logFont();
    const double text = sizeWithWidth(longEntry, controller->textWidth(), font).height();
    // The text would be lower with 200 pixels more, so the measured height really depends on this
    // window's width. With a text that fits either way, the checks after it would prove little.
    QVERIFY(text > sizeWithWidth(longEntry, controller->textWidth() + 200, font).height());
    QCOMPARE(table->rectOfRow(0).height(), int(std::ceil(double(float(text)) * 1.3 - 12)));
    // The height the window keeps for the row and the one the table lays out have to agree, or
    // rows would overlap or leave gaps.
    QCOMPARE(controller->rowHeights().height(0), table->rectOfRow(0).height());
    // What was painted is the text laid out at that width: no wrapped line goes past the row's right edge.
    const QImage image = table->viewport()->grab().toImage();
    const QRect row = table->rectOfRow(0);
    int rightmostInk = -1;
    // The scan goes leftwards from the right edge and stops at the first column with a dark pixel.
    // If nothing was painted the value stays -1, which fails the first of the two checks.
    for (int x = row.right(); x >= 0 && rightmostInk < 0; --x) {
        for (int y = row.top(); y <= row.bottom(); ++y) {
            if (qGray(image.pixel(x, y)) < 128) {
                rightmostInk = x;
                break;
            }
        }
    }
    // A wrapped line that is full ends less than three characters short of the text's right limit,
    // so ink has to be found there. This catches text laid out too narrow, and the check after it
    // catches text that runs past the column.
    QVERIFY(rightmostInk > table->columnWidth() - 10 - 3 * QFontMetricsF(font).horizontalAdvance('x'));
    QVERIFY(rightmostInk < table->columnWidth());
}

void TestDeviceLogWindow::characterSplitBetweenReadsStaysWhole()
{
    // The two bytes of "é" are split between the reads. The first read is shown without waiting
    // for a newline, but its lone last byte is held back and put before the second read. Decoding
    // each read on its own would give replacement characters in both rows.
    FakeDeviceConsole tool({ "Jan 15 10:11:12 iPhone a[1] <Notice>: caf\xc3", "\xa9 au lait\n" });
    auto controller = openWindow();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(1));
    tool.release(1);
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(2));
    QCOMPARE(controller->entryForRow(0), QString("10:11:12 iPhone a " + kArrow + "  <Notice>: caf"));
    QCOMPARE(controller->entryForRow(1), QString::fromUtf8("é au lait\n"));
}

void TestDeviceLogWindow::unstartableToolShowsNothing()
{
    FakeDeviceConsole tool({ line("10:11:12", "a", "never") }, false);
    // Said once, and only once.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("deviceconsole could not be started"));
    // ignoreMessage() uses up one matching warning. A second one would reach this pattern and fail
    // the test.
    QTest::failOnWarning(QRegularExpression("deviceconsole"));
    auto controller = openWindow();
    // A tool that never started counts as ended as well, so code waiting for the end does not
    // hang.
    QTRY_VERIFY(controller->capture()->hasEnded());
    QVERIFY(controller->isVisible());
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(0));
    QCOMPARE(statusLineOf(*controller), L("DeviceLogStatusNotStarted"));
}

void TestDeviceLogWindow::closingPostsTheNotification()
{
    FakeDeviceConsole tool({ line("10:11:12", "a", "x"), line("10:11:13", "b", "y") });
    QObject observer;
    int posts = 0;
    NotificationCenter::defaultCenter()->addObserver(
        NotificationNames::CloseDeviceLogWindow, &observer, [&] { ++posts; });
    // The window deletes itself, so ownership is given up here; a unique_ptr would delete it a
    // second time. The QPointer turns null when the window is gone.
    QPointer<SLViewDeviceLogController> controller = openWindow().release();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(1));
    controller->close();
    QCOMPARE(posts, 1);
    // Closed, the window goes on capturing; once the capture ends it goes away.
    QVERIFY(controller);
    // The script is held at gate 1 until now, which keeps the capture alive through the checks
    // above. Released, it writes its last line and ends, and the closed window can go.
    tool.release(1);
    QTRY_VERIFY(!controller);
}

void TestDeviceLogWindow::filtersCombineWithSearch()
{
    // The first read makes five entries: one "fix found", two kernel errors, one locationd error
    // and "no fix", whose indented second line belongs to the same entry. The second read adds
    // three, of which only "fix, again" is both from locationd and an error.
    FakeDeviceConsole tool({ line("10:00:01", "locationd", "fix found") + lines(2, "kernel", "Error")
            + lines(1, "locationd", "Error") + "Jan 15 10:00:02 iPhone locationd[90] <Error>: no fix\n  retrying\n",
        line("10:00:03", "locationd", "fix lost") + "Jan 15 10:00:04 iPhone locationd[90] <Error>: fix, again\n"
            + lines(1, "kernel", "Error") });
    auto controller = openWindow();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(5));
    // The testers check the models' signals and indexes at each change while they live, and report
    // a violation as a test failure. They are made before the boxes are checked, so those changes
    // are covered too.
    QAbstractItemModelTester processTester(
        controller->processModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester levelTester(
        controller->levelModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QString noFix = "10:00:02 iPhone locationd " + kArrow + "  <Error>: no fix\n  retrying\n";
    const QString locationdError = "10:11:12 iPhone locationd " + kArrow + "  <Error>: 0\n";

    check(controller->processModel(), "locationd");
    QCOMPARE(shownEntries(*controller),
        (QStringList { entry("10:00:01", "locationd", "fix found"), locationdError, noFix }));
    // Process and level have to match together: "fix found" is from locationd but a notice, and
    // the kernel errors are from another process, so both are left out.
    check(controller->levelModel(), "Error");
    QCOMPARE(shownEntries(*controller), (QStringList { locationdError, noFix }));

    // The keyword narrows the rows further, or only marks its matches.
    controller->logSearchField()->setText("fix");
    controller->searchLogWithKeyWord();
    QCOMPARE(shownEntries(*controller), QStringList { noFix });
    // In this mode the keyword no longer hides rows, so the error without "fix" comes back,
    // unmarked. The process and level filters still apply.
    controller->setKeywordMode(DeviceLogFilter::KeywordMode::HighlightMatches);
    QCOMPARE(controller->findChild<QComboBox*>("keywordModeBox")->currentData().toInt(),
        int(DeviceLogFilter::KeywordMode::HighlightMatches));
    QCOMPARE(shownEntries(*controller), (QStringList { locationdError, noFix }));
    auto highlighted = [&](std::int64_t row) {
        const DeviceLogStyledText styled = controller->viewForRow(row);
        return std::any_of(styled.formats.begin(), styled.formats.end(), [](const QTextLayout::FormatRange& range) {
            return range.format.background().color() == QColor(255, 255, 0);
        });
    };
    QVERIFY(!highlighted(0));
    QVERIFY(highlighted(1));
    controller->setKeywordMode(DeviceLogFilter::KeywordMode::OnlyMatching);
    QCOMPARE(shownEntries(*controller), QStringList { noFix });

    // Arrivals go through the same filters.
    controller->logSearchField()->clear();
    tool.release(1);
    QTRY_COMPARE(controller->logContentList().count(), std::int64_t(8));
    const QString again = "10:00:04 iPhone locationd " + kArrow + "  <Error>: fix, again\n";
    const QStringList shown { locationdError, noFix, again };
    QCOMPARE(shownEntries(*controller), shown);
    // The label may be updated later than the rows, so it is waited for: 3 rows shown of 8 stored.
    QTRY_COMPARE(controller->findChild<QLabel*>("countLabel")->text(), L("DeviceLogShownCount").arg(3).arg(8));

    // Copy and save take exactly the rows shown.
    controller->logTable()->setFocus();
    // Select all takes the rows of the filtered table, so the copy holds three entries and not
    // eight.
    QTest::keyClick(controller->logTable(), Qt::Key_A, Qt::ControlModifier);
    controller->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), shown.join(QString()));
    QTemporaryDir dir;
    ZephTest::FilePanelRecorder panels;
    panels.answerNext({ dir.filePath("filtered.txt") });
    controller->saveLogFile();
    QFile saved(dir.filePath("filtered.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Saving writes the raw lines, so the date and the process ids 42 and 90 are back, and the
    // entry of two lines stays in one piece.
    QCOMPARE(saved.readAll(),
        "Jan 15 10:11:12 iPhone locationd[42] <Error>: 0\n"
        "Jan 15 10:00:02 iPhone locationd[90] <Error>: no fix\n  retrying\n"
        "Jan 15 10:00:04 iPhone locationd[90] <Error>: fix, again\n");

    // Show all: every entry again.
    controller->findChild<QToolButton*>("showAllButton")->click();
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(8));
    QVERIFY(controller->processModel()->chosenIds().empty());
}

void TestDeviceLogWindow::olderEntriesInTheWorkFolderReadAsInMemory()
{
    // About 15 MB of log: with a budget of nothing, all but the newest chunk goes to the file.
    const int count = 120000;
    // Each number gives the same line again, so expected text can be rebuilt instead of kept.
    // Padding to 127 characters plus the newline makes 128 bytes, so a page of 4096 bytes holds
    // exactly 32 lines and no entry is split between reads.
    auto rawLine = [](int i) {
        const char* process = i % 10 == 0 ? "kernel" : "SpringBoard";
        const char* level = i % 4 == 0 ? "Error" : "Notice";
        // Lines of 128 bytes: the reads of the pipe, whole pages, end between lines.
        const QByteArray text = QByteArray("Jan 15 10:11:12 iPhone ") + process + "[" + QByteArray::number(i % 500)
            + "] <" + level + ">: entry " + QByteArray::number(i) + (i == 7 ? " needle" : "") + " with some padding ";
        return text.leftJustified(127, '.') + '\n';
    };
    const DeviceLogShaper shaper;
    // The expected rows come from the application's own shaper: the arrow replaces the process id
    // first, then the date is taken off. This compares storage only; the shaping itself is covered
    // by the tests that spell their rows out.
    auto shaped = [&](int i) {
        return shaper.removeMonthDateString(shaper.replaceProcessIdWithArrow(QString::fromUtf8(rawLine(i))));
    };
    QByteArray many;
    for (int i = 0; i < count; ++i) {
        many += rawLine(i);
    }
    // The empty first read keeps the script waiting at gate 1, so the memory budget can be set to
    // 0 before any of the log arrives.
    FakeDeviceConsole tool({ QByteArray(), many });
    auto controller = openWindow();
    controller->setMemoryBudget(0);
    tool.release(1);
    QTRY_VERIFY_WITH_TIMEOUT(controller->capture()->hasEnded(), 20000);
    QCOMPARE(controller->logContentList().count(), std::int64_t(count));
    const QString spilled = controller->logContentList().spillFilePath();
    QVERIFY(!spilled.isEmpty());
    QCOMPARE(QFileInfo(spilled).absolutePath(), QFileInfo(Configuration::instance().workFolder).absoluteFilePath());
    // The file is written by a thread of the store's own, so its size can lag behind the entry
    // count. Of the 120000 × 128 = 15360000 bytes, more than 8 MiB must end up there.
    QTRY_VERIFY(controller->logContentList().spilledBytes() > 8 * 1024 * 1024);

    // The first entries are in the file now: shown, searched, filtered, copied and saved as any other.
    QCOMPARE(controller->entryForRow(0), shaped(0));
    QCOMPARE(controller->entryForRow(count - 1), shaped(count - 1));
    controller->logSearchField()->setText("needle");
    controller->searchLogWithKeyWord();
    QCOMPARE(shownEntries(*controller), QStringList { shaped(7) });
    controller->logSearchField()->clear();
    check(controller->processModel(), "kernel");
    check(controller->levelModel(), "Error");
    // Kernel lines are the multiples of 10 and errors the multiples of 4, so both together are the
    // multiples of 20: 120000 / 20 = 6000 rows, with entry 20 as the second.
    QCOMPARE(controller->numberOfRowsInTableView(), std::int64_t(count / 20));
    QCOMPARE(controller->entryForRow(1), shaped(20));
    // The range includes both ends, so rows 0 and 1 are copied, which are entries 0 and 20.
    controller->logTable()->selectRowIndexes(0, 1, false);
    controller->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), shaped(0) + shaped(20));
    QTemporaryDir dir;
    ZephTest::FilePanelRecorder panels;
    panels.answerNext({ dir.filePath("kernel.txt") });
    controller->saveLogFile();
    QFile saved(dir.filePath("kernel.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QByteArray expected;
    for (int i = 0; i < count; i += 20) {
        expected += rawLine(i);
    }
    QCOMPARE(saved.readAll(), expected);

    // Clearing the log removes the file.
    controller->cleanLog();
    QVERIFY(!QFileInfo::exists(spilled));
    QVERIFY(controller->logContentList().spillFilePath().isEmpty());
}

void TestDeviceLogWindow::followAndPause_data()
{
    // Three ways to stop following: scrolling with the wheel, scrolling with a key, and the
    // button. What comes after has to be the same for each.
    QTest::addColumn<QString>("how");
    QTest::newRow("wheel") << "wheel";
    QTest::newRow("page up") << "page up";
    QTest::newRow("pause button") << "button";
}

void TestDeviceLogWindow::followAndPause()
{
    QFETCH(QString, how);
    FakeDeviceConsole tool({ lines(60, "SpringBoard"), lines(40, "backboardd"), lines(30, "kernel") });
    auto controller = openWindow();
    SLDeviceLogTableView* table = controller->logTable();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(60));
    table->layoutNow();
    QVERIFY(controller->isFollowing());
    QCOMPARE(table->visibleRows().second, std::int64_t(59));
    QCOMPARE(followButton(*controller)->text(), L("DeviceLogPause"));

    if (how == "wheel") {
        // One wheel step upwards, 120 in Qt's units. It is sent to the viewport, where a scroll
        // area gets its wheel events, while the key goes to the table itself.
        const QPoint at = table->viewport()->rect().center();
        QWheelEvent wheel(
            at, table->viewport()->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(table->viewport(), &wheel);
    } else if (how == "page up") {
        QTest::keyClick(table, Qt::Key_PageUp);
    } else {
        followButton(*controller)->click();
    }
    QVERIFY(!controller->isFollowing());
    table->layoutNow();
    // Taken after the layout, so that the position is settled. Both the scroll value and the
    // visible rows are kept, because later entries must move neither.
    const int position = table->verticalScrollBar()->value();
    const auto before = table->visibleRows();

    // Entries keep coming in; the view stays where the user left it and counts them.
    tool.release(1);
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(100));
    table->layoutNow();
    QCOMPARE(table->verticalScrollBar()->value(), position);
    QCOMPARE(table->visibleRows(), before);
    QCOMPARE(controller->newEntriesWhilePaused(), std::int64_t(40));
    // The count is exact at once, but the button's text can follow later and is waited for.
    QTRY_COMPARE(followButton(*controller)->text(), L("DeviceLogResume").arg(40));

    // End follows the newest entry again.
    QTest::keyClick(table, Qt::Key_End);
    QVERIFY(controller->isFollowing());
    table->layoutNow();
    QCOMPARE(table->visibleRows().second, std::int64_t(99));
    QCOMPARE(followButton(*controller)->text(), L("DeviceLogPause"));

    // So does the button, after a pause of its own.
    followButton(*controller)->click();
    tool.release(2);
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(130));
    table->layoutNow();
    QCOMPARE(table->visibleRows().second, std::int64_t(99));
    // 30 and not 70: following the newest entry again has set the count back to 0, so the 40 of
    // the first pause are not carried over.
    QCOMPARE(controller->newEntriesWhilePaused(), std::int64_t(30));
    followButton(*controller)->click();
    QVERIFY(controller->isFollowing());
    table->layoutNow();
    QCOMPARE(table->visibleRows().second, std::int64_t(129));
}

void TestDeviceLogWindow::filterChangeWhilePausedResetsTheCount_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("search typed") << "search";
    QTest::newRow("search cleared") << "clear search";
    QTest::newRow("process chosen") << "process";
    QTest::newRow("level chosen") << "level";
    QTest::newRow("keyword mode") << "mode";
}

void TestDeviceLogWindow::filterChangeWhilePausedResetsTheCount()
{
    QFETCH(QString, change);
    FakeDeviceConsole tool({ lines(5, "SpringBoard"), lines(7, "kernel") + lines(3, "SpringBoard", "Error") });
    auto controller = openWindow();
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(5));
    // These two changes need a search to be in force beforehand. The keyword "1" occurs in the
    // time 10:11:12, so each entry matches and the arrivals are still counted.
    if (change == "clear search" || change == "mode") {
        controller->logSearchField()->setText("1");
        controller->searchLogWithKeyWord();
    }
    followButton(*controller)->click();
    QVERIFY(!controller->isFollowing());
    tool.release(1);
    QTRY_COMPARE(controller->logContentList().count(), std::int64_t(15));
    // The count has to be above 0 before the change, or its return to 0 would prove nothing.
    QVERIFY(controller->newEntriesWhilePaused() > 0);
    QTRY_COMPARE(followButton(*controller)->text(), L("DeviceLogResume").arg(controller->newEntriesWhilePaused()));

    // The rows counted were rows of the list shown before the change: the count starts again.
    if (change == "search") {
        controller->logSearchField()->setText("kernel");
        QTest::keyClick(controller->logSearchField(), Qt::Key_Return);
    } else if (change == "clear search") {
        controller->logSearchField()->clear();
    } else if (change == "process") {
        check(controller->processModel(), "kernel");
    } else if (change == "level") {
        check(controller->levelModel(), "Error");
    } else {
        controller->setKeywordMode(DeviceLogFilter::KeywordMode::HighlightMatches);
    }
    // Changing a filter starts the count again but does not resume following; the user's pause
    // stays in force.
    QVERIFY(!controller->isFollowing());
    QCOMPARE(controller->newEntriesWhilePaused(), std::int64_t(0));
    QCOMPARE(followButton(*controller)->text(), L("DeviceLogResume").arg(0));
}

void TestDeviceLogWindow::statusLine_data()
{
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QString>("status");
    // The apostrophe in the name is three bytes of UTF-8, so this row also checks that the tool's
    // messages are decoded as UTF-8.
    QTest::newRow("named device") << QByteArray("deviceconsole: device connected: Zeph\xe2\x80\x99s iPhone\n")
                                  << L("DeviceLogStatusStreamingFrom").arg(QString::fromUtf8("Zeph\u2019s iPhone"));
    QTest::newRow("device without a name")
        << QByteArray("deviceconsole: device connected\n") << L("DeviceLogStatusStreaming");
    // The second line is one the window does not know. It must not replace the status that the
    // first line set.
    QTest::newRow("relay fails on the device, said in two parts")
        << QByteArray("deviceconsole: could not start the syslog relay on the device\nnoise\n")
        << L("DeviceLogStatusRelayFailed");
    QTest::newRow("device service not running")
        << QByteArray("deviceconsole: the device service (usbmuxd) is not running\n")
        << L("DeviceLogStatusServiceMissing");
}

void TestDeviceLogWindow::statusLine()
{
    QFETCH(QByteArray, said);
    QFETCH(QString, status);
    // Step 2 writes nothing but has a purpose: waiting at its gate keeps the tool alive. Without
    // it the tool could end right after step 1, and the ended status would replace the one being
    // tested.
    FakeDeviceConsole tool({ QByteArray(), line("10:11:12", "a", "x"), QByteArray() }, true,
        { "deviceconsole: waiting for a device\n", said, QByteArray() });
    auto controller = openWindow();
    QTRY_COMPARE(statusLineOf(*controller), L("DeviceLogStatusWaiting"));
    tool.release(1);
    QTRY_COMPARE(statusLineOf(*controller), status);
    // The log bytes and the messages come through separate pipes, so the status can change before
    // the row is there, and each is waited for.
    QTRY_COMPARE(controller->numberOfRowsInTableView(), std::int64_t(1));
    tool.release(2);
    QTRY_COMPARE(statusLineOf(*controller), L("DeviceLogStatusEnded"));
    QVERIFY(controller->capture()->hasEnded());
}

void TestDeviceLogWindow::closingEndsTheRelay()
{
    // The real relay, on a machine without a device: it waits, and ends once its window is
    // closed and nobody reads its output. Nothing stops it but itself.
    QPointer<SLViewDeviceLogController> controller = openWindow().release();
    // Without usbmuxd it says that the device service is not running; with it, that it waits.
    QTRY_VERIFY_WITH_TIMEOUT(statusLineOf(*controller) == L("DeviceLogStatusWaiting")
            || statusLineOf(*controller) == L("DeviceLogStatusServiceMissing"),
        10000);
    // The window must still exist straight after closing, because the relay is running. The wait
    // after it is longer than the default 5 seconds, since the relay has to notice by itself that
    // its reader is gone.
    controller->close();
    QVERIFY(controller);
    QTRY_VERIFY_WITH_TIMEOUT(!controller, 15000);
}

void TestDeviceLogWindow::shellOpensWindowsAndFinds()
{
    // One read and no gate: both windows start this script from the same folder, and each run
    // gives its own window one row without a release.
    FakeDeviceConsole tool({ line("10:11:12", "a", "x") });
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    QVERIFY(!delegate.findMenu()->isEnabled());
    QVERIFY(delegate.viewDeviceLogItem()->isEnabled());
    delegate.searchTableView(); // no window: nothing happens

    delegate.viewDeviceLogItem()->trigger();
    QPointer<SLViewDeviceLogController> first = delegate.viewDeviceLogController();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QVERIFY(delegate.findMenu()->isEnabled());
    QTRY_COMPARE(first->numberOfRowsInTableView(), std::int64_t(1));

    // Viewing the log again opens another window instead of raising the first.
    // viewDeviceLogController() then gives the newer one, so the first has to be remembered here.
    delegate.viewDeviceLog();
    QPointer<SLViewDeviceLogController> second = delegate.viewDeviceLogController();
    QVERIFY(second && second != first);
    QVERIFY(first && first->isVisible());
    QVERIFY(delegate.findMenu()->isEnabled());
    QTRY_COMPARE(second->numberOfRowsInTableView(), std::int64_t(1));

    // Focus is moved to the table first, so that finding it in the search field afterwards is due
    // to the command.
    second->logTable()->setFocus();
    delegate.findMenu()->trigger();
    QTRY_VERIFY(second->logSearchField()->hasFocus());

    second->close();
    // The find command belongs to the window opened last. Once that is closed the command is
    // disabled, although the first window is still open.
    QVERIFY(!delegate.findMenu()->isEnabled());
    // With no window to search, the command must leave the focus where it is, so the focused
    // widget is compared before and after.
    QWidget* focus = QApplication::focusWidget();
    delegate.searchTableView();
    QCOMPARE(QApplication::focusWidget(), focus);
    first->close();
    // Both tools have ended after their single read, so nothing keeps the closed windows; they go
    // away once the event loop runs.
    QTRY_VERIFY(!first && !second);
}

ZEPH_TEST_MAIN(TestDeviceLogWindow)
#include "tst_devicelogwindow.moc"
