// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/TestSupport.h"
#include "upload/UploadProgress.h"

namespace {
constexpr qint64 kMiB = 1024 * 1024;
}

// Each row of texts_data() gives a total and two matching lists, and texts() compares the whole
// line of text. Percentage, sizes, speed and time left are therefore checked together.
class TestUploadProgress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void texts_data();
    void texts();
    void retryNotice_data();
    void retryNotice();
};

void TestUploadProgress::texts_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QList<qint64>>("times"); // ms after the start
    QTest::addColumn<QList<qint64>>("bytes"); // sent by then
    QTest::addColumn<QString>("text");

    QTest::newRow("at the start") << 600 * kMiB << QList<qint64> { 0 } << QList<qint64> { 0 } << "0% · 0 B / 600.0 MB";
    // 1000000 / 1024 is 976.6, shown as 977 KB, and 10000000 / 1048576 is 9.54, shown as 9.5 MB.
    // One sample after half a second gives no speed.
    QTest::newRow("too soon for a speed")
        << qint64(10000000) << QList<qint64> { 500 } << QList<qint64> { 1000000 } << "10% · 977 KB / 9.5 MB";
    // 570 MiB are left at 10 MiB/s, hence 57 seconds.
    QTest::newRow("steady") << 600 * kMiB << QList<qint64> { 1000, 2000, 3000 }
                            << QList<qint64> { 10 * kMiB, 20 * kMiB, 30 * kMiB }
                            << "5% · 30.0 MB / 600.0 MB · 10.0 MB/s · 剩余约 57 秒";
    // Ten seconds at 10 MiB/s, then five at 1 MiB/s: the speed is the recent one.
    QList<qint64> times, bytes;
    for (qint64 second = 1; second <= 15; ++second) {
        times << second * 1000;
        bytes << (second <= 10 ? second * 10 : 100 + (second - 10)) * kMiB;
    }
    // 105 / 600 is 17.5%, cut to 17. The 495 MiB left at 1 MiB/s take 8.25 minutes, rounded up to
    // 9.
    QTest::newRow("after a slowdown") << 600 * kMiB << times << bytes
                                      << "17% · 105.0 MB / 600.0 MB · 1.0 MB/s · 剩余约 9 分钟";
    // 4094 seconds are 68.2 minutes, rounded up to 69, which is 1 hour 9 minutes.
    QTest::newRow("hours left") << 4096 * kMiB << QList<qint64> { 1000, 2000 } << QList<qint64> { kMiB, 2 * kMiB }
                                << "0% · 2.0 MB / 4.00 GB · 1.0 MB/s · 剩余约 1 小时 9 分钟";
    // 99.9% is cut to 99, so one missing byte does not read as 100%.
    QTest::newRow("one byte short of all") << qint64(1000) << QList<qint64> { 2000 } << QList<qint64> { 999 }
                                           << "99% · 999 B / 1000 B · 500 B/s · 剩余约 1 秒";
    QTest::newRow("all sent") << qint64(1000) << QList<qint64> { 2000 } << QList<qint64> { 1000 }
                              << "100% · 1000 B / 1000 B · 500 B/s";
    // The count is capped at the total before the speed is worked out: 1000 bytes in 2 seconds
    // give 500 B/s, where 5000 would give 2500.
    QTest::newRow("more reported than the whole")
        << qint64(1000) << QList<qint64> { 2000 } << QList<qint64> { 5000 } << "100% · 1000 B / 1000 B · 500 B/s";
    // Six seconds without a new byte bring the speed to 0, and then no time left is shown.
    QTest::newRow("stalled") << 10 * kMiB << QList<qint64> { 1000, 7000 } << QList<qint64> { kMiB, kMiB }
                             << "10% · 1.0 MB / 10.0 MB · 0 B/s";
}

void TestUploadProgress::texts()
{
    QFETCH(qint64, total);
    QFETCH(QList<qint64>, times);
    QFETCH(QList<qint64>, bytes);
    QFETCH(QString, text);
    // Any steady clock: the start need not be 0.
    const qint64 start = 123456789;
    UploadProgress progress;
    progress.start(total, start);
    for (int i = 0; i < times.size(); ++i) {
        progress.update(bytes.at(i), start + times.at(i));
    }
    QCOMPARE(progress.text(), text);
}

void TestUploadProgress::retryNotice_data()
{
    QTest::addColumn<int>("retry");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("first") << 1 << 1000 << "上传中断，1 秒后重试（第 1 次，共 3 次）…";
    QTest::newRow("part of a second rounds up") << 2 << 1500 << "上传中断，2 秒后重试（第 2 次，共 3 次）…";
    // The notice names at least 1 second, even for a pause of 0.
    QTest::newRow("no pause") << 3 << 0 << "上传中断，1 秒后重试（第 3 次，共 3 次）…";
}

void TestUploadProgress::retryNotice()
{
    QFETCH(int, retry);
    QFETCH(int, pauseMs);
    QFETCH(QString, text);
    QCOMPARE(UploadProgress::retryText(retry, 3, pauseMs), text);
}

ZEPH_TEST_CORE_MAIN(TestUploadProgress)
#include "tst_uploadprogress.moc"
