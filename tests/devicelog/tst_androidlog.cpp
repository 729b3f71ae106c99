// SPDX-License-Identifier: GPL-3.0-or-later
#include "AndroidFixture.h"
#include "devicelog/AndroidLogCapture.h"
#include "devicelog/AndroidLogShaper.h"
#include "devicelog/DeviceLister.h"
#include "devicelog/DeviceLogFacets.h"
#include "devicelog/DeviceLogFilter.h"
#include "devicelog/DeviceLogStore.h"
#include "devicelog/LogCommand.h"
#include "testsupport/TestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>

using AndroidFixture::Environment;

namespace {
// Joins the entry texts only, so a comparison of the result does not show where one record ends
// and the next begins; tests that care about that check the number of records as well.
QByteArray entriesOf(const std::vector<DeviceLogRecord>& records)
{
    QByteArray text;
    for (const DeviceLogRecord& record : records) {
        text += record.entry;
    }
    return text;
}

/** Everything a shaper makes of @p bytes, with @p ps as the device's process list. */
std::vector<DeviceLogRecord> shapeAll(const QByteArray& bytes, const QByteArray& ps, int readSize = 1 << 20)
{
    // A threadtime line has a month and a day but no year. The fixed date gives the shaper the
    // year, so the results do not depend on the day the test runs.
    AndroidLogShaper shaper("Pixel_7", QDate(2026, 12, 21));
    std::vector<DeviceLogRecord> records;
    // Takes what is ready and answers each request for the process list until there is none. The
    // loop ends only because the shaper counts a process as settled once a list has been applied,
    // even when the list does not name it, as with 4242 in the recorded log.
    auto take = [&] {
        for (;;) {
            std::vector<DeviceLogRecord> ready = shaper.take();
            records.insert(records.end(), ready.begin(), ready.end());
            if (!shaper.needsProcessList()) {
                return;
            }
            // Entries held back for the list become ready here, so the loop goes round once more
            // to fetch them.
            shaper.applyProcessList(ps);
        }
    };
    // The last piece is cut to what is left, because sliced() must stay inside the array: 10 bytes
    // read by 7 give pieces of 7 and 3. A readSize of 0 would never advance.
    for (qsizetype at = 0; at < bytes.size(); at += readSize) {
        shaper.feed(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(readSize, bytes.size() - at)));
        // Taking after each read means the list may be applied in the middle of the log when reads
        // are small, but after all of it when there is one read. The names must come out the same
        // either way.
        take();
    }
    // The last entry has no following line that shows it is complete, so the shaper keeps it until
    // flush(). Without this call and the take() after it, the end of the log would be missing.
    shaper.flush();
    take();
    return records;
}

const QByteArray kRecordedEntries
    = "09:14:28 Pixel_7 system_server \xe2\x86\x92 <Debug> PackageManager: verbose scan of "
      "/data/app\n"
      "09:14:28 Pixel_7 com.example.first \xe2\x86\x92 <Debug> FirstApp: debug: onCreate\n"
      "09:14:28 Pixel_7 com.example.first \xe2\x86\x92 <Info> FirstApp: info: connected to "
      "api.example.com\n"
      "09:14:28 Pixel_7 system_server \xe2\x86\x92 <Warning> ActivityManager: warning: slow "
      "operation\n"
      "09:14:28 Pixel_7 com.example.first \xe2\x86\x92 <Error> FirstApp: error: request "
      "failed\n\tat com.example.first.Api.call(Api.java:42)\n\tat "
      "com.example.first.Main.run(Main.java:7)\n"
      "09:14:28 Pixel_7 com.example.first \xe2\x86\x92 <Error> libc: fatal: Fatal signal 6 "
      "(SIGABRT)\n"
      "09:14:29 Pixel_7 system_server \xe2\x86\x92 <Info> ActivityManager: Process "
      "com.example.first (pid 2001) has died: fg TOP\n"
      "09:14:29 Pixel_7 system_server \xe2\x86\x92 <Info> ActivityManager: Start proc "
      "2001:com.example.second/u0a77 for activity "
      "{com.example.second/com.example.second.Main}\n"
      "09:14:29 Pixel_7 com.example.second \xe2\x86\x92 <Info> Second App: hello from the "
      "second process\n"
      "09:14:29 Pixel_7 /system/bin/wificond \xe2\x86\x92 <Warning> wifi: bad bytes "
      "\xef\xbf\xbd\xef\xbf\xbd here\n"
      "09:14:29 Pixel_7 4242 \xe2\x86\x92 <Info> Unlisted: a process the list does not know\n";
} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data is not
// a test itself: it fills the table of rows for the slot of the same name, which then runs once
// for each row.
class TestAndroidLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // These work on bytes and records in memory and need neither adb nor a server.
    void shapesTheRecordedLog_data();
    void shapesTheRecordedLog();
    void shapesLines_data();
    void shapesLines();
    void keepsOrderWhileAProcessIsLookedUp();
    void recordsAsJson();
    void cutsLongLinesBetweenCharacters();
    void filtersAndroidEntries_data();
    void filtersAndroidEntries();
    void iosEntriesAsRecords_data();
    void iosEntriesAsRecords();

    // These start a real capture against the test server, so they depend on the environment
    // variables set by Environment and on a running event loop.
    void capturesThroughTheRealAdb();
    void endsWhenTheDeviceGoes();
    void losesNothingWhenTheDeviceGoesAtOnce();
    void stopKillsAdb();
    void saysWhenAdbIsMissing();

    void listsDevicesOfBothPlatforms();
    void listsWithoutTheTools();
};

// One read holds the whole log. The small reads cut through line heads, the three-line message and
// the pair of invalid bytes, so the shaper has to carry unfinished input from one feed() to the
// next.
void TestAndroidLog::shapesTheRecordedLog_data()
{
    QTest::addColumn<int>("readSize");
    QTest::newRow("one read") << (1 << 20);
    QTest::newRow("reads of 7 bytes") << 7;
    QTest::newRow("byte by byte") << 1;
}

void TestAndroidLog::shapesTheRecordedLog()
{
    QFETCH(int, readSize);
    const std::vector<DeviceLogRecord> records
        = shapeAll(AndroidFixture::recordedLog(), AndroidFixture::recordedProcessList(), readSize);
    QCOMPARE(entriesOf(records), kRecordedEntries);
}

void TestAndroidLog::shapesLines_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QByteArray>("entries");
    const QByteArray ps = "PID NAME\n5 app\n";
    Q_UNUSED(ps)
    QTest::newRow("verbose is debug") << QByteArray("01-02 03:04:05.678     5     6 V T: m\n")
                                      << QByteArray("03:04:05 Pixel_7 app \xe2\x86\x92 <Debug> T: m\n");
    // Entries have no level for V or F of their own; both are folded into the nearest level that
    // exists.
    QTest::newRow("fatal is error") << QByteArray("01-02 03:04:05.678     5     6 F T: m\n")
                                    << QByteArray("03:04:05 Pixel_7 app \xe2\x86\x92 <Error> T: m\n");
    // With nothing after the colon, the entry still has the blank that separates tag and message.
    QTest::newRow("empty message") << QByteArray("01-02 03:04:05.678     5     6 I Tag:\n")
                                   << QByteArray("03:04:05 Pixel_7 app \xe2\x86\x92 <Info> Tag: \n");
    // Only the first colon ends the tag; later ones belong to the message. The ids are also
    // separated by single blanks here, so parsing must not rely on padded columns.
    QTest::newRow("colon in message") << QByteArray("01-02 03:04:05.678 5 6 I Tag: a: b\n")
                                      << QByteArray("03:04:05 Pixel_7 app \xe2\x86\x92 <Info> Tag: a: b\n");
    // The carriage return goes away with the line end and must not stay in the message.
    QTest::newRow("crlf") << QByteArray("01-02 03:04:05.678 5 6 I T: m\r\n")
                          << QByteArray("03:04:05 Pixel_7 app \xe2\x86\x92 <Info> T: m\n");
    // Time, process, level and tag are equal, but the threads are 6 and 7. Lines are joined into
    // one message only if the thread matches too; joined, the second line would appear as a bare
    // "b".
    QTest::newRow("same head, other thread: two entries")
        << QByteArray("01-02 03:04:05.678 5 6 I T: a\n01-02 03:04:05.678 5 7 I T: b\n")
        << QByteArray("03:04:05 Pixel_7 app \xe2\x86\x92 <Info> T: a\n03:04:05 Pixel_7 app \xe2\x86\x92 <Info> T: b\n");
    // A line without a threadtime head is passed on unchanged, with no time, device or process
    // added.
    QTest::newRow("line of another form")
        << QByteArray("logcat: unexpected EOF!\n") << QByteArray("logcat: unexpected EOF!\n");
    QTest::newRow("no newline at the end")
        << QByteArray("01-02 03:04:05.678 5 6 I T: m") << QByteArray("03:04:05 Pixel_7 app \xe2\x86\x92 <Info> T: m\n");
    // E0 must be followed by a byte from A0 to BF, so E0 80 AF is not one character. Each of the
    // three bytes is replaced on its own, giving three U+FFFD, and the "!" after them survives.
    QTest::newRow("overlong 3-byte form") << QByteArray("01-02 03:04:05.678 5 6 I T: \xe0\x80\xaf!\n")
                                          << QByteArray("03:04:05 Pixel_7 app \xe2\x86\x92 <Info> T: "
                                                        "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!\n");
}

void TestAndroidLog::shapesLines()
{
    QFETCH(QByteArray, log);
    QFETCH(QByteArray, entries);
    // The list names process 5, which the rows use; the thread ids 6 and 7 need no name.
    QCOMPARE(entriesOf(shapeAll(log, "PID NAME\n5 app\n")), entries);
}

// Calls the shaper step by step instead of through shapeAll(), which would answer the request for
// the list at once and hide the waiting state.
void TestAndroidLog::keepsOrderWhileAProcessIsLookedUp()
{
    AndroidLogShaper shaper("Pixel_7", QDate(2026, 12, 21));
    // Names known before the first line is fed cause no request, so process 5 can be shown
    // straight away.
    shaper.processes().applyProcessList("PID NAME\n5 known\n");
    shaper.feed("01-02 03:04:05.001 5 5 I T: first\n01-02 03:04:05.002 9 9 I T: second\n"
                "01-02 03:04:05.003 5 5 I T: third\n");
    // Closes the third entry, so that from here on only the missing name of process 9 can hold
    // anything back.
    shaper.flush();
    QCOMPARE(entriesOf(shaper.take()), QByteArray("03:04:05 Pixel_7 known \xe2\x86\x92 <Info> T: first\n"));
    // The entry of process 9 waits for the list, and the known one behind it too.
    QVERIFY(shaper.needsProcessList());
    QVERIFY(shaper.take().empty());
    // This list answers the open request. It does not mention process 5, yet the third entry keeps
    // the name "known".
    shaper.applyProcessList("PID NAME\n9 late\n");
    QCOMPARE(entriesOf(shaper.take()),
        QByteArray("03:04:05 Pixel_7 late \xe2\x86\x92 <Info> T: second\n03:04:05 Pixel_7 known \xe2\x86\x92 <Info> T: "
                   "third\n"));
    // Nothing may stay behind once the request is answered, or a capture could end with entries
    // still held.
    QVERIFY(!shaper.hasWaiting());
}

void TestAndroidLog::recordsAsJson()
{
    const std::vector<DeviceLogRecord> records
        = shapeAll(AndroidFixture::recordedLog(), AndroidFixture::recordedProcessList());
    QCOMPARE(records.size(), std::size_t(11));
    // Index 4 is the request error. Unlike the entry text, its record keeps the full date with
    // milliseconds, and its message holds all three lines with their tabs.
    const QJsonObject error = records[4].toJson();
    QCOMPARE(error.value("date").toString(), QStringLiteral("2026-12-21T09:14:28.105"));
    QCOMPARE(error.value("process").toString(), QStringLiteral("com.example.first"));
    QCOMPARE(error.value("pid").toInteger(), 2001);
    QCOMPARE(error.value("level").toString(), QStringLiteral("Error"));
    QCOMPARE(error.value("tag").toString(), QStringLiteral("FirstApp"));
    QCOMPARE(error.value("message").toString(),
        QStringLiteral("error: request failed\n\tat com.example.first.Api.call(Api.java:42)\n\tat "
                       "com.example.first.Main.run(Main.java:7)"));
    QCOMPARE(records[9].toJson().value("message").toString(), QStringLiteral("bad bytes \uFFFD\uFFFD here"));
    // A December line read in January is last year's.
    AndroidLogShaper january("Pixel_7", QDate(2027, 1, 2));
    january.processes().applyProcessList("PID NAME\n5 a\n");
    january.feed("12-31 23:59:59.999 5 5 I T: m\n");
    // A single line is complete only after flush(); without it take() would be empty and at(0)
    // would throw.
    january.flush();
    QCOMPARE(january.take().at(0).date, QByteArray("2026-12-31T23:59:59.999"));
}

void TestAndroidLog::cutsLongLinesBetweenCharacters()
{
    // A line of 4-byte characters longer than an entry may be, at every alignment of the cut.
    for (int offset = 0; offset < 4; ++offset) {
        // The extra 0 to 3 bytes shift the 4-byte characters, so the size limit falls on each of
        // the four possible positions within a character.
        QByteArray line = "01-02 03:04:05.678 5 6 I T: " + QByteArray(offset, 'x');
        // The line ends up 100 to 103 bytes over the limit: enough to force one cut, little enough
        // for exactly two records.
        while (line.size() < AndroidLogShaper::kMaxEntryBytes + 100) {
            line += "\xf0\x9f\x98\x80";
        }
        // In a line longer than 4096 bytes, the read boundary also falls inside a character for
        // offsets 1 to 3, for example 4096 - 28 - 1 = 4067, which is not a multiple of 4.
        const std::vector<DeviceLogRecord> records = shapeAll(line + '\n', "PID NAME\n5 a\n", 4096);
        QVERIFY2(records.size() == 2, QByteArray::number(offset).constData());
        QByteArray joined;
        for (const DeviceLogRecord& record : records) {
            // A character cut in two would leave invalid bytes on both sides, and these would show
            // up as U+FFFD.
            QVERIFY(!record.entry.contains("\xef\xbf\xbd"));
            // The limit is not an exact bound for the finished entry; up to 64 bytes more are
            // accepted.
            QVERIFY(record.entry.size() <= AndroidLogShaper::kMaxEntryBytes + 64);
            joined += record.message;
        }
        // The head "01-02 03:04:05.678 5 6 I T: " is 28 bytes long. The messages put together must
        // equal all that follows it, so the cut neither loses nor repeats a byte.
        QCOMPARE(joined, line.mid(28));
    }
}

// The numbers in "shown" are positions in the recorded log's 11 entries, counted from 0. An empty
// list of processes or levels, or an empty keyword, sets no restriction.
void TestAndroidLog::filtersAndroidEntries_data()
{
    QTest::addColumn<QList<QByteArray>>("processes");
    QTest::addColumn<QList<QByteArray>>("levels");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QList<int>>("shown");
    using Names = QList<QByteArray>;
    QTest::newRow("everything") << Names {} << Names {} << QByteArray()
                                << QList<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    QTest::newRow("one process") << Names { "com.example.first" } << Names {} << QByteArray()
                                 << QList<int> { 1, 2, 4, 5 };
    // Entry 8 has the same process id as 1, 2, 4 and 5, but belongs to the second app. Filtering
    // goes by name, so neither app shows the other's entries.
    QTest::newRow("the pid's new process")
        << Names { "com.example.second" } << Names {} << QByteArray() << QList<int> { 8 };
    QTest::newRow("errors") << Names {} << Names { "Error" } << QByteArray() << QList<int> { 4, 5 };
    // Names within one list are alternatives, while the lists must all match: 0 is Debug and 3 is
    // Warning, but 6 and 7 of the same process are Info and drop out.
    QTest::newRow("debug and warning of system_server")
        << Names { "system_server" } << Names { "Debug", "Warning" } << QByteArray() << QList<int> { 0, 3 };
    // The match is in the third line of the message, and the entry is shown as a whole.
    QTest::newRow("keyword in a later line of a message")
        << Names {} << Names {} << QByteArray("Main.java") << QList<int> { 4 };
    // Entry 3 has this tag too, but it is a Warning, so the level removes it.
    QTest::newRow("keyword is a tag") << Names {} << Names { "Info" } << QByteArray("ActivityManager")
                                      << QList<int> { 6, 7 };
    QTest::newRow("process by path") << Names { "/system/bin/wificond" } << Names {} << QByteArray()
                                     << QList<int> { 9 };
}

void TestAndroidLog::filtersAndroidEntries()
{
    QFETCH(QList<QByteArray>, processes);
    QFETCH(QList<QByteArray>, levels);
    QFETCH(QByteArray, keyword);
    QFETCH(QList<int>, shown);
    DeviceLogStore store;
    DeviceLogFacets facets;
    for (const DeviceLogRecord& record :
        shapeAll(AndroidFixture::recordedLog(), AndroidFixture::recordedProcessList())) {
        // The store and the facets get the same entries in the same order, so that an index means
        // the same entry in both when the filter reads them together.
        store.append(record.entry);
        facets.append(record.entry);
    }
    DeviceLogFilter filter;
    std::vector<std::uint16_t> processIds;
    // The filter chooses by id, not by name, so each name is first looked up in the facets that
    // the entries have filled.
    for (const QByteArray& name : processes) {
        processIds.push_back(facets.intern(DeviceLogFacets::Process, name));
    }
    std::vector<std::uint16_t> levelIds;
    for (const QByteArray& name : levels) {
        levelIds.push_back(facets.intern(DeviceLogFacets::Level, name));
    }
    filter.choose(DeviceLogFacets::Process, processIds);
    filter.choose(DeviceLogFacets::Level, levelIds);
    filter.setKeyword(keyword);
    QList<int> got;
    for (const std::uint32_t index : filter.apply(store, facets)) {
        got.append(int(index));
    }
    QCOMPARE(got, shown);
}

void TestAndroidLog::iosEntriesAsRecords_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("process");
    QTest::addColumn<QByteArray>("level");
    QTest::addColumn<QByteArray>("message");
    // An iOS entry has two blanks after the arrow and a colon after the level, and no tag. It
    // holds only the time of day, so that is all the date can be.
    QTest::newRow("shaped line") << QByteArray("10:11:12 iPhone SpringBoard \xe2\x86\x92  <Notice>: scene update\n")
                                 << QByteArray("10:11:12") << QByteArray("SpringBoard") << QByteArray("Notice")
                                 << QByteArray("scene update");
    // The blanks in the device name mean that the process cannot be found by counting words from
    // the left; it is the word before the arrow, without the library in brackets. Line breaks
    // inside the message stay, the last one goes.
    QTest::newRow("device name with blanks, library")
        << QByteArray("10:11:12 Zeph's iPhone SpringBoard(FrontBoard) \xe2\x86\x92  <Error>: a\n  b\n")
        << QByteArray("10:11:12") << QByteArray("SpringBoard") << QByteArray("Error") << QByteArray("a\n  b");
    // Text without a head becomes the message alone, and the other fields stay empty.
    QTest::newRow("continuation text") << QByteArray("the rest of a line\n") << QByteArray() << QByteArray()
                                       << QByteArray() << QByteArray("the rest of a line");
}

void TestAndroidLog::iosEntriesAsRecords()
{
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, process);
    QFETCH(QByteArray, level);
    QFETCH(QByteArray, message);
    const DeviceLogRecord record = LogCommand::recordOfIosEntry(entry);
    QCOMPARE(record.date, date);
    QCOMPARE(record.process, process);
    QCOMPARE(record.level, level);
    QCOMPARE(record.message, message);
    // -1 stands for "no process id" in a record and is written as null in JSON.
    QCOMPARE(record.pid, -1);
    // iOS has no tag: the JSON line leaves it out, and has no process id.
    const QJsonObject json = record.toJson();
    QVERIFY(!json.contains("tag"));
    // isNull() is false for a key that does not exist, so this also proves that "pid" is present,
    // unlike "tag".
    QVERIFY(json.value("pid").isNull());
}

void TestAndroidLog::capturesThroughTheRealAdb()
{
    // Has to exist before the capture starts, because adb finds the test server through the
    // environment it inherits.
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    ConnectedDevice device;
    device.id = QStringLiteral("emulator-5554");
    device.model = QStringLiteral("Pixel_7");
    device.state = QStringLiteral("device");
    QByteArray entries;
    // The callback refers to the local text, which is declared first and so outlives the capture.
    AndroidLogCapture capture(device, [&](const DeviceLogRecord& record) { entries += record.entry; });
    capture.start();
    QTRY_COMPARE_WITH_TIMEOUT(entries, kRecordedEntries, 15000);
    // All entries are out, but logcat keeps running: the end of the recorded log is not the end of
    // the capture.
    QCOMPARE(capture.state(), AndroidLogCapture::State::Streaming);
    // This is the request as the real adb client sends it for logcat in threadtime format. The
    // whole string has to match, including the quoting that the client adds.
    QVERIFY(environment.server.requests().contains(
        QStringLiteral("shell:export ANDROID_LOG_TAGS=\"''\"; exec logcat '-v' 'threadtime'")));
    QVERIFY(std::any_of(environment.server.requests().cbegin(), environment.server.requests().cend(),
        [](const QString& request) { return request.startsWith("shell:ps"); }));
    // Stopping is not immediate, so the end is awaited in the event loop.
    capture.stop();
    QTRY_VERIFY(capture.hasEnded());
}

void TestAndroidLog::endsWhenTheDeviceGoes()
{
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    ConnectedDevice device;
    device.id = QStringLiteral("emulator-5554");
    device.model = QStringLiteral("Pixel_7");
    QByteArray entries;
    AndroidLogCapture capture(device, [&](const DeviceLogRecord& record) { entries += record.entry; });
    QSignalSpy ended(&capture, &AndroidLogCapture::ended);
    capture.start();
    QTRY_COMPARE_WITH_TIMEOUT(entries, kRecordedEntries, 15000);
    // Makes sure that the end seen below is caused by the removal of the device and did not come
    // earlier.
    QVERIFY(ended.isEmpty());
    environment.server.removeDevice("emulator-5554");
    QVERIFY(ended.wait(15000));
    QCOMPARE(capture.state(), AndroidLogCapture::State::DeviceGone);
    // Compared again after the end, since closing the capture must not add an entry or repeat one.
    QCOMPARE(entries, kRecordedEntries);
}

void TestAndroidLog::losesNothingWhenTheDeviceGoesAtOnce()
{
    // The device goes as soon as its log is out: its process list cannot be asked any more,
    // yet every entry comes, named by process id where no name is known.
    Environment environment;
    AdbTestServer::Device pixel = AndroidFixture::pixel();
    // The server drops the device itself, which leaves no gap between the log and the loss as a
    // removeDevice() call from the test would.
    pixel.disconnectsAfterLog = true;
    environment.server.setDevices({ pixel });
    ConnectedDevice device;
    device.id = QStringLiteral("emulator-5554");
    device.model = QStringLiteral("Pixel_7");
    QList<DeviceLogRecord> records;
    AndroidLogCapture capture(device, [&](const DeviceLogRecord& record) { records.append(record); });
    QSignalSpy ended(&capture, &AndroidLogCapture::ended);
    capture.start();
    QVERIFY(ended.wait(15000));
    QCOMPARE(capture.state(), AndroidLogCapture::State::DeviceGone);
    QCOMPARE(records.size(), 11);
    QCOMPARE(records.last().message, QByteArray("a process the list does not know"));
    // This name needs no process list: the log's own "Start proc 2001:com.example.second" line
    // supplies it.
    QCOMPARE(records.at(8).process, QByteArray("com.example.second"));
}

void TestAndroidLog::stopKillsAdb()
{
    Environment environment;
    environment.server.setDevices({ AndroidFixture::pixel() });
    ConnectedDevice device;
    device.id = QStringLiteral("emulator-5554");
    int count = 0;
    AndroidLogCapture capture(device, [&](const DeviceLogRecord&) { ++count; });
    capture.start();
    // Waiting for all 11 entries means that the capture is in full flow before it is stopped.
    QTRY_COMPARE_WITH_TIMEOUT(count, 11, 15000);
    // Only one connection is left at this point, so the count below can reach 0 only if stop()
    // ends that one.
    QCOMPARE(environment.server.openConnections(), 1);
    capture.stop();
    // adb is gone: its connection to the server is closed, and the capture says it stopped.
    QTRY_COMPARE(environment.server.openConnections(), 0);
    QTRY_VERIFY(capture.hasEnded());
    QCOMPARE(capture.state(), AndroidLogCapture::State::Stopped);
}

void TestAndroidLog::saysWhenAdbIsMissing()
{
    Environment environment;
    // Must come before start(). The destructor of Environment puts PATH and ZEPH_ADB back for the
    // tests that follow.
    environment.hideSystemTools();
    ConnectedDevice device;
    device.id = QStringLiteral("emulator-5554");
    AndroidLogCapture capture(device, [](const DeviceLogRecord&) {});
    QSignalSpy ended(&capture, &AndroidLogCapture::ended);
    capture.start();
    // wait() sees only signals sent after it is called, so the capture has to report the missing
    // adb from the event loop and not from within start().
    QVERIFY(ended.wait());
    QCOMPARE(capture.state(), AndroidLogCapture::State::AdbMissing);
}

void TestAndroidLog::listsDevicesOfBothPlatforms()
{
    Environment environment;
    // The fixture gives this device a model as well, but the listing is expected to leave model
    // and name empty while it is unauthorized.
    AdbTestServer::Device locked = AndroidFixture::pixel("0123456789ABCDEF");
    locked.state = "unauthorized";
    environment.server.setDevices({ AndroidFixture::pixel(), locked });
    // The script fails for any first argument but -l, so it also checks how the lister calls the
    // tool.
    environment.writeTool(
        QStringLiteral("idevice_id"), "[ \"$1\" = -l ] || exit 2\necho 00008101-000A\necho 00008030-000B\n");
    // The device id is expected as the second argument. The first device answers with its
    // properties; the other fails with a pairing message, which must turn into the state
    // "unauthorized".
    environment.writeTool(QStringLiteral("ideviceinfo"),
        "case \"$2\" in\n"
        "00008101-000A) printf 'ActivationState: Activated\\nDeviceName: Zeph iPhone\\nProductType: iPhone13,2\\n';;\n"
        "*) echo 'ERROR: Could not connect to lockdownd: Pairing dialog response pending (-19)' >&2; exit 1;;\n"
        "esac\n");
    DeviceLister lister;
    QVERIFY(lister.listNow());
    // A device that is locked or not paired is a state of that device and not a problem of its
    // platform.
    QCOMPARE(lister.androidProblem(), DeviceLister::Problem::None);
    QCOMPARE(lister.iosProblem(), DeviceLister::Problem::None);
    QStringList shown;
    for (const ConnectedDevice& device : lister.devices()) {
        shown.append(QJsonDocument(device.toJson()).toJson(QJsonDocument::Compact));
    }
    // Android devices come first, then iOS ones, each in the order reported. QJsonObject sorts its
    // keys, so the texts can be compared directly. The name "Pixel 7" is the model "Pixel_7" with
    // a blank for the underscore.
    QCOMPARE(shown,
        QStringList({
            R"({"id":"emulator-5554","model":"Pixel_7","name":"Pixel 7","platform":"android","state":"device"})",
            R"({"id":"0123456789ABCDEF","model":"","name":"","platform":"android","state":"unauthorized"})",
            R"({"id":"00008101-000A","model":"iPhone13,2","name":"Zeph iPhone","platform":"ios","state":"device"})",
            R"({"id":"00008030-000B","model":"","name":"","platform":"ios","state":"unauthorized"})",
        }));
    // Devices come and go: the next listing sees it.
    environment.server.removeDevice("emulator-5554");
    // A new listing replaces the old one, so the removed device is no longer found while the
    // locked one still is.
    QVERIFY(lister.listNow());
    QVERIFY(!lister.find(QStringLiteral("emulator-5554")));
    QVERIFY(lister.find(QStringLiteral("0123456789ABCDEF")));
}

void TestAndroidLog::listsWithoutTheTools()
{
    Environment environment;
    environment.hideSystemTools();
    DeviceLister lister;
    // Missing tools do not make the listing fail: it succeeds with no devices, and the reason is
    // kept separately for each platform.
    QVERIFY(lister.listNow());
    QVERIFY(lister.devices().isEmpty());
    QCOMPARE(lister.androidProblem(), DeviceLister::Problem::AdbMissing);
    QCOMPARE(lister.iosProblem(), DeviceLister::Problem::IosToolsMissing);
    // The text must name the package to install, so that the user knows what to do.
    QVERIFY(DeviceLister::problemText(DeviceLister::Problem::AdbMissing).contains("Debian package adb"));
}

// The class with Q_OBJECT is declared in this .cpp file, so the moc output has to be included
// after it; otherwise the meta-object code would be missing when linking.
ZEPH_TEST_CORE_MAIN(TestAndroidLog)
#include "tst_androidlog.moc"
