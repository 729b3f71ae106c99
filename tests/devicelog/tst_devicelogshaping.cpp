// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogShaper.h"
#include "devicelog/DeviceLogStore.h"
#include "devicelog/RowHeightIndex.h"
#include "formats/IcuRegex.h"
#include "testsupport/TestSupport.h"

#include <QRandomGenerator>

namespace {
const QString kArrow = QString(DeviceLogShaper::kArrow);

/** "HH:MM:SS device process → " as the shaping writes it, with the level and message after it. */
QString shaped(const QString& time, const QString& device, const QString& process, const QString& rest)
{
    return time + ' ' + device + ' ' + process + ' ' + kArrow + "  " + rest;
}
} // namespace

Q_DECLARE_METATYPE(DeviceLogRange)

class TestDeviceLogShaping : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void chunks_data();
    void chunks();
    void seperateLog_data();
    void seperateLog();
    void removeNewLineAtBegining_data();
    void removeNewLineAtBegining();
    void styleTests_data();
    void styleTests();
    void icuClassesAreUnicode();

    void storeSearchMatchesSubstringTest();
    void storeKeepsEntriesAcrossChunks();
    void heightIndexAgreesWithSums();
};

void TestDeviceLogShaping::chunks_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("two dated lines in one read")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone SpringBoard[55] <Notice>: hello\n"
                               "Jan 15 10:11:13 iPhone backboardd[66] <Error>: world\n" }
        << QStringList { shaped("10:11:12", "iPhone", "SpringBoard", "<Notice>: hello\n"),
               shaped("10:11:13", "iPhone", "backboardd", "<Error>: world\n") };
    QTest::newRow("one-digit day after two blanks")
        << QList<QByteArray> { "Jan  5 10:11:12 iPhone a[1] <Notice>: x\nJan  5 10:11:13 iPhone b[2] <Notice>: y\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: x\n"),
               shaped("10:11:13", "iPhone", "b", "<Notice>: y\n") };
    QTest::newRow("two-digit day after one blank")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: x\nJan 15 10:11:13 iPhone b[2] <Notice>: y" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: x\n"),
               shaped("10:11:13", "iPhone", "b", "<Notice>: y") };
    QTest::newRow("leading newline") << QList<QByteArray> { "\nJan 15 10:11:12 iPhone a[1] <Notice>: x\n" }
                                     << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: x\n") };
    QTest::newRow("lone newline") << QList<QByteArray> { "\n" } << QStringList {};
    QTest::newRow("empty read") << QList<QByteArray> { "" } << QStringList {};
    QTest::newRow("no dated line") << QList<QByteArray> { "some text without a date\n" }
                                   << QStringList { "some text without a date\n" };
    QTest::newRow("text before the first dated line")
        << QList<QByteArray> { "tail of an earlier line\nJan 15 10:11:12 iPhone a[1] <Notice>: x\n" }
        << QStringList { "tail of an earlier line\n", shaped("10:11:12", "iPhone", "a", "<Notice>: x\n") };
    QTest::newRow("line split across two reads") << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: hel",
        "lo world\n" } << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: hel"), "lo world\n" };
    QTest::newRow("three-line message")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: one\ntwo\nthree\nJan 15 10:11:13 iPhone b[2] "
                               "<Notice>: next\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: one\ntwo\nthree\n"),
               shaped("10:11:13", "iPhone", "b", "<Notice>: next\n") };
    QTest::newRow("no bracketed id") << QList<QByteArray> { "Jan 15 10:11:12 iPhone kernel <Notice>: x\n" }
                                     << QStringList { "10:11:12 iPhone kernel <Notice>: x\n" };
    QTest::newRow("only the first id, and id 0")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[0] <Notice>: child[77] <Error> x\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: child[77] <Error> x\n") };
    QTest::newRow("hyphenated device and dotted process")
        << QList<QByteArray> { "Jan 15 10:11:12 Test-Phone com.apple.foo[9] <Notice>: x\n" }
        << QStringList { shaped("10:11:12", "Test-Phone", "com.apple.foo", "<Notice>: x\n") };
    QTest::newRow("invalid UTF-8 drops the read, the next one counts") << QList<QByteArray> {
        "Jan 15 10:11:12 iPhone a[1] <Notice>: \xff\xfe\n", "Jan 15 10:11:13 iPhone b[2] <Notice>: ok\n"
    } << QStringList { shaped("10:11:13", "iPhone", "b", "<Notice>: ok\n") };
    QTest::newRow("encoded surrogate is invalid")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: \xed\xa0\x80\n" } << QStringList {};
    // A read that ends inside a character keeps the character whole in the next read.
    QTest::newRow("split inside a two-byte character")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: caf\xc3", "\xa9 ok\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: caf"), QString::fromUtf8("\xc3\xa9 ok\n") };
    QTest::newRow("split after one byte of four") << QList<QByteArray> {
        "Jan 15 10:11:12 iPhone a[1] <Notice>: \xf0", "\x9f\x93\xb1 phone\n"
    } << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: "), QString::fromUtf8("\xf0\x9f\x93\xb1 phone\n") };
    QTest::newRow("split after three bytes of four, then a dated line")
        << QList<QByteArray> { "Jan 15 10:11:12 iPhone a[1] <Notice>: x \xf0\x9f\x93",
               "\xb1\nJan 15 10:11:13 iPhone b[2] <Notice>: y\n" }
        << QStringList { shaped("10:11:12", "iPhone", "a", "<Notice>: x "), QString::fromUtf8("\xf0\x9f\x93\xb1\n"),
               shaped("10:11:13", "iPhone", "b", "<Notice>: y\n") };
    QTest::newRow("a read of nothing but an incomplete character") << QList<QByteArray> { "\xe2\x86",
        "\x92 arrow\n" } << QStringList { QString::fromUtf8("\xe2\x86\x92 arrow\n") };
}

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
    QVERIFY(reader.carriedBytes().isEmpty());
    for (const QString& entry : got) {
        QVERIFY(!entry.isEmpty());
        QVERIFY(entry != "\n");
    }
}

void TestDeviceLogShaping::seperateLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("empty") << QString() << QStringList {};
    QTest::newRow("no match") << QString("Jan 15 10:11:12 a") << QStringList { "Jan 15 10:11:12 a" };
    QTest::newRow("cut after the newline") << QString("x\nFeb  3 01:02:03 a\nMar 31 23:59:59 b\n")
                                           << QStringList { "x\n", "Feb  3 01:02:03 a\n", "Mar 31 23:59:59 b\n" };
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
    QTest::newRow("lone newline stays") << QString("\n") << QString("\n");
    QTest::newRow("none") << QString("abc\n") << QString("abc\n");
}

void TestDeviceLogShaping::removeNewLineAtBegining()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QCOMPARE(DeviceLogShaper().removeNewLineAtBegining(text), result);
}

void TestDeviceLogShaping::styleTests_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("hasTime");
    QTest::addColumn<DeviceLogRange>("process");
    QTest::newRow("shaped line") << shaped("10:11:12", "iPhone", "SpringBoard", "<Notice>: x\n") << true
                                 << DeviceLogRange { 16, 11 };
    QTest::newRow("hyphenated device") << shaped("10:11:12", "Test-Phone", "a", "<Notice>: x") << true
                                       << DeviceLogRange {};
    QTest::newRow("dotted process") << shaped("10:11:12", "iPhone", "com.apple.foo", "<Notice>: x") << true
                                    << DeviceLogRange {};
    QTest::newRow("no arrow") << QString("10:11:12 iPhone kernel <Notice>: x") << true << DeviceLogRange {};
    QTest::newRow("continuation text") << QString("lo world\n") << false << DeviceLogRange {};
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
    QCOMPARE(DeviceLogShaper().rangeOfProcessName(entry), (DeviceLogRange { int(entry.indexOf("Café")), 4 }));
    const IcuRegex regex(QStringLiteral(R"(^\d+)"));
    QVERIFY(regex.isValid());
    QCOMPARE(regex.firstMatch(QString::fromUtf8("٣٤ x")).capturedLength(), 2);
    QVERIFY(!IcuRegex(QStringLiteral("(unclosed")).isValid());
}

void TestDeviceLogShaping::storeSearchMatchesSubstringTest()
{
    DeviceLogStore store;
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
        const QByteArray entry = "10:11:12 iPhone proc \xe2\x86\x92  <Notice>: message number " + QByteArray::number(i)
            + (i % 1000 == 999 ? " needle" : "") + " padding padding padding\n";
        store.append(entry, i % 50 + 1);
    }
    QCOMPARE(store.count(), count);
    QVERIFY(store.memoryUsage() > 2 * DeviceLogStore::kChunkSize);
    QCOMPARE(store.entry(count - 1).left(40), QString::fromUtf8("10:11:12 iPhone proc →  <Notice>: messag"));
    QVERIFY(store.entry(54321).contains(" 54321 "));
    QCOMPARE(store.height(777), 777 % 50 + 1);
    const std::vector<std::uint32_t> found = store.search("needle");
    QCOMPARE(found.size(), std::size_t(count / 1000));
    for (std::size_t i = 0; i < found.size(); ++i) {
        QCOMPARE(found[i], std::uint32_t(i * 1000 + 999));
    }
    QCOMPARE(store.search("number 99999 ").size(), std::size_t(1));
    store.setHeight(5, 40, true);
    QVERIFY(store.isHeightMeasured(5));
    QCOMPARE(store.height(5), 40);
    QVERIFY(!store.isHeightMeasured(6));
    store.clear();
    QCOMPARE(store.count(), 0);
    QVERIFY(store.search("needle").empty());
}

void TestDeviceLogShaping::heightIndexAgreesWithSums()
{
    QRandomGenerator random(7);
    std::vector<std::int64_t> heights;
    RowHeightIndex index;
    for (int i = 0; i < 1000; ++i) {
        heights.push_back(random.bounded(1, 60));
        index.append(heights.back());
    }
    auto check = [&] {
        std::int64_t top = 0;
        for (std::size_t row = 0; row < heights.size(); ++row) {
            QCOMPARE(index.top(std::int64_t(row)), top);
            QCOMPARE(index.height(std::int64_t(row)), heights[row]);
            QCOMPARE(index.rowAt(top), std::int64_t(row));
            QCOMPARE(index.rowAt(top + heights[row] - 1), std::int64_t(row));
            top += heights[row];
        }
        QCOMPARE(index.total(), top);
        QCOMPARE(index.rowAt(top + 100), std::int64_t(heights.size()) - 1);
    };
    check();
    for (int i = 0; i < 200; ++i) {
        const auto row = std::size_t(random.bounded(int(heights.size())));
        const std::int64_t height = random.bounded(1, 60);
        index.add(std::int64_t(row), height - heights[row]);
        heights[row] = height;
    }
    check();
    index.build(std::int64_t(heights.size()), [&](std::int64_t row) { return heights[std::size_t(row)]; });
    check();
    index.clear();
    QCOMPARE(index.rowAt(0), std::int64_t(-1));
}

ZEPH_TEST_CORE_MAIN(TestDeviceLogShaping)
#include "tst_devicelogshaping.moc"
