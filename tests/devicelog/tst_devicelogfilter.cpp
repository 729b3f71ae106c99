// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogFacetModel.h"
#include "devicelog/DeviceLogFacets.h"
#include "devicelog/DeviceLogFilter.h"
#include "devicelog/DeviceLogShaper.h"
#include "devicelog/DeviceLogStore.h"
#include "platform/Localization.h"
#include "testsupport/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {
/** The entries of a window fed with @p lines (device lines, as the relay writes them). */
struct Window
{
    // The store and the facets are filled in step, so an index means the same entry in both. The
    // filter relies on this when it takes its text from one and its process and level from the
    // other.
    DeviceLogStore store;
    DeviceLogFacets facets;

    explicit Window(const QList<QByteArray>& reads) { add(reads); }

    // Each element of @p reads is one read from the device. The reader lives for one call only, so
    // a line left unfinished at the end of a call is not continued by the next; callers pass whole
    // lines.
    void add(const QList<QByteArray>& reads)
    {
        DeviceLogChunkReader reader;
        for (const QByteArray& read : reads) {
            for (const QString& entry : reader.entriesForChunk(read)) {
                // Both sides get the same bytes, in the form the reader gives an entry and not in
                // the raw form of the device.
                const QByteArray utf8 = entry.toUtf8();
                store.append(utf8);
                facets.append(utf8);
            }
        }
    }

    // Turns names into the numbers that DeviceLogFilter::choose() takes. An empty name stands for
    // the entries without a process or level. It is not const because intern() may add a name that
    // has not been seen.
    std::vector<std::uint16_t> ids(DeviceLogFacets::Kind kind, const QList<QByteArray>& names)
    {
        std::vector<std::uint16_t> ids;
        for (const QByteArray& name : names) {
            ids.push_back(name.isEmpty() ? DeviceLogFacets::kOther : facets.intern(kind, name));
        }
        return ids;
    }
};

// A read of its own has no date at its start: an entry without process and level.
const QList<QByteArray> kLines = { "Mar  3 10:00:00 Zeph's iPhone SpringBoard[58] <Notice>: scene update\n"
                                   "Mar  3 10:00:01 Zeph's iPhone locationd[90] <Error>: no fix\n"
                                   "Mar  3 10:00:02 Zeph's iPhone locationd[90] <Debug>: scene of the fix\n"
                                   "Mar  3 10:00:03 Zeph's iPhone kernel[0] <Fault>: panic scene\n"
                                   "Mar  3 10:00:04 Zeph's iPhone SpringBoard(FrontBoard)[58] <Error>: lost scene\n"
                                   "  and its second line\n"
                                   "Mar  3 10:00:05 Zeph's iPhone com.apple.WebKit.Networking[77] <Error>: timeout\n",
    "a line of another form\n", "Mar  3 10:00:06 Zeph's iPhone locationd[90] <Notice>: fix\n" };
} // namespace

// Follows log entries from the device line to the filtered view. DeviceLogChunkReader cuts reads
// into entries, DeviceLogFacets finds and counts the process and level of each, DeviceLogFilter
// combines chosen facets with a keyword, and DeviceLogFacetModel presents the facets as rows to
// check. Most tests share kLines, whose entries are numbered 0 to 7 in order of arrival; the
// expected rows and counts depend on that order, so a change to kLines changes them too.
class TestDeviceLogFilter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void processAndLevel_data();
    void processAndLevel();
    void countsAndLimits();
    void filtersCombineWithSearch_data();
    void filtersCombineWithSearch();
    void facetModel();
};

// Each row is a raw device line with the process and level expected from it. An empty value means
// that none was recognised.
void TestDeviceLogFilter::processAndLevel_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("process");
    QTest::addColumn<QByteArray>("level");

    QTest::newRow("device name with blanks")
        << QByteArray("Mar  3 10:11:12 Zeph's iPhone SpringBoard[58] <Notice>: hello\n") << QByteArray("SpringBoard")
        << QByteArray("Notice");
    QTest::newRow("no device name") << QByteArray("Mar 13 10:11:12 backboardd[66] <Error>: x\n")
                                    << QByteArray("backboardd") << QByteArray("Error");
    // The hyphen belongs to the device and the dots to the process: the name is the whole word
    // directly before the bracketed number.
    QTest::newRow("hyphenated device, dotted process")
        << QByteArray("Mar 13 10:11:12 Test-Phone com.apple.WebKit.Networking[7] <Debug>: x\n")
        << QByteArray("com.apple.WebKit.Networking") << QByteArray("Debug");
    // The library in parentheses stands between the process and its number and must not become
    // part of the name. Otherwise each library would appear as a process of its own.
    QTest::newRow("library after the process")
        << QByteArray("Mar 13 10:11:12 iPhone SpringBoard(CoreMotion)[58] <Info>: x\n") << QByteArray("SpringBoard")
        << QByteArray("Info");
    // The second line looks like a process with a level too, but belongs to the message. Taking it
    // would file the entry under b and Error.
    QTest::newRow("multi-line message: the first line counts")
        << QByteArray("Mar 13 10:11:12 iPhone locationd[90] <Warning>: a\n  b[1] <Error>: c\n")
        << QByteArray("locationd") << QByteArray("Warning");
    QTest::newRow("odd level") << QByteArray("Mar 13 10:11:12 iPhone kernel[0] <Fault>: x\n") << QByteArray("kernel")
                               << QByteArray("Fault");
    // A marker that is refused costs the entry its level only; the process before it is still
    // recognised. The same holds for the next row.
    QTest::newRow("marker with a blank is no level")
        << QByteArray("Mar 13 10:11:12 iPhone kernel[0] <not a level>: x\n") << QByteArray("kernel") << QByteArray();
    // Thirty letters are beyond what is accepted as a level, which keeps arbitrary text in angle
    // brackets out of the list of names.
    QTest::newRow("over-long marker is no level")
        << QByteArray("Mar 13 10:11:12 iPhone kernel[0] <" + QByteArray(30, 'L') + ">: x\n") << QByteArray("kernel")
        << QByteArray();
    // Without a bracketed number the process cannot be told from the device name, and then the
    // level is not taken either, although the marker is well formed.
    QTest::newRow("no process identifier")
        << QByteArray("Mar 13 10:11:12 iPhone kernel <Notice>: x\n") << QByteArray() << QByteArray();
    QTest::newRow("continuation without a time")
        << QByteArray("  SpringBoard[58] <Notice>: x\n") << QByteArray() << QByteArray();
}

void TestDeviceLogFilter::processAndLevel()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, process);
    QFETCH(QByteArray, level);
    DeviceLogChunkReader reader;
    const QStringList entries = reader.entriesForChunk(line);
    // Also holds for the row with two lines: a continuation stays in the entry of its first line.
    QCOMPARE(entries.size(), 1);
    const QByteArray entry = entries.first().toUtf8();
    const DeviceLogFacets::Parsed parsed = DeviceLogFacets::parse(entry);
    QCOMPARE(parsed.process.toByteArray(), process);
    QCOMPARE(parsed.level.toByteArray(), level);
}

void TestDeviceLogFilter::countsAndLimits()
{
    Window window(kLines);
    const DeviceLogFacets& facets = window.facets;
    // Six entries come from the first read, where the indented second line counts with the one
    // before it, and one from each of the two other reads.
    QCOMPARE(facets.count(), 8);
    // The standard levels first, whether seen or not; the others as they came.
    QCOMPARE(facets.names(DeviceLogFacets::Level),
        (std::vector<QByteArray> { "", "Debug", "Info", "Notice", "Warning", "Error", "Fault" }));
    // The counts go by position in the names above: one entry without a level, one Debug, two
    // Notice (0 and 7), three Error (1, 4 and 5) and one Fault. Info and Warning stand at zero.
    // The sum is the 8 entries.
    QCOMPARE(facets.counts(DeviceLogFacets::Level), (std::vector<std::int64_t> { 1, 1, 0, 2, 0, 3, 1 }));
    QCOMPARE(facets.names(DeviceLogFacets::Process),
        (std::vector<QByteArray> { "", "SpringBoard", "locationd", "kernel", "com.apple.WebKit.Networking" }));
    // SpringBoard has two because the entry with FrontBoard in parentheses counts for it as well.
    // Position 0 is again kept for entries without a name.
    QCOMPARE(facets.counts(DeviceLogFacets::Process), (std::vector<std::int64_t> { 1, 2, 3, 1, 1 }));

    // Clearing forgets the entries, not the names.
    window.facets.clear();
    // facets is a reference to window.facets, so it shows the cleared state. Keeping the names
    // means that numbers handed out earlier, such as those held by a filter, still point to the
    // same process.
    QCOMPARE(facets.count(), 0);
    QCOMPARE(facets.names(DeviceLogFacets::Process).size(), std::size_t(5));
    QCOMPARE(facets.counts(DeviceLogFacets::Process), (std::vector<std::int64_t>(5, 0)));

    // Past the limit, new names count under the others.
    DeviceLogFacets many;
    // The loop runs one step past the limit, giving kMaxProcesses + 1 different names. The entries
    // are written directly in the form that the facets parse, so no reader is needed.
    for (std::size_t i = 0; i <= DeviceLogFacets::kMaxProcesses; ++i) {
        many.append("10:11:12 iPhone p" + QByteArray::number(qulonglong(i)) + " \xe2\x86\x92  <Notice>: x\n");
    }
    // The one extra place is number 0 for the others. The real names take 1 to kMaxProcesses.
    QCOMPARE(many.names(DeviceLogFacets::Process).size(), DeviceLogFacets::kMaxProcesses + 1);
    // The last name found no free place and falls to kOther, while the one before it got the
    // highest number. Together the two lines fix the limit exactly, with no place lost.
    QCOMPARE(many.processOf(many.count() - 1), DeviceLogFacets::kOther);
    QCOMPARE(many.processOf(many.count() - 2), std::uint16_t(DeviceLogFacets::kMaxProcesses));
}

// Choices within one facet widen the result, while process, level and keyword narrow each other.
// The expected rows are indices into kLines.
void TestDeviceLogFilter::filtersCombineWithSearch_data()
{
    QTest::addColumn<QList<QByteArray>>("processes");
    QTest::addColumn<QList<QByteArray>>("levels");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<bool>("onlyMatching");
    QTest::addColumn<std::vector<std::uint32_t>>("shown");

    using Names = QList<QByteArray>;
    using Rows = std::vector<std::uint32_t>;
    // An empty choice means no restriction, not an empty result.
    QTest::newRow("nothing chosen") << Names {} << Names {} << QByteArray() << true << Rows { 0, 1, 2, 3, 4, 5, 6, 7 };
    QTest::newRow("one process") << Names { "locationd" } << Names {} << QByteArray() << true << Rows { 1, 2, 7 };
    QTest::newRow("two processes, library left out")
        << Names { "SpringBoard", "kernel" } << Names {} << QByteArray() << true << Rows { 0, 3, 4 };
    QTest::newRow("entries without a process") << Names { "" } << Names {} << QByteArray() << true << Rows { 6 };
    QTest::newRow("one level") << Names {} << Names { "Error" } << QByteArray() << true << Rows { 1, 4, 5 };
    QTest::newRow("odd level as seen") << Names {} << Names { "Fault" } << QByteArray() << true << Rows { 3 };
    // Processes leave 1, 2 and 7. Entry 2 is Debug and drops out, so 1 (Error) and 7 (Notice)
    // remain.
    QTest::newRow("process and level") << Names { "locationd" } << Names { "Error", "Notice" } << QByteArray() << true
                                       << Rows { 1, 7 };
    // The two processes leave 0, 1, 2, 4 and 7; only 0, 2 and 4 contain the keyword. Entry 3
    // contains it too, but comes from the kernel.
    QTest::newRow("process and keyword") << Names { "locationd", "SpringBoard" } << Names {} << QByteArray("scene")
                                         << true << Rows { 0, 2, 4 };
    QTest::newRow("keyword is case-sensitive") << Names {} << Names {} << QByteArray("Scene") << true << Rows {};
    // The word occurs only in the second line of entry 4, so the search must cover the whole entry
    // and not just its first line.
    QTest::newRow("keyword in a continuation line")
        << Names {} << Names { "Error" } << QByteArray("second") << true << Rows { 4 };
    // Entries 1 and 7 lack the keyword and still remain, since in this mode it only marks text.
    // The process choice keeps its effect.
    QTest::newRow("highlighting keeps the other entries")
        << Names { "locationd" } << Names {} << QByteArray("scene") << false << Rows { 1, 2, 7 };
    // Warning is a standard level, so it has a number even without entries. Choosing it must give
    // nothing rather than be treated as no choice.
    QTest::newRow("a level nobody has") << Names {} << Names { "Warning" } << QByteArray() << true << Rows {};
}

void TestDeviceLogFilter::filtersCombineWithSearch()
{
    QFETCH(QList<QByteArray>, processes);
    QFETCH(QList<QByteArray>, levels);
    QFETCH(QByteArray, keyword);
    QFETCH(bool, onlyMatching);
    QFETCH(std::vector<std::uint32_t>, shown);
    Window window(kLines);
    DeviceLogFilter filter;
    filter.choose(DeviceLogFacets::Process, window.ids(DeviceLogFacets::Process, processes));
    filter.choose(DeviceLogFacets::Level, window.ids(DeviceLogFacets::Level, levels));
    filter.setKeyword(keyword);
    filter.setKeywordMode(
        onlyMatching ? DeviceLogFilter::KeywordMode::OnlyMatching : DeviceLogFilter::KeywordMode::HighlightMatches);
    QCOMPARE(filter.apply(window.store, window.facets), shown);
    // Each row with an effective filter hides at least one entry, so comparing the sizes tells
    // whether isFiltering() should be true. Only the first row shows all 8.
    QCOMPARE(filter.isFiltering(), shown.size() != std::size_t(window.store.count()));
    // Entry by entry, as they arrive, the same answer.
    std::vector<std::uint32_t> one;
    // accepts() decides for single entries and apply() for the whole store. If they disagreed, an
    // entry arriving live would be shown or hidden differently from the same entry after the
    // filter is applied anew.
    for (std::int64_t i = 0; i < window.store.count(); ++i) {
        if (filter.accepts(window.store, window.facets, i)) {
            one.push_back(std::uint32_t(i));
        }
    }
    QCOMPARE(one, shown);
}

void TestDeviceLogFilter::facetModel()
{
    // zeta arrives first and gets number 1, Alpha gets 2, but the rows are sorted by name. Row and
    // number therefore differ, which the checks below make use of.
    Window window({ "Mar  3 10:00:00 iPhone zeta[1] <Notice>: a\n"
                    "Mar  3 10:00:01 iPhone Alpha[2] <Error>: b\n" });
    DeviceLogFacetModel processes(window.facets, DeviceLogFacets::Process);
    DeviceLogFacetModel levels(window.facets, DeviceLogFacets::Level);
    // The testers stay connected to the models for the rest of the test and fail it when a change,
    // such as the rows added by refresh(), is announced wrongly.
    QAbstractItemModelTester processTester(&processes, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester levelTester(&levels, QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto names = [](const DeviceLogFacetModel& model) {
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row) {
            shown << model.index(row).data().toString();
        }
        return shown;
    };
    QCOMPARE(names(processes), (QStringList { "Alpha (1)", "zeta (1)" }));
    // The standard levels in the user's language, from the string table.
    auto level = [](const char* key, int count) { return QStringLiteral("%1 (%2)").arg(L(key)).arg(count); };
    // The expected texts are built with the same L() as the rows, so a table that merely returned
    // its keys would pass the next comparison. This line rules that out.
    QVERIFY(L("DeviceLogLevelDebug") != "DeviceLogLevelDebug");
    // Standard levels are listed even at zero, but there is no row for the others yet, because no
    // entry belongs there.
    QCOMPARE(names(levels),
        (QStringList { level("DeviceLogLevelDebug", 0), level("DeviceLogLevelInfo", 0),
            level("DeviceLogLevelNotice", 1), level("DeviceLogLevelWarning", 0), level("DeviceLogLevelError", 1) }));

    QSignalSpy chosen(&processes, &DeviceLogFacetModel::chosenChanged);
    QVERIFY(processes.setData(processes.index(1), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(chosen.size(), 1);
    // Row 1 is zeta, whose number happens to be 1 as well; Alpha in row 0 has number 2.
    QCOMPARE(processes.chosenIds(), (std::vector<std::uint16_t> { 1 }));

    // New names find their place among the rows; counts follow; the checks stay with their names.
    window.add({ "Mar  3 10:00:02 iPhone beta[3] <Fault>: c\nMar  3 10:00:03 iPhone zeta[1] <Notice>: d\n",
        "no time, no process\n" });
    // The models read the same facets that add() has just extended. Each one needs its own
    // refresh() before the rows are compared.
    processes.refresh();
    levels.refresh();
    const QString other = L("DeviceLogOtherFacet");
    QCOMPARE(names(processes), (QStringList { "Alpha (1)", "beta (1)", "zeta (2)", other + " (1)" }));
    QCOMPARE(names(levels),
        (QStringList { level("DeviceLogLevelDebug", 0), level("DeviceLogLevelInfo", 0),
            level("DeviceLogLevelNotice", 2), level("DeviceLogLevelWarning", 0), level("DeviceLogLevelError", 1),
            "Fault (1)", other + " (1)" }));
    // beta has moved zeta from row 1 to row 2. The check has moved along, since it belongs to the
    // number and not to the row.
    QCOMPARE(processes.index(2).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    QCOMPARE(processes.chosenIds(), (std::vector<std::uint16_t> { 1 }));

    // Choosing by name replaces the earlier choice, so zeta is dropped, and a name that is not
    // known is passed over. Alpha is 2 and beta, the newcomer, is 3.
    processes.choose({ "Alpha", "beta", "unknown" });
    // The second signal is the one from choose(). That there are just two also shows that
    // refresh() announced no change of choice.
    QCOMPARE(chosen.size(), 2);
    QCOMPARE(processes.chosenIds(), (std::vector<std::uint16_t> { 2, 3 }));
    processes.chooseNone();
    QVERIFY(processes.chosenIds().empty());
}

ZEPH_TEST_CORE_MAIN(TestDeviceLogFilter)
#include "tst_devicelogfilter.moc"
