// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/DateFormat.h"
#include "formats/IcuRegex.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>

// Runs tables of inputs through IcuRegex and DateFormat and compares each result with a stored
// expectation. The slots ending in _data fill the rows, and Qt Test calls the slot with the same
// base name once per row, where QFETCH reads the columns by name. A broken pattern and an invalid
// date are checked too: the first must report an error and match nothing, the second must format
// to an empty string.
class TestIcuText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstMatch_data();
    void firstMatch();
    void invalidPattern();
    void dateFormat_data();
    void dateFormat();
};

void TestIcuText::firstMatch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("capture");
    QTest::newRow("first of several") << "a='1' a='2'"
                                      << "a='(.*?)'" << 0 << "1";
    // Offsets are UTF-16 units: the emoji before the match takes two.
    QTest::newRow("after a surrogate pair") << QString::fromUtf8("😀 name='x'") << "name='(.*?)'" << 3 << "x";
    // "a.b" fails because the dot does not take the line separator at index 1, so the second
    // alternative matches "b" at index 2.
    QTest::newRow("dot stops at U+2028") << QString::fromUtf8("a\u2028b") << "a.b|(b)" << 2 << "b";
    QTest::newRow("unicode \\w") << QString::fromUtf8("名字=值") << "(\\w+)=" << 0 << QString::fromUtf8("名字");
    // A start of -1 stands for no match, and its null capture differs from the empty but non-null
    // one in the next row.
    QTest::newRow("no match") << "nothing here"
                              << "name='(.*?)'" << -1 << QString();
    QTest::newRow("empty capture") << "name=''"
                                   << "name='(.*?)'" << 0 << "";
}

void TestIcuText::firstMatch()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(int, start);
    QFETCH(QString, capture);
    const IcuRegex regex(pattern);
    QVERIFY2(regex.isValid(), qPrintable(regex.errorString()));
    const IcuRegex::Match match = regex.firstMatch(text);
    QCOMPARE(match.matched, start >= 0);
    QCOMPARE(match.capturedStart(0), start);
    QCOMPARE(match.captured(1), capture);
    // Null and empty QStrings compare equal, so this check is what tells a missing capture from an
    // empty one.
    QCOMPARE(match.captured(1).isNull(), capture.isNull());
    QCOMPARE(IcuRegex::firstCapture(text, pattern), capture);
}

void TestIcuText::invalidPattern()
{
    const IcuRegex regex("(unclosed");
    QVERIFY(!regex.isValid());
    QVERIFY(!regex.errorString().isEmpty());
    QVERIFY(!regex.firstMatch("(unclosed").matched);
}

void TestIcuText::dateFormat_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");
    QTest::newRow("TimeFormat") << "yyyy-MM-dd HH:mm" << QTime(14, 7, 9) << "2024-03-05 14:07";
    QTest::newRow("morning") << "a h:mm" << QTime(9, 30) << QString::fromUtf8("上午 9:30");
    QTest::newRow("afternoon") << "a h:mm" << QTime(21, 5) << QString::fromUtf8("下午 9:05");
    // Quoted text is copied literally, and a single M or d does not pad: March 5 gives 3 and 5.
    QTest::newRow("quoted text") << "yyyy'年'M'月'd'日'" << QTime(0, 0) << QString::fromUtf8("2024年3月5日");
}

void TestIcuText::dateFormat()
{
    QFETCH(QString, pattern);
    QFETCH(QTime, time);
    QFETCH(QString, expected);
    QCOMPARE(DateFormat::format(QDateTime(QDate(2024, 3, 5), time), pattern), expected);
    QVERIFY(DateFormat::format(QDateTime(), pattern).isEmpty());
}

ZEPH_TEST_CORE_MAIN(TestIcuText)
#include "tst_icutext.moc"
