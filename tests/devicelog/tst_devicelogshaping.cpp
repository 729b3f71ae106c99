// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogRowHeights.h"
#include "devicelog/DeviceLogShaper.h"
#include "devicelog/DeviceLogStore.h"
#include "devicelog/RowBits.h"
#include "devicelog/RowHeightIndex.h"
#include "formats/IcuRegex.h"
#include "testsupport/TestSupport.h"

#include <QRandomGenerator>

namespace {
// Checks how raw device log bytes become display rows, and how those rows are stored, searched and
// given heights. Reads go through one chunk reader, which yields shaped entries; each shaped
// entry, together with the fields taken out of it, must give back the original line byte for byte.
// The text tests are driven by tables: a slot ending in _data fills the columns that its partner
// fetches by the same names. The container tests instead compare each structure with a plain list
// or a direct sum, using fixed random seeds so that a failure repeats.
const QString kArrow = QString(DeviceLogShaper::kArrow);

/** "HH:MM:SS device process → " as the shaping writes it, with the level and message after it. */
QString shaped(const QString& time, const QString& device, const QString& process, const QString& rest)
{
    // Two blanks follow the arrow. Entries are compared as exact text, so the spacing here is part
    // of what the tests demand.
    return time + ' ' + device + ' ' + process + ' ' + kArrow + "  " + rest;
}
} // namespace

// QtTest carries table cells as QVariant, so a column of this type needs a metatype. The macro
// specialises a template and has to stand outside any namespace.
Q_DECLARE_METATYPE(DeviceLogRange)

class TestDeviceLogShaping : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest pairs this slot with chunks() by name and runs chunks() once per row, so renaming one
    // without the other cuts the test off from its rows.
    void chunks_data();
    void chunks();
    void seperateLog_data();
    void seperateLog();
    void removeNewLineAtBegining_data();
    void removeNewLineAtBegining();
    void styleTests_data();
    void styleTests();
    void icuClassesAreUnicode();
    void savedLineKeepsEveryField_data();
    void savedLineKeepsEveryField();
    void rowShapes_data();
    void rowShapes();
    void rowHeightsFollowTheWidth();

    void storeSearchMatchesSubstringTest();
    void storeKeepsEntriesAcrossChunks();
    void heightIndexAgreesWithSums();
    void rowBitsAgreeWithAPlainList();
};

// Each row gives a series of reads and the flat list of entries expected from all of them
// together; the list does not say which read produced which entry.
void TestDeviceLogShaping::chunks_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("two dated lines in one read")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone SpringBoard[55] <Notice>: hello\n"
                               "Jan 15 10:11:13 iPhone backboardd[66] <Error>: world\n" }
        << QStringList { shaped("10:11:12", "iPhone", "SpringBoard", "<Notice>: hello\n"),
               shaped("10:11:13", "iPhone", "backboardd", "<Error>: world\n") };
    // The day may be padded with a second blank. Month and day leave the entry either way, so both
    // spellings give the same shape.
    QTest::newRow("one-digit day after two blanks")
        << QList<QByteArray> { "Jan  5 10:11:12 iPhone a[1] <Notice>: x\nJan  5 10:11:13 iPhone b[2] <Notice>: y\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: x\n"),
               shaped("10:11:13", "iPhone", "b", "<Notice>: y\n") };
    // The last line has no newline here, and its entry must not gain one.
    QTest::newRow("two-digit day after one blank")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: x\nJan 15 10:11:13 iPhone b[2] <Notice>: y" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: x\n"),
               shaped("10:11:13", "iPhone", "b", "<Notice>: y") };
    // The newline that opens a read goes away, while the one that ends the entry stays.
    QTest::newRow("leading newline") << QList<QByteArray> { "\nJan 15 10:11:12 iPhone a[1] <Notice>: x\n" }
                                     << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: x\n") };
    QTest::newRow("lone newline") << QList<QByteArray> { "\n" } << QStringList {};
    QTest::newRow("empty read") << QList<QByteArray> { "" } << QStringList {};
    // Text without a date still becomes an entry, unchanged, so nothing the device wrote is lost.
    QTest::newRow("no dated line") << QList<QByteArray> { "some text without a date\n" }
                                   << QStringList { "some text without a date\n" };
    QTest::newRow("text before the first dated line")
        << QList<QByteArray> { "tail of an earlier line\nJan 15 10:11:12 iPhone a[1] <Notice>: x\n" }
        << QStringList { "tail of an earlier line\n", shaped("10:11:12", "iPhone", "a", "<Notice>: x\n") };
    // The first half comes out at once instead of waiting for its newline. The rest then has no
    // date of its own and becomes a second, unshaped entry.
    QTest::newRow("line split across two reads") << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: hel",
        "lo world\n" } << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: hel"), "lo world\n" };
    // A newline alone does not end an entry; the cut falls where a date follows it. That keeps the
    // three lines of the message in one row.
    QTest::newRow("three-line message")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: one\ntwo\nthree\nJan 15 10:11:13 iPhone b[2] "
                               "<Notice>: next\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: one\ntwo\nthree\n"),
               shaped("10:11:13", "iPhone", "b", "<Notice>: next\n") };
    // Without a bracketed id there is no arrow and the single blank before the level stays, but
    // the month and day are still removed.
    QTest::newRow("no bracketed id") << QList<QByteArray> { "Jan 15 10:11:12 iPhone kernel <Notice>: x\n" }
                                     << QStringList { "10:11:12 iPhone kernel <Notice>: x\n" };
    // An id of 0 counts as an id. The later child[77] belongs to the message and must survive as
    // text.
    QTest::newRow("only the first id, and id 0")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[0] <Notice>: child[77] <Error> x\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: child[77] <Error> x\n") };
    QTest::newRow("hyphenated device and dotted process")
        << QList<QByteArray> { "Jan 15 10:11:12 Test-Phone com.apple.foo[9] <Notice>: x\n" }
        << QStringList { shaped("10:11:12", "Test-Phone", "com.apple.foo", "<Notice>: x\n") };
    // One bad sequence costs the whole read, including its valid start. The second read shows that
    // the reader holds nothing over from the failure.
    QTest::newRow("invalid UTF-8 drops the read, the next one counts") << QList<QByteArray> {
        "Jan 15 10:11:12 iPhone a[1] <Notice>: \xff\xfe\n", "Jan 15 10:11:13 iPhone b[2] <Notice>: ok\n"
    } << QStringList { shaped("10:11:13", "iPhone", "b", "<Notice>: ok\n") };
    // ED A0 80 would encode the surrogate U+D800. It is complete at three bytes, so it must be
    // rejected, not carried as an unfinished character.
    QTest::newRow("encoded surrogate is invalid")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: \xed\xa0\x80\n" } << QStringList {};
    // A read that ends inside a character keeps the character whole in the next read.
    QTest::newRow("split inside a two-byte character")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: caf\xc3", "\xa9 ok\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: caf"), QString::fromUtf8("\xc3\xa9 ok\n") };
    // The lead byte F0 announces four bytes. It is held back, so the first entry ends at the
    // blank, and the second begins with the whole character F0 9F 93 B1.
    QTest::newRow("split after one byte of four") << QList<QByteArray> {
        "Jan 15 10:11:12 iPhone a[1] <Notice>: \xf0", "\x9f\x93\xb1 phone\n"
    } << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: "), QString::fromUtf8("\xf0\x9f\x93\xb1 phone\n") };
    // The carried bytes F0 9F 93 are joined with B1 before the text is cut into entries, so the
    // dated line behind them is still found and shaped.
    QTest::newRow("split after three bytes of four, then a dated line")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: x \xf0\x9f\x93",
               "\xb1\nJan 15 10:11:13 iPhone b[2] <Notice>: y\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: x "), QString::fromUtf8("\xf0\x9f\x93\xb1\n"),
               shaped("10:11:13", "iPhone", "b", "<Notice>: y\n") };
    // Here the last character is complete and must come out with its own read. A reader that held
    // back any trailing multi-byte sequence would move the second character into the next entry.
    QTest::newRow("read ends on the last byte of a four-byte character")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: \xf0\x9f\x98\x80\xf0\x9f\x98\x80",
               "\xf0\x9f\x98\x80 x\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a",
                             QString::fromUtf8("<Notice>: \xf0\x9f\x98\x80\xf0\x9f\x98\x80")),
               QString::fromUtf8("\xf0\x9f\x98\x80 x\n") };
    QTest::newRow("read ends on the last byte of a three-byte character")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: \xe2\x86\x92", "\xe2\x86\x92\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", QString::fromUtf8("<Notice>: \xe2\x86\x92")),
               QString::fromUtf8("\xe2\x86\x92\n") };
    // After E0 the next byte must be at least A0. E0 80 AF would be a long spelling of U+002F and
    // E0 9F BF one of U+07FF, so both reads are dropped and the third alone gives an entry.
    QTest::newRow("overlong three-byte sequence is invalid")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: \xe0\x80\xaf\n",
               "Jan 15 10:11:13 iPhone b[2] <Notice>: \xe0\x9f\xbf\n", "Jan 15 10:11:14 iPhone c[3] <Notice>: ok\n" }
        << QStringList { shaped("10:11:14", "iPhone", "c", "<Notice>: ok\n") };
    // The first read yields no entry at all, not an empty one. E2 86 waits for 92, and together
    // they make one arrow.
    QTest::newRow("a read of nothing but an incomplete character") << QList<QByteArray> { "\xe2\x86",
        "\x92 arrow\n" } << QStringList { QString::fromUtf8("\xe2\x86\x92 arrow\n") };
}

// Feeds all reads of a row to one reader, because the bytes of an unfinished character live in it
// from one call to the next. A new reader per read would break the split-character rows.
void TestDeviceLogShaping::chunks()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, entries);
    DeviceLogChunkReader reader;
    QStringList got;
    for (const QByteArray& read : reads) {
        got += reader.entriesForChunk(read);
    }
    QCOMPARE(got, entries);
    // Each row finishes the characters it starts, so bytes still carried here would mean that text
    // was held back or that a bad sequence was mistaken for an unfinished one.
    QVERIFY(reader.carriedBytes().isEmpty());
    // Whatever the row expects, no entry may be empty or a bare newline, as either would show as a
    // blank row.
    for (const QString& entry : got) {
        QVERIFY(!entry.isEmpty());
        QVERIFY(entry != "\n");
    }
}

// Rows for the cut alone, before any shaping, so the pieces keep their dates. Joined together, the
// pieces of each row give the input again.
void TestDeviceLogShaping::seperateLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("empty") << QString() << QStringList {};
    QTest::newRow("no match") << QString("Jan 15 10:11:12 a") << QStringList { "Jan 15 10:11:12 a" };
    // The newline stays with the piece it ends, and the next piece starts right at the month. Both
    // day forms occur here: a padded 3 and a two-digit 31.
    QTest::newRow("cut after the newline") << QString("x\nFeb  3 01:02:03 a\nMar 31 23:59:59 b\n")
                                           << QStringList { "x\n", "Feb  3 01:02:03 a\n", "Mar 31 23:59:59 b\n" };
    // One or two blanks may stand before the day. A third makes this ordinary message text, so the
    // newline before it does not cut.
    QTest::newRow("three blanks are not a date")
        << QString("x\nFeb   3 01:02:03 a") << QStringList { "x\nFeb   3 01:02:03 a" };
    QTest::newRow("a time needs two digits") << QString("x\nFeb 3 1:02:03 a") << QStringList { "x\nFeb 3 1:02:03 a" };
}

void TestDeviceLogShaping::seperateLog()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QCOMPARE(DeviceLogShaper().seperateLog(text), pieces);
}

void TestDeviceLogShaping::removeNewLineAtBegining_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::newRow("one newline") << QString("\nabc") << QString("abc");
    QTest::newRow("at most one") << QString("\n\nabc") << QString("\nabc");
    // A lone newline is left alone here, although the chunk reader gives no entry for the same
    // input.
    QTest::newRow("lone newline stays") << QString("\n") << QString("\n");
    QTest::newRow("none") << QString("abc\n") << QString("abc\n");
}

void TestDeviceLogShaping::removeNewLineAtBegining()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QCOMPARE(DeviceLogShaper().removeNewLineAtBegining(text), result);
}

// The range is a start and a length within the entry; a default range stands for no process name
// found. Finding a time and finding a process are separate results, and several rows have the
// first without the second.
void TestDeviceLogShaping::styleTests_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("hasTime");
    QTest::addColumn<DeviceLogRange>("process");
    // The time takes 8 characters, the device 6, and a blank follows each: 8 + 1 + 6 + 1 = 16.
    // SpringBoard is 11 long.
    QTest::newRow("shaped line") << shaped("10:11:12", "iPhone", "SpringBoard", "<Notice>: x\n") << true
                                 << DeviceLogRange { 16, 11 };
    // A hyphen is no word character, so the process is not located, though the chunk rows show
    // that such a line is still shaped with an arrow. The dot in the next row has the same effect.
    QTest::newRow("hyphenated device") << shaped("10:11:12", "Test-Phone", "a", "<Notice>: x") << true
                                       << DeviceLogRange {};
    QTest::newRow("dotted process") << shaped("10:11:12", "iPhone", "com.apple.foo", "<Notice>: x") << true
                                    << DeviceLogRange {};
    QTest::newRow("no arrow") << QString("10:11:12 iPhone kernel <Notice>: x") << true << DeviceLogRange {};
    QTest::newRow("continuation text") << QString("lo world\n") << false << DeviceLogRange {};
    // The time has to be the very first thing in the entry; one leading blank is enough to lose
    // both the time and the process range.
    QTest::newRow("time not at the start") << QString(" 10:11:12 iPhone a " + kArrow) << false << DeviceLogRange {};
}

void TestDeviceLogShaping::styleTests()
{
    QFETCH(QString, entry);
    QFETCH(bool, hasTime);
    QFETCH(DeviceLogRange, process);
    const DeviceLogShaper shaper;
    QCOMPARE(shaper.hasTimeStringString(entry), hasTime);
    QCOMPARE(shaper.rangeOfProcessName(entry), process);
}

void TestDeviceLogShaping::icuClassesAreUnicode()
{
    // ICU's \w and \d take non-ASCII letters and digits, which a device or process name may hold.
    const QString entry = QString::fromUtf8("10:11:12 Zoë的iPhone Café →  <Notice>: x");
    // The start is looked up in the entry instead of written as a number, and the length 4 counts
    // characters, not the five UTF-8 bytes of the name.
    QCOMPARE(DeviceLogShaper().rangeOfProcessName(entry), (DeviceLogRange { int(entry.indexOf("Café")), 4 }));
    const IcuRegex regex(QStringLiteral(R"(^\d+)"));
    QVERIFY(regex.isValid());
    // Two Arabic-Indic digits match \d+, and the blank ends the match.
    QCOMPARE(regex.firstMatch(QString::fromUtf8("٣٤ x")).capturedLength(), 2);
    // A malformed pattern is reported through isValid().
    QVERIFY(!IcuRegex(QStringLiteral("(unclosed")).isValid());
}

// Each row pairs a raw line with its shaped entry. The test must get from the entry back to the
// line, so the rows vary what shaping removes: the day's padding, the id, or nothing.
void TestDeviceLogShaping::savedLineKeepsEveryField_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("entry");
    QTest::newRow("date, process, pid, level, message")
        << QByteArray("Jan 15 10:11:12 iPhone SpringBoard[55] <Notice>: hello\n")
        << shaped("10:11:12", "iPhone", "SpringBoard", "<Notice>: hello\n");
    // The padding of the day and the id 0 are both gone from the entry, so they can come back from
    // the saved fields alone.
    QTest::newRow("one-digit day") << QByteArray("Jan  5 10:11:12 iPhone a[0] <Error>: x")
                                   << shaped("10:11:12", "iPhone", "a", "<Error>: x");
    // The message holds an arrow and an id of its own. Restoring must put [7] back at the first
    // arrow and leave the later one in place.
    QTest::newRow("a second id in the message")
        << QByteArray("Jan 15 10:11:12 iPhone a[7] <Notice>: child[77] <Error> \xe2\x86\x92 x\n  more\n")
        << shaped("10:11:12", "iPhone", "a", QString::fromUtf8("<Notice>: child[77] <Error> \xe2\x86\x92 x\n  more\n"));
    // The device name contains a blank and the process name contains brackets and dots, so
    // splitting the line at blanks would misplace the fields.
    QTest::newRow("names of any letters")
        << QByteArray("Mar  3 01:02:03 Zo\xc3\xab\xe7\x9a\x84 iPhone com.apple.x(Lib)[9] <Debug>: \xf0\x9f\x98\x80\n")
        << QString::fromUtf8("01:02:03 Zoë的 iPhone com.apple.x(Lib) →  <Debug>: 😀\n");
    // There is no arrow to turn back into an id here, yet the date still has to be restored.
    QTest::newRow("no id") << QByteArray("Jan 15 10:11:12 iPhone kernel <Notice>: x\n")
                           << QString("10:11:12 iPhone kernel <Notice>: x\n");
    QTest::newRow("continuation text") << QByteArray("lo world\n") << QString("lo world\n");
}

// Shapes a line while collecting what is removed, then rebuilds the line from both parts.
// Comparing bytes shows that nothing was lost or normalised on the way.
void TestDeviceLogShaping::savedLineKeepsEveryField()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, entry);
    const DeviceLogShaper shaper;
    QString fields;
    const QString piece = QString::fromUtf8(line);
    QCOMPARE(shaper.shapeWithFields(piece, &fields), entry);
    // The two separate steps must give the same text as the call that also saves the fields, or
    // the display would depend on which path was taken.
    QCOMPARE(shaper.removeMonthDateString(shaper.replaceProcessIdWithArrow(piece)), entry);
    QCOMPARE(DeviceLogShaper::restoreLine(entry.toUtf8(), fields.toUtf8()), line);
    // Through the store, as the window keeps it.
    DeviceLogStore store;
    // Occupies row 0 with its own text and fields, so that row 1 is read from the middle of the
    // store and a wrong offset would show.
    store.append("before", "x");
    store.append(entry.toUtf8(), fields.toUtf8());
    QCOMPARE(store.entry(1), entry);
    QCOMPARE(DeviceLogShaper::restoreLine(store.entryUtf8(1), store.fieldsUtf8(1).toByteArray()), line);
}

// A shape is a line count and the length of the longest line. The wrapped count follows from these
// two alone: the other lines count once each, and the longest is divided by the characters per
// line, rounded up.
void TestDeviceLogShaping::rowShapes_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("longest");
    QTest::addColumn<QList<int>>("wrapped"); // at 10, 40 and 1000 characters a line
    // An empty entry still takes one line, so its row never gets a height of nothing.
    QTest::newRow("empty") << QByteArray() << 1 << 0 << QList<int> { 1, 1, 1 };
    QTest::newRow("one line") << QByteArray(25, 'x') << 1 << 25 << QList<int> { 3, 1, 1 };
    // The newline opens an empty second line: at 10 characters a line, 25 need 3, and the empty
    // one makes 4.
    QTest::newRow("trailing newline opens a line") << QByteArray(25, 'x') + '\n' << 2 << 25 << QList<int> { 4, 2, 2 };
    // Twelve arrows are 36 bytes but 12 characters, which gives 2 lines at 10 a line; counting
    // bytes would give 4.
    QTest::newRow("characters, not bytes")
        << QByteArray("\xe2\x86\x92").repeated(12) << 1 << 12 << QList<int> { 2, 1, 1 };
    // At 10 a line the 95 characters need 10 lines and the two short ones add 2, giving 12. At 40
    // it is 3 + 2 = 5.
    QTest::newRow("a long line among short ones")
        << QByteArray("ab\n") + QByteArray(95, 'y') + "\ncd" << 3 << 95 << QList<int> { 12, 5, 3 };
    QTest::newRow("more lines than two bytes hold")
        << QByteArray("x\n").repeated(40) << 41 << 1 << QList<int> { 41, 41, 41 };
    QTest::newRow("longer than two bytes hold") << QByteArray(9000, 'z') << 1 << 9000 << QList<int> { 900, 225, 9 };
}

void TestDeviceLogShaping::rowShapes()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, lines);
    QFETCH(int, longest);
    QFETCH(QList<int>, wrapped);
    const DeviceLogRowHeights::Shape shape = DeviceLogRowHeights::shapeOf(entry);
    QCOMPARE(shape, (DeviceLogRowHeights::Shape { std::uint32_t(lines), std::uint32_t(longest) }));
    DeviceLogRowHeights heights;
    // A row in front, so that shape(1) has to find the entry by its index and return large counts
    // without loss.
    heights.append("first");
    heights.append(entry);
    QCOMPARE(heights.shape(1), shape);
    const QList<int> perLine { 10, 40, 1000 };
    for (qsizetype i = 0; i < perLine.size(); ++i) {
        QCOMPARE(DeviceLogRowHeights::wrappedLines(shape, perLine[i]), std::int64_t(wrapped[i]));
    }
}

// Heights are estimated from the shape until a row has been measured. The estimate depends on the
// text width, so metrics and width are set before the first height is asked for.
void TestDeviceLogShaping::rowHeightsFollowTheWidth()
{
    DeviceLogRowHeights heights;
    heights.setMetrics(15, 7.5);
    heights.setTextWidth(750); // 100 characters a line
    QCOMPARE(heights.charactersPerLine(), std::int64_t(100));
    // 150 characters at 100 a line wrap to 2 lines, and the newline adds an empty third.
    heights.append(QByteArray(150, 'x') + '\n');
    heights.append("short");
    // Three lines: 15 × 3 × 1.3 − 12; one line: never less than the line.
    QCOMPARE(heights.height(0), int(std::ceil(double(float(45.0)) * 1.3 - 12)));
    // The formula would give 15 × 1.3 − 12 = 7.5, less than the text itself, so the line height of
    // 15 is the lower bound.
    QCOMPARE(heights.height(1), 15);
    // A measured height replaces the estimate for that row alone; row 1 stays estimated.
    heights.setMeasured(0, 70);
    QVERIFY(heights.isMeasured(0));
    QVERIFY(!heights.isMeasured(1));
    QCOMPARE(heights.height(0), 70);
    // A new width forgets what was measured at the old one, and the estimate follows it.
    heights.setTextWidth(375);
    QVERIFY(!heights.isMeasured(0));
    // 375 / 7.5 leaves 50 characters a line, so 150 take 3 lines and the newline makes 4: 60 × 1.3
    // − 12 = 66. The expected value repeats the rounding through float, because ceil can turn a
    // tiny difference into a whole pixel.
    QCOMPARE(heights.height(0), int(std::ceil(double(float(15.0 * 4)) * 1.3 - 12)));
    heights.clear();
    QCOMPARE(heights.count(), std::int64_t(0));
    QCOMPARE(heights.measuredCount(), std::size_t(0));
}

// Uses QString::contains on each entry as the reference for the byte search in the store. Keywords
// and entries go in as UTF-8, so the non-ASCII keyword checks that both ways of searching agree.
void TestDeviceLogShaping::storeSearchMatchesSubstringTest()
{
    DeviceLogStore store;
    // The first two entries would read "xabcdx" if joined, "abc abc" holds a keyword twice, and
    // one entry is empty. Each is a case where a search over joined text could report a wrong or
    // repeated row.
    const QStringList entries { "xab", "cdx", QString::fromUtf8("grüße\n"), "abc abc", "", "ab" };
    for (const QString& entry : entries) {
        store.append(entry.toUtf8());
    }
    for (const QString& keyword :
        { QString("ab"), QString("bc"), QString::fromUtf8("üß"), QString("x"), QString("zz") }) {
        std::vector<std::uint32_t> expected;
        for (int i = 0; i < entries.size(); ++i) {
            if (entries.at(i).contains(keyword)) {
                expected.push_back(std::uint32_t(i));
            }
        }
        // Rows are expected in ascending order and once each: "ab" gives 0, 3 and 5, although row
        // 3 contains it twice.
        QCOMPARE(store.search(keyword.toUtf8()), expected);
        for (int i = 0; i < entries.size(); ++i) {
            QCOMPARE(store.entryContains(i, keyword.toUtf8()), entries.at(i).contains(keyword));
        }
    }
    // "b" + "c" of two neighbouring entries never match as one.
    QVERIFY(store.search("bcd").empty());
    QCOMPARE(store.entry(2), QString::fromUtf8("grüße\n"));
}

void TestDeviceLogShaping::storeKeepsEntriesAcrossChunks()
{
    DeviceLogStore store;
    const int count = 100000; // about 7 MB: the entries fill more than one chunk
    for (int i = 0; i < count; ++i) {
        // Each entry carries its own number, so a row fetched from the wrong place is noticed.
        // Every thousandth one, from 999 on, also carries the word to search for.
        const QByteArray entry = "10:11:12 iPhone proc \xe2\x86\x92  <Notice>: message number " + QByteArray::number(i)
            + (i % 1000 == 999 ? " needle" : "") + " padding padding padding\n";
        // Odd rows get hidden fields and even rows empty ones, so the field offsets have to cope
        // with both.
        store.append(entry, i % 2 ? "hidden" : "");
    }
    QCOMPARE(store.count(), count);
    // Confirms that the data really spans several chunks; otherwise the checks below would say
    // nothing about the borders between them.
    QVERIFY(store.memoryUsage() > 2 * DeviceLogStore::kChunkSize);
    QCOMPARE(store.entry(count - 1).left(40), QString::fromUtf8("10:11:12 iPhone proc →  <Notice>: messag"));
    QVERIFY(store.entry(54321).contains(" 54321 "));
    QCOMPARE(store.fieldsUtf8(777), "hidden");
    // A text only the hidden fields hold is no match.
    QVERIFY(store.search("hidden").empty());
    const std::vector<std::uint32_t> found = store.search("needle");
    QCOMPARE(found.size(), std::size_t(count / 1000));
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Matches at 999, 1999 and so on up to 99999 show that row numbers stay right after the
        // search has passed from one chunk to the next.
        QCOMPARE(found[i], std::uint32_t(i * 1000 + 999));
    }
    QCOMPARE(store.search("number 99999 ").size(), std::size_t(1));
    // A phrase across the words of one entry finds that entry alone.
    QCOMPARE(store.search("number 9 padding").size(), std::size_t(1));
    // The newline is the last byte of each entry, so this checks a match that ends exactly where
    // the entry does.
    QCOMPARE(store.search("\n").size(), std::size_t(count));
    store.clear();
    QCOMPARE(store.count(), 0);
    QVERIFY(store.search("needle").empty());
}

// Compares the index with running sums over a plain vector after each kind of change: appending,
// adjusting single rows, rebuilding, invalidating and resetting.
void TestDeviceLogShaping::heightIndexAgreesWithSums()
{
    QRandomGenerator random(7);
    std::vector<std::int64_t> heights;
    // The index reads heights through this callback, which sees the vector by reference. A row
    // therefore goes into the vector before append() is called for it.
    RowHeightIndex index([&](std::int64_t row) { return heights[std::size_t(row)]; });
    for (int i = 0; i < 3000; ++i) {
        // The upper bound is exclusive, giving 1 to 59. No height is zero, so each row owns at
        // least one position for rowAt() to find.
        heights.push_back(random.bounded(1, 60));
        index.append();
    }
    // Walks all rows with a running top. A row owns the positions from its top to top + height −
    // 1, and the next position already belongs to its successor.
    auto check = [&] {
        QVERIFY(!index.hasStaleBlocks());
        std::int64_t top = 0;
        for (std::size_t row = 0; row < heights.size(); ++row) {
            QCOMPARE(index.top(std::int64_t(row)), top);
            QCOMPARE(index.height(std::int64_t(row)), heights[row]);
            QCOMPARE(index.rowAt(top), std::int64_t(row));
            QCOMPARE(index.rowAt(top + heights[row] - 1), std::int64_t(row));
            top += heights[row];
        }
        QCOMPARE(index.total(), top);
        // Positions outside the list are clamped: past the end gives the last row, before the
        // start gives the first.
        QCOMPARE(index.rowAt(top + 100), std::int64_t(heights.size()) - 1);
        QCOMPARE(index.rowAt(-5), std::int64_t(0));
    };
    check();
    for (int i = 0; i < 200; ++i) {
        const auto row = std::size_t(random.bounded(int(heights.size())));
        const std::int64_t height = random.bounded(1, 60);
        // add() takes the difference, not the new height, so it must be worked out before the
        // vector is overwritten; afterwards it would be zero.
        index.add(std::int64_t(row), height - heights[row]);
        heights[row] = height;
    }
    check();
    // A full rebuild from the vector must agree with the state reached through the single
    // adjustments.
    index.build(std::int64_t(heights.size()));
    check();

    // Every height changes at once: the blocks are taken again a few at a time, the rows
    // asked for first, and rows appended meanwhile count at once.
    for (std::int64_t& height : heights) {
        height = height * 2 + 1;
    }
    index.invalidate();
    QVERIFY(index.hasStaleBlocks());
    index.refreshRows(2900, 2999);
    std::int64_t tail = 0;
    for (std::size_t row = 2900; row < heights.size(); ++row) {
        tail += heights[row];
    }
    // Rows above 2900 may still be counted at their old heights. That part is in both the total
    // and the top, so it cancels, and the refreshed tail must be exact already.
    QCOMPARE(index.total() - index.top(2900), tail);
    heights.push_back(7);
    index.append();
    int rounds = 0;
    // Each call takes at most a small share of the work and returns true while some remains. The
    // count of rounds shows that the work was really spread over several calls.
    while (index.refreshSome(2)) {
        ++rounds;
    }
    QVERIFY(rounds >= 4);
    check();

    // A new list: guessed, then taken.
    heights.resize(1000);
    // All 1000 rows start with the guess of 10, which makes the total 10000 before any real height
    // has been read.
    index.reset(1000, 10);
    QCOMPARE(index.total(), 10000);
    // The allowance is large enough for the whole list, so one call finishes and reports that
    // nothing is left.
    QVERIFY(!index.refreshSome(1000));
    check();
    index.clear();
    // With no rows there is nothing to clamp to, so the answer is −1 instead of row 0.
    QCOMPARE(index.rowAt(0), std::int64_t(-1));
    QCOMPARE(index.total(), 0);
}

ZEPH_TEST_CORE_MAIN(TestDeviceLogShaping)
void TestDeviceLogShaping::rowBitsAgreeWithAPlainList()
{
    // Appends, marks, fills and jumps far down the list (past a block of 2¹⁹ bits), against
    // a plain list of bools: bits a fill left in the last word never show as new rows' marks.
    RowBits bits;
    std::vector<bool> plain;
    QRandomGenerator random(27);
    // Also reads one place past the end, which must be false: a leftover bit there would turn up
    // as soon as the list grows.
    auto check = [&] {
        QCOMPARE(bits.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            // Compares by hand and fails with the position, since the list can hold hundreds of
            // thousands of bits and the index is what a maintainer needs.
            if (bits.test(i) != plain[i]) {
                QFAIL(qPrintable(QStringLiteral("bit %1 of %2").arg(i).arg(plain.size())));
            }
        }
        QVERIFY(!bits.test(plain.size()));
    };
    for (int step = 0; step < 400; ++step) {
        // A check walks the whole list, so it runs at every fiftieth step. The one at step 0
        // covers the empty list.
        if (step % 50 == 0) {
            check();
        }
        // Out of 100: 60 append, 20 set one bit, 8 fill, 8 grow and 4 replace the list. While the
        // list is empty there is no bit to set, and that share falls through to the fill.
        const quint32 what = random.bounded(100);
        if (what < 60) {
            const bool value = random.bounded(2);
            bits.push_back(value);
            plain.push_back(value);
        } else if (what < 80 && !plain.empty()) {
            const std::size_t i = random.bounded(quint32(plain.size()));
            const bool value = random.bounded(2);
            bits.set(i, value);
            plain[i] = value;
        } else if (what < 88) {
            const bool value = random.bounded(2);
            bits.fill(value);
            std::fill(plain.begin(), plain.end(), value);
        } else if (what < 96) {
            // The values 88 and 89 make jumps of up to 599999 rows, enough to pass a block of
            // 524288 bits; the other six grow by at most 69, often within one word. New rows must
            // read false.
            const std::size_t count = plain.size() + random.bounded(what < 90 ? 600000u : 70u);
            bits.growTo(count);
            plain.resize(count, false);
        } else {
            const std::size_t count = random.bounded(2000u);
            const bool value = random.bounded(2);
            // Replaces the list with 0 to 1999 equal bits, the step in this loop that can shrink
            // it, so later growth runs over storage that was used before.
            bits.assign(count, value);
            plain.assign(count, value);
        }
    }
    check();
    // Repeats the hardest case without chance: all bits true, then five new rows, which must be
    // false even where they share the last word with filled ones.
    bits.fill(true);
    plain.assign(plain.size(), true);
    bits.growTo(plain.size() + 5);
    plain.resize(plain.size() + 5, false);
    check();
    bits.clear();
    QCOMPARE(bits.size(), std::size_t(0));
    // Clearing must give the memory back, not merely set the size to zero.
    QCOMPARE(bits.memoryUsage(), std::size_t(0));
}

#include "tst_devicelogshaping.moc"
