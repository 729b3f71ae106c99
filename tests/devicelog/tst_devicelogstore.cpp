// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLogStore.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>

namespace {
/** Entry @p i of a log of many sizes: short ones, characters of every length, and now and then a very long one. */
QByteArray entryText(int i, int longEvery)
{
    QByteArray text = "10:11:12 iPhone proc" + QByteArray::number(i % 7) + " \xe2\x86\x92  <Notice>: message "
        + QByteArray::number(i);
    if (i % 3 == 0) {
        text += " gr\xc3\xbc\xc3\x9f"
                "e \xf0\x9f\x98\x80";
    }
    if (i % 1000 == 999) {
        text += " needle";
    }
    if (longEvery > 0 && i % longEvery == longEvery - 1) {
        text += ' ' + QByteArray(70000, 'L'); // a record longer than its two-byte length holds
    }
    return text + '\n';
}

QByteArray fieldsText(int i)
{
    // The hidden fields hold a word the entries never do, and the keyword of some of them.
    return "Mar " + QByteArray::number(1 + i % 28) + " \x1f[" + QByteArray::number(i) + "]\x1f"
        + (i % 2 ? "needle" : "");
}
} // namespace

class TestDeviceLogStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void olderEntriesLiveInAFile_data();
    void olderEntriesLiveInAFile();
    void bytesThatAreNotUtf8();
    void unusableFolderKeepsEverything();
    void failedWriteKeepsEverything();
};

void TestDeviceLogStore::olderEntriesLiveInAFile_data()
{
    QTest::addColumn<std::size_t>("budget");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("longEvery");
    QTest::addColumn<bool>("spills");
    QTest::newRow("budget of nothing: all but the newest chunk in the file") << std::size_t(0) << 150000 << 0 << true;
    QTest::newRow("budget of two chunks") << 2 * DeviceLogStore::kChunkSize << 200000 << 0 << true;
    QTest::newRow("long records among short ones") << std::size_t(0) << 60000 << 997 << true;
    QTest::newRow("within the budget: no file") << DeviceLogStore::kDefaultMemoryBudget << 20000 << 0 << false;
}

void TestDeviceLogStore::olderEntriesLiveInAFile()
{
    QFETCH(std::size_t, budget);
    QFETCH(int, entries);
    QFETCH(int, longEvery);
    QFETCH(bool, spills);
    QTemporaryDir folder;
    QString path;
    {
        DeviceLogStore store;
        store.setMemoryBudget(budget);
        store.setSpillFolder(folder.path());
        std::size_t textBytes = 0;
        for (int i = 0; i < entries; ++i) {
            const QByteArray text = entryText(i, longEvery);
            textBytes += std::size_t(text.size());
            store.append(text, fieldsText(i));
        }
        QCOMPARE(store.count(), std::int64_t(entries));
        // The file is written by a thread of the store's own; until then the chunks stay in memory.
        store.waitForWrites();
        path = store.spillFilePath();
        QCOMPARE(!path.isEmpty(), spills);
        if (spills) {
            QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
            QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
            QVERIFY(store.spilledBytes() > 0);
            QCOMPARE(QFileInfo(path).size(), qint64(store.spilledBytes()));
            // What stays in memory: the budget, the chunk being filled and one that tipped it
            // over, and about two bytes an entry.
            QVERIFY2(store.memoryUsage() < budget + 3 * DeviceLogStore::kChunkSize + std::size_t(entries) * 3,
                qPrintable(QString::number(store.memoryUsage())));
            QVERIFY(store.memoryUsage() < textBytes);
        }

        // Entries and their fields read back the same from the file and from memory, in any order.
        for (int i : { entries - 1, 0, entries / 2, 1, entries - 2 }) {
            QCOMPARE(store.entryUtf8(i).toByteArray(), entryText(i, longEvery));
            QCOMPARE(store.fieldsUtf8(i).toByteArray(), fieldsText(i));
        }
        for (int i = 0; i < entries; i += 7) {
            QCOMPARE(store.entryUtf8(i).toByteArray(), entryText(i, longEvery));
        }

        // A search sees every entry once, never its hidden fields, wherever the entry lives.
        std::vector<std::uint32_t> expected;
        for (int i = 0; i < entries; ++i) {
            if (entryText(i, longEvery).contains("needle")) {
                expected.push_back(std::uint32_t(i));
            }
        }
        QCOMPARE(store.search("needle"), expected);
        QCOMPARE(store.search("gr\xc3\xbc\xc3\x9f").size(), std::size_t((entries + 2) / 3));
        QCOMPARE(store.search("message " + QByteArray::number(entries - 1)),
            std::vector<std::uint32_t> { std::uint32_t(entries - 1) });
        QCOMPARE(store.search("message 0 gr"), std::vector<std::uint32_t> { 0 });
        QVERIFY(store.search("Mar ").empty());
        QVERIFY(store.search("\n10:11").empty());
        QCOMPARE(store.search({}).size(), std::size_t(entries));
        QVERIFY(store.entryContains(999, "needle"));
        QVERIFY(!store.entryContains(1, "needle"));

        store.clear();
        QCOMPARE(store.count(), std::int64_t(0));
        QVERIFY(store.spillFilePath().isEmpty());
        if (spills) {
            QVERIFY(!QFileInfo::exists(path));
        }
        // Filled again after a clear, it starts a file of its own.
        for (int i = 0; i < entries; ++i) {
            store.append(entryText(i, longEvery), fieldsText(i));
        }
        QCOMPARE(store.entryUtf8(3).toByteArray(), entryText(3, longEvery));
        path = store.spillFilePath();
        QCOMPARE(!path.isEmpty(), spills);
    }
    // Gone with its store.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
}

void TestDeviceLogStore::bytesThatAreNotUtf8()
{
    // The record bytes never come from an entry: they become U+FFFD.
    DeviceLogStore store;
    store.append("a\xfe"
                 "b\xff"
                 "c",
        "f\xff");
    store.append("next", {});
    QCOMPARE(store.entryUtf8(0).toByteArray(),
        QByteArray("a\xef\xbf\xbd"
                   "b\xef\xbf\xbd"
                   "c"));
    QCOMPARE(store.fieldsUtf8(0).toByteArray(), QByteArray("f\xef\xbf\xbd"));
    QCOMPARE(store.entryUtf8(1).toByteArray(), QByteArray("next"));
    QCOMPARE(store.fieldsUtf8(1).toByteArray(), QByteArray());
    QCOMPARE(store.search("c"), std::vector<std::uint32_t> { 0 });
}

void TestDeviceLogStore::unusableFolderKeepsEverything()
{
    QTemporaryDir folder;
    const QString missing = folder.filePath("missing");
    DeviceLogStore store;
    store.setMemoryBudget(0);
    store.setSpillFolder(missing);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no file for older device log entries"));
    for (int i = 0; i < 100000; ++i) {
        store.append(entryText(i, 0));
    }
    // Nothing dropped: the entries stay in memory.
    QVERIFY(store.spillFilePath().isEmpty());
    QCOMPARE(store.count(), std::int64_t(100000));
    QCOMPARE(store.entryUtf8(0).toByteArray(), entryText(0, 0));
    QCOMPARE(store.search("needle").size(), std::size_t(100));
}

void TestDeviceLogStore::failedWriteKeepsEverything()
{
    // A file size limit stands in for a full disk: the second chunk cannot be written.
    QTemporaryDir folder;
    rlimit before {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 6 * 1024 * 1024;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
    // Also when a check below fails: the rest of the tests write files of any size.
    auto restore = qScopeGuard([&before, oldHandler] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    });
    {
        DeviceLogStore store;
        store.setMemoryBudget(0);
        store.setSpillFolder(folder.path());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be written to .*they stay in memory"));
        const int entries = 150000;
        for (int i = 0; i < entries; ++i) {
            store.append(entryText(i, 0), fieldsText(i));
            if (i % 20000 == 0) {
                store.waitForWrites();
            }
        }
        store.waitForWrites();
        QVERIFY(store.spilledBytes() <= limited.rlim_cur);
        QVERIFY(store.spilledBytes() > 0);
        // Nothing dropped: what could not be written is still in memory.
        for (int i = 0; i < entries; i += 97) {
            QCOMPARE(store.entryUtf8(i).toByteArray(), entryText(i, 0));
        }
        QCOMPARE(store.search("needle").size(), std::size_t(entries / 1000));
    }
    restore.dismiss();
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &before) == 0);
    std::signal(SIGXFSZ, oldHandler);
}

ZEPH_TEST_CORE_MAIN(TestDeviceLogStore)
#include "tst_devicelogstore.moc"
