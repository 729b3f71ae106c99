// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogFramer.h"
#include "testsupport/TestSupport.h"

namespace {
/** A read of the device stream; kQuiet stands for the stream going quiet. */
const QByteArray kQuiet = QByteArrayLiteral("<quiet>");

// Keeps NUL bytes inside a literal, where a conversion from a plain pointer would stop at the
// first. N counts the NUL that ends each literal, hence the N - 1.
template <std::size_t N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

// Builds a line with a complete head, 56 bytes long with an eight-character time. No newline is
// added, so @p message has to bring one where the test needs it.
QByteArray dated(const char* time, const char* message)
{
    return QByteArray("Jan 15 ") + time + " Zeph's iPhone SpringBoard[58] <Notice>: " + message;
}

// Sends the reads through one new framer and lists what it would write, in order. feed() returns
// the messages that a read has completed; flush() gives out what is still held when the stream
// goes quiet.
QList<QByteArray> frame(const QList<QByteArray>& reads)
{
    DeviceLogFramer framer;
    QList<QByteArray> writes;
    for (const QByteArray& read : reads) {
        if (read == kQuiet) {
            const std::string last = framer.flush();
            // An empty result means that nothing was held, which is no write at all.
            if (!last.empty()) {
                writes << QByteArray::fromStdString(last);
            }
            continue;
        }
        for (const std::string& message : framer.feed(std::string_view(read.constData(), std::size_t(read.size())))) {
            writes << QByteArray::fromStdString(message);
        }
    }
    // Whatever the framer still holds here is left out. A list of reads therefore ends with kQuiet
    // unless something else, such as a NUL, ends its last message.
    return writes;
}

/** The same stream with every byte a read of its own (the quiet points stay where they were). */
QList<QByteArray> byteByByte(const QList<QByteArray>& reads)
{
    QList<QByteArray> single;
    for (const QByteArray& read : reads) {
        // The marker is recognised by its value, so it must stay in one piece; split into
        // characters it would become ordinary log text.
        if (read == kQuiet) {
            single << read;
            continue;
        }
        for (const char c : read) {
            single << QByteArray(1, c);
        }
    }
    return single;
}
} // namespace

// Checks how DeviceLogFramer turns a stream of arbitrary reads into messages: where a message
// begins and ends, how one beyond kMaxMessageBytes is cut, and how invalid UTF-8 is replaced.
// Tests state the reads and the writes they must give, with frame() in between. Many repeat the
// run with byteByByte(), because the result may not depend on how the device happened to split its
// data.
class TestDeviceLogFraming : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void framing_data();
    void framing();
    void longLinesComeInBoundedParts_data();
    void longLinesComeInBoundedParts();
    void cutsFallBetweenCharacters_data();
    void cutsFallBetweenCharacters();
    void overlongAndSurrogateSequences_data();
    void overlongAndSurrogateSequences();
    void cutsKeepCharactersWhole_data();
    void cutsKeepCharactersWhole();
    void messageOfExactlyTheLimitIsWhole();
    void overlongThreeByteFormsAreReplaced_data();
    void overlongThreeByteFormsAreReplaced();
};

void TestDeviceLogFraming::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("writes");

    const QByteArray one = dated("10:11:12", "one\n");
    const QByteArray two = dated("10:11:13", "two\n");
    // The first message is complete once the next head has been seen. The second has no successor
    // and is held until the quiet.
    QTest::newRow("the next dated line ends a message, quiet ends the last")
        << QList<QByteArray> { one + two, kQuiet } << QList<QByteArray> { one, two };
    QTest::newRow("nothing held, nothing written on quiet") << QList<QByteArray> { kQuiet } << QList<QByteArray> {};

    const QByteArray threeLines = dated("10:11:12", "first\n    second\nthird, not dated\n");
    QTest::newRow("multi-line message stays one write")
        << QList<QByteArray> { threeLines + two, kQuiet } << QList<QByteArray> { threeLines, two };

    // The third read ends in "Jan 1", which may be the start of a new head or more of the message.
    // The framer has to hold it back until the fourth read decides.
    QTest::newRow("message split across device reads")
        << QList<QByteArray> { "Jan 15 10:11:12 Zeph's iPhone SpringBoard[58] <Notice>: fi", "rst\n  cont",
               "inued\nJan 1", "5 10:11:13 Zeph's iPhone SpringBoard[58] <Notice>: two\n", kQuiet }
        << QList<QByteArray> { dated("10:11:12", "first\n  continued\n"), two };

    QTest::newRow("one-digit day after two blanks begins a message")
        << QList<QByteArray> { one + "Jan  5 10:11:13 d p[1] <Error>: x\n", kQuiet }
        << QList<QByteArray> { one, "Jan  5 10:11:13 d p[1] <Error>: x\n" };
    // Three near misses: a month of four letters, a head behind blanks, and a time without
    // seconds. Each must count as text of the message, so everything stays in one write.
    QTest::newRow("almost dated lines continue the message")
        << QList<QByteArray> { one + "Janu 5 10:11:13 x\n  Jan 15 10:11:13 y\nJan 15 10:11 z\n", kQuiet }
        << QList<QByteArray> { one + "Janu 5 10:11:13 x\n  Jan 15 10:11:13 y\nJan 15 10:11 z\n" };

    // There is no kQuiet here, so both messages must come out of feed() alone. The second has no
    // newline before its NUL and is given one; the first already has one and does not get another.
    QTest::newRow("NUL separates messages without waiting")
        << QList<QByteArray> { one + bytes("\0") + dated("10:11:13", "two") + bytes("\0") }
        << QList<QByteArray> { one, two };
    // The rest of the line has no head, yet it forms a message of its own, since a NUL ends a
    // message whatever follows.
    QTest::newRow("NUL inside a line ends the message there")
        << QList<QByteArray> { bytes("Jan 15 10:11:12 d p[1] <Notice>: caf\0\xc3\xa9 au lait\n"), kQuiet }
        << QList<QByteArray> { "Jan 15 10:11:12 d p[1] <Notice>: caf\n", "\xc3\xa9 au lait\n" };
    // Covers blank lines and NULs both before the only message and after the quiet, where a
    // leftover newline must not become an empty write.
    QTest::newRow("empty messages and blank lines between them are dropped")
        << QList<QByteArray> { bytes("\0\n\0\n\n") + one, kQuiet, bytes("\n\0") } << QList<QByteArray> { one };

    // Replacement goes byte by byte: two for the pair after "bad", one for the lead byte before
    // the parenthesis, which itself survives, two for the overlong form and three for the
    // surrogate.
    QTest::newRow("invalid UTF-8 becomes replacement characters")
        << QList<QByteArray> { dated("10:11:12", "bad \xff\xfe byte \xc3( overlong \xc0\xaf surrogate \xed\xa0\x80\n"),
               kQuiet }
        << QList<QByteArray> { dated("10:11:12",
               "bad \xef\xbf\xbd\xef\xbf\xbd byte \xef\xbf\xbd( overlong \xef\xbf\xbd\xef\xbf\xbd surrogate "
               "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n") };
    // The reads end after one byte of a two-byte character and after two bytes of a four-byte one.
    // Replacing an unfinished character at the end of a read would spoil both.
    QTest::newRow("a character split across reads stays whole")
        << QList<QByteArray> { dated("10:11:12", "caf\xc3"), "\xa9 \xf0\x9f", "\x98\x80\n", kQuiet }
        << QList<QByteArray> { dated("10:11:12", "caf\xc3\xa9 \xf0\x9f\x98\x80\n") };
    // Once the stream is quiet the missing byte is no longer awaited, so the lone lead byte is
    // replaced and the line is closed.
    QTest::newRow("quiet cuts a dangling character and adds the newline")
        << QList<QByteArray> { dated("10:11:12", "caf\xc3"), kQuiet }
        << QList<QByteArray> { dated("10:11:12", "caf\xef\xbf\xbd\n") };
}

void TestDeviceLogFraming::framing()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, writes);
    QCOMPARE(frame(reads), writes);
    // The same writes are expected when every byte comes alone, which puts a read boundary at each
    // possible place.
    QCOMPARE(frame(byteByByte(reads)), writes);
}

// Each line is well over twice the 64 KiB limit; the 40000 four-byte characters, for instance,
// make 160000 bytes and need at least three parts.
void TestDeviceLogFraming::longLinesComeInBoundedParts_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("units");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("ASCII line") << QByteArray("x") << 200000 << QByteArray();
    QTest::newRow("two-byte characters across the limit") << QByteArray("\xc3\xa9") << 100001 << QByteArray();
    QTest::newRow("four-byte characters, then a message")
        << QByteArray("\xf0\x9f\x98\x80") << 40000 << dated("10:11:13", "two\n");
}

void TestDeviceLogFraming::longLinesComeInBoundedParts()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, units);
    QFETCH(QByteArray, after);
    const QByteArray line = dated("10:11:12", "") + unit.repeated(units) + '\n';
    QList<QByteArray> writes = frame({ line + after, kQuiet });
    if (!after.isEmpty()) {
        // The message after the long line must come out separately and last. Removing it leaves
        // only the parts of the long line for the checks below.
        QCOMPARE(writes.takeLast(), after);
    }
    QVERIFY(writes.size() > 1);
    // The parts put together give the line back exactly, so cutting neither loses bytes nor adds
    // any, not even a newline at a cut.
    QCOMPARE(writes.join(), line);
    for (qsizetype i = 0; i < writes.size(); ++i) {
        QVERIFY(std::size_t(writes[i].size()) <= DeviceLogFramer::kMaxMessageBytes);
        // Every part is whole characters, and only the last one ends the line.
        QVERIFY(QUtf8StringView(writes[i]).isValidUtf8());
        QCOMPARE(writes[i].endsWith('\n'), i == writes.size() - 1);
    }
    // The cuts must fall at the same places when the bytes come singly. mid() leaves out the
    // message that may follow, since writes no longer contains it.
    QCOMPARE(frame(byteByByte({ line + after, kQuiet })).mid(0, writes.size()), writes);
}

void TestDeviceLogFraming::cutsFallBetweenCharacters_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("messageBytes");
    // Every alignment of a character against the 64 KiB limit: the lead byte, each of its
    // continuation bytes and the byte after it on the limit.
    const int limit = int(DeviceLogFramer::kMaxMessageBytes);
    for (const QByteArray& unit :
        { QByteArray("\xf0\x9f\x98\x80"), QByteArray("\xe2\x86\x92"), QByteArray("\xc3\xa9") }) {
        // Four bytes to either side of the limit are enough for the longest character, and include
        // messages that just fit as well as those that just do not.
        for (int shift = -4; shift <= 4; ++shift) {
            QTest::addRow("%d-byte characters, message of limit%+d bytes", int(unit.size()), shift)
                << unit << limit + shift;
        }
        // Only sizes above twice the limit are used here, so that a second cut is needed and its
        // position is tested as well.
        for (int shift = 1; shift <= 4; ++shift) {
            QTest::addRow("%d-byte characters, message of twice the limit%+d bytes", int(unit.size()), shift)
                << unit << 2 * limit + shift;
        }
    }
}

void TestDeviceLogFraming::cutsFallBetweenCharacters()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, messageBytes);
    // A dated head, then characters and ASCII filler so that the message with its newline
    // has exactly messageBytes bytes and its last character ends just before the newline.
    QByteArray head = dated("10:11:12", "");
    // The 1 is for the newline. At the limit of 65536 bytes with a 56-byte head this gives 65479,
    // which holds 16369 four-byte characters and leaves 3 bytes to fill.
    const int body = messageBytes - int(head.size()) - 1;
    QByteArray text = unit.repeated(body / int(unit.size()));
    // The filler goes before the characters. Behind them it would put plain ASCII next to the end,
    // and the alignment given by the row would be lost.
    head += QByteArray(body - int(text.size()), 'x');
    const QByteArray message = head + text + '\n';
    QCOMPARE(message.size(), qsizetype(messageBytes));
    const QByteArray next = dated("10:11:13", "next\n");

    // The end of the message is found in two ways, by the head of the next one in the same read
    // and by the quiet. Both must give the same parts.
    for (const QList<QByteArray>& reads :
        { QList<QByteArray> { message + next, kQuiet }, QList<QByteArray> { message, kQuiet, next, kQuiet } }) {
        QList<QByteArray> writes = frame(reads);
        QCOMPARE(writes.takeLast(), next);
        QCOMPARE(writes.join(), message);
        // A message within the limit is one write; a longer one comes in parts of whole characters.
        QCOMPARE(writes.size() == 1, std::size_t(messageBytes) <= DeviceLogFramer::kMaxMessageBytes);
        for (const QByteArray& write : writes) {
            QVERIFY(std::size_t(write.size()) <= DeviceLogFramer::kMaxMessageBytes);
            QVERIFY(QUtf8StringView(write).isValidUtf8());
            // The check for valid UTF-8 would not notice a split character whose halves had been
            // replaced, as the replacement is valid itself. None is in the input, so one in the
            // output means a bad cut.
            QVERIFY2(!write.contains("\xef\xbf\xbd"), "a character was cut");
        }
    }
}

// One replacement is expected for each byte of a bad sequence, not one for the whole. The
// neighbours of each boundary are covered: E0 9F BF would be U+07FF, which fits in two bytes,
// while E0 A0 80 is U+0800 and must stay.
void TestDeviceLogFraming::overlongAndSurrogateSequences_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    const QByteArray bad = "\xef\xbf\xbd";
    QTest::newRow("overlong three-byte E0 80 80") << QByteArray("\xe0\x80\x80") << bad.repeated(3);
    QTest::newRow("overlong three-byte E0 9F BF") << QByteArray("\xe0\x9f\xbf") << bad.repeated(3);
    QTest::newRow("smallest three-byte E0 A0 80 stays") << QByteArray("\xe0\xa0\x80") << QByteArray("\xe0\xa0\x80");
    QTest::newRow("overlong two-byte C1 BF") << QByteArray("\xc1\xbf") << bad.repeated(2);
    QTest::newRow("overlong four-byte F0 8F BF BF") << QByteArray("\xf0\x8f\xbf\xbf") << bad.repeated(4);
    QTest::newRow("surrogate ED A0 80") << QByteArray("\xed\xa0\x80") << bad.repeated(3);
    // The value would be U+110000, one past the last code point, although the bytes follow the
    // four-byte pattern.
    QTest::newRow("above U+10FFFF F4 90 80 80") << QByteArray("\xf4\x90\x80\x80") << bad.repeated(4);
    // The x shows that the character is incomplete. It is text of its own and must not be
    // swallowed with the two bytes before it.
    QTest::newRow("truncated before ASCII E2 86 x") << QByteArray("\xe2\x86x") << bad.repeated(2) + 'x';
}

void TestDeviceLogFraming::overlongAndSurrogateSequences()
{
    // This local variable hides the helper bytes() for the rest of the method.
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    const std::string valid
        = DeviceLogFramer::validUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QCOMPARE(QByteArray::fromStdString(valid), text);
    const QByteArray line = dated("10:11:12", "a ") + bytes + " b\n";
    // The sequence now stands inside a line, where the text on both sides must stay untouched. The
    // next line repeats this with the sequence spread over several reads, so that it is judged
    // piece by piece.
    QCOMPARE(frame({ line, kQuiet }), QList<QByteArray> { dated("10:11:12", "a ") + text + " b\n" });
    QCOMPARE(frame(byteByByte({ line, kQuiet })), QList<QByteArray> { dated("10:11:12", "a ") + text + " b\n" });
}

void TestDeviceLogFraming::cutsKeepCharactersWhole_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("offset");
    // The limit falls on every byte of a character in turn, the last one included.
    for (const QByteArray& unit :
        { QByteArray("\xc3\xa9"), QByteArray("\xe2\x86\x92"), QByteArray("\xf0\x9f\x98\x80") }) {
        // Each step moves the characters by one byte against the limit. As many steps as the
        // character has bytes cover every position, after which the pattern repeats.
        for (int offset = 0; offset < unit.size(); ++offset) {
            QTest::addRow("%d-byte characters, offset %d", int(unit.size()), offset) << unit << offset;
        }
    }
}

void TestDeviceLogFraming::cutsKeepCharactersWhole()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, offset);
    const QByteArray head = dated("10:11:12", "") + QByteArray(offset, 'x');
    QByteArray line = head;
    // More than twice the limit forces at least three parts, so a cut is also made in a part that
    // does not begin with the head.
    while (std::size_t(line.size()) < 2 * DeviceLogFramer::kMaxMessageBytes + 10) {
        line += unit;
    }
    line += '\n';
    const QList<QByteArray> writes = frame({ line, kQuiet });
    QVERIFY(writes.size() > 2);
    QCOMPARE(writes.join(), line);
    for (const QByteArray& write : writes) {
        QVERIFY(!write.contains("\xef\xbf\xbd"));
        QVERIFY(QUtf8StringView(write).isValidUtf8());
        QVERIFY(std::size_t(write.size()) <= DeviceLogFramer::kMaxMessageBytes);
    }
}

void TestDeviceLogFraming::messageOfExactlyTheLimitIsWhole()
{
    const QByteArray head = dated("10:11:12", "");
    for (const QByteArray& unit : { QByteArray("y"), QByteArray("\xc3\xa9"), QByteArray("\xf0\x9f\x98\x80") }) {
        QByteArray message = head;
        // The added 1 keeps room for the newline, which counts towards the limit.
        while (std::size_t(message.size() + unit.size() + 1) <= DeviceLogFramer::kMaxMessageBytes) {
            message += unit;
        }
        // Fills what the characters could not: nothing for y, one z for the two-byte character and
        // three for the four-byte one. The size is then exactly 65536 with the newline.
        message += QByteArray(qsizetype(DeviceLogFramer::kMaxMessageBytes) - message.size() - 1, 'z') + '\n';
        QCOMPARE(std::size_t(message.size()), DeviceLogFramer::kMaxMessageBytes);
        const QByteArray next = dated("10:11:13", "next\n");
        const QList<QByteArray> expected { message, next };
        // A message that just fits must not be split, neither when the next head follows at once,
        // nor when only the quiet ends it, nor when its bytes come singly and the limit is reached
        // with the final newline.
        QCOMPARE(frame({ message + next, kQuiet }), expected);
        QCOMPARE(frame({ message, kQuiet }), QList<QByteArray> { message });
        QCOMPARE(frame(byteByByte({ message + next, kQuiet })), expected);
    }
}

void TestDeviceLogFraming::overlongThreeByteFormsAreReplaced_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("valid");
    const QByteArray bad = "\xef\xbf\xbd";
    QTest::newRow("E0 80 80") << QByteArray("\xe0\x80\x80") << bad + bad + bad;
    // Decoded without a check for overlong forms these bytes would give 2F, a plain slash. The
    // replacement keeps such hidden ASCII out of the log.
    QTest::newRow("E0 80 AF (an overlong slash)") << QByteArray("\xe0\x80\xaf") << bad + bad + bad;
    QTest::newRow("E0 9F BF") << QByteArray("\xe0\x9f\xbf") << bad + bad + bad;
    QTest::newRow("E0 A0 80 is U+0800") << QByteArray("\xe0\xa0\x80") << QByteArray("\xe0\xa0\x80");
    QTest::newRow("F0 8F BF BF") << QByteArray("\xf0\x8f\xbf\xbf") << bad + bad + bad + bad;
}

void TestDeviceLogFraming::overlongThreeByteFormsAreReplaced()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, valid);
    QCOMPARE(QByteArray::fromStdString(DeviceLogFramer::validUtf8(bytes.toStdString())), valid);
    // The sequence stands directly before the newline here, so the end of the line must not be
    // taken for part of it, and the message still ends with a single newline.
    QCOMPARE(frame({ dated("10:11:12", "") + bytes + '\n', kQuiet }),
        QList<QByteArray> { dated("10:11:12", "") + valid + '\n' });
}

ZEPH_TEST_CORE_MAIN(TestDeviceLogFraming)
#include "tst_devicelogframing.moc"
