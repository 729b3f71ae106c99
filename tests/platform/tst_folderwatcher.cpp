// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FolderWatcher.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

// Drives a FolderWatcher against a real folder tree and checks which folders it reports, how soon
// and how often. Qt Test runs init before each test, which gives a fresh temporary directory and a
// root path that does not exist yet; the test creates the root or leaves it out, starts the
// watcher, changes files and waits on a QSignalSpy. The wait runs the event loop in which the
// report arrives, and a wait that times out is the proof of silence. Where the latency is cut to
// 150 ms, the silent waits of 600 ms span four of them.
class TestFolderWatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void burstOfChangesGivesOneCallbackAfterTheLatency();
    void onlyTheChosenFoldersAreWatched();
    void missingRootIsReportedWhenItAppears();
    void rootMovedAwayAndBackIsReported();
    void siblingsOfTheRootAreNotReported();
    void stoppedWatcherReportsNothing();

private:
    // Creates or truncates a file, which changes the folder that holds it. QVERIFY returns from
    // this helper only, so after a failed open the failure is recorded but the calling test runs
    // on.
    static void touch(const QString& path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    // Replaced by init for every test; the assignment deletes the previous test's tree.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only a path until a test creates it. It lies four levels below m_dir, so a test can make the
    // ancestors appear step by step.
    QString m_root;
};

void TestFolderWatcher::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath("Library/Developer/Xcode/Archives");
}

void TestFolderWatcher::burstOfChangesGivesOneCallbackAfterTheLatency()
{
    // Made before the watcher starts, so that creating the tree is not itself one of the changes
    // counted.
    QVERIFY(QDir().mkpath(m_root + "/day1/A.xcarchive/Products"));
    FolderWatcher watcher(m_root);
    QCOMPARE(watcher.latency(), 1000);
    int calls = 0;
    QStringList reported;
    Qt::HANDLE thread = nullptr;
    // Stores the thread as well, because the callback has to run on the thread of the test and not
    // on one of the watcher's own.
    watcher.setCallback([&](const QStringList& folders) {
        ++calls;
        reported = folders;
        thread = QThread::currentThreadId();
    });
    QSignalSpy spy(&watcher, &FolderWatcher::changed);
    watcher.start();
    watcher.watchFolders({ m_root + "/day1", m_root + "/day1/A.xcarchive/Products" });

    QElapsedTimer clock;
    clock.start();
    // Changes in every watched folder, within the latency.
    touch(m_root + "/top.txt");
    touch(m_root + "/day1/in-day.txt");
    QVERIFY(QDir().mkdir(m_root + "/day1/A.xcarchive/Products/Applications"));
    touch(m_root + "/day1/A.xcarchive/Products/deep.txt");

    QVERIFY(spy.wait(5000));
    // The clock starts before the first change, so a report after the full latency of 1000 ms
    // reads at least about that; 900 leaves room for timer inaccuracy.
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(calls, 1);
    QCOMPARE(thread, QThread::currentThreadId());
    // Four changes in three folders give three entries: the mkdir and deep.txt both fall in
    // Products, which is listed once.
    QCOMPARE(reported, QStringList({ m_root, m_root + "/day1", m_root + "/day1/A.xcarchive/Products" }));
    QCOMPARE(spy.first().first().toStringList(), reported);
    // Longer than the latency of 1000 ms, so a second batch left over from the same burst would
    // show up here.
    QVERIFY(!spy.wait(1500));
    QCOMPARE(calls, 1);
}

void TestFolderWatcher::onlyTheChosenFoldersAreWatched()
{
    QVERIFY(QDir().mkpath(m_root + "/day/A.xcarchive/Products/Applications"));
    FolderWatcher watcher(m_root);
    watcher.setLatency(150);
    QSignalSpy spy(&watcher, &FolderWatcher::changed);
    watcher.start();
    QCOMPARE(watcher.watchedFolders().size(), 2); // the root and its parent
    QVERIFY(watcher.watchedFolders().contains(m_root));

    // Nothing below the root is watched until it is chosen.
    touch(m_root + "/day/A.xcarchive/Products/Applications/Info.plist");
    QVERIFY(!spy.wait(600));

    // Chosen from another thread, as a scan on a worker sets the watch up.
    QThread* worker = QThread::create([&] {
        // Two of the four paths exist below the root. The missing one and the one outside it must
        // be left out, so the count goes from 2 to 4.
        watcher.watchFolders({ m_root + "/day", m_root + "/day/A.xcarchive", m_root + "/elsewhere-missing",
            m_dir->filePath("outside-the-root") });
    });
    worker->start();
    // This blocks the test's event loop, so watchFolders has to finish on the worker without any
    // help from the main thread.
    QVERIFY(worker->wait(5000));
    delete worker;
    QCOMPARE(watcher.watchedFolders().size(), 4);
    touch(m_root + "/day/A.xcarchive/Info.plist");
    QVERIFY(spy.wait(3000));
    // Only the folder that directly holds the file is named; its parent day is watched too but did
    // not change.
    QCOMPARE(spy.last().first().toStringList(), QStringList { m_root + "/day/A.xcarchive" });

    // A folder that goes is dropped; unwatching a folder drops what is watched below it.
    spy.clear();
    QVERIFY(QDir(m_root + "/day/A.xcarchive").removeRecursively());
    QVERIFY(spy.wait(3000));
    // Checks with contains, since the removed folder may be reported along with its parent.
    QVERIFY(spy.last().first().toStringList().contains(m_root + "/day"));
    QTRY_VERIFY(!watcher.watchedFolders().contains(m_root + "/day/A.xcarchive"));
    QVERIFY(QDir().mkpath(m_root + "/day/B.xcarchive"));
    watcher.watchFolders({ m_root + "/day/B.xcarchive" });
    // B.xcarchive is not named here but lies below day, so both go and only the root and its
    // parent remain: 2.
    watcher.unwatchFolders({ m_root + "/day" });
    QCOMPARE(watcher.watchedFolders().size(), 2);
    spy.clear();
    touch(m_root + "/day/B.xcarchive/late.txt");
    // The silence has to cover the creation of B.xcarchive too, because day was still watched when
    // that happened.
    QVERIFY(!spy.wait(600));
}

void TestFolderWatcher::missingRootIsReportedWhenItAppears()
{
    QVERIFY(!QFileInfo::exists(m_root));
    FolderWatcher watcher(m_root);
    watcher.setLatency(150);
    QSignalSpy spy(&watcher, &FolderWatcher::changed);
    watcher.start();
    // None of Library, Developer, Xcode and Archives exists, so the watch sits on the nearest
    // ancestor that does.
    QCOMPARE(watcher.watchedFolders(), QStringList { m_dir->path() });

    // The ancestors appear one after the other, then the root with a first archive.
    QVERIFY(QDir().mkpath(m_dir->filePath("Library/Developer")));
    // The new ancestors are no news for the caller, though the watcher must follow them down to
    // notice the root later.
    QVERIFY(!spy.wait(600));
    QSignalSpy replaced(&watcher, &FolderWatcher::rootReplaced);
    // Creates Xcode, the root and two levels below it in one go; the root may be there before the
    // watcher has looked at Xcode, and must still be found.
    QVERIFY(QDir().mkpath(m_root + "/day/A.xcarchive"));
    QVERIFY(spy.wait(3000));
    QVERIFY(spy.last().first().toStringList().contains(m_root));
    QCOMPARE(replaced.size(), 1);
    QVERIFY(watcher.watchedFolders().contains(m_root));
    QVERIFY(!watcher.watchedFolders().contains(m_dir->path()));

    spy.clear();
    touch(m_root + "/in-root.txt");
    QVERIFY(spy.wait(3000));
    // Shows that the watch moved onto the root itself without a second start.
    QCOMPARE(spy.last().first().toStringList(), QStringList { m_root });
}

void TestFolderWatcher::rootMovedAwayAndBackIsReported()
{
    QVERIFY(QDir().mkpath(m_root + "/day"));
    // A sibling of the root, so the rename takes place inside the parent, which the watcher also
    // watches.
    const QString elsewhere = m_dir->filePath("Library/Developer/Xcode/Moved");
    FolderWatcher watcher(m_root);
    watcher.setLatency(150);
    QSignalSpy spy(&watcher, &FolderWatcher::changed);
    QSignalSpy replaced(&watcher, &FolderWatcher::rootReplaced);
    watcher.start();
    watcher.watchFolders({ m_root + "/day" });

    QVERIFY(QDir().rename(m_root, elsewhere));
    QVERIFY(spy.wait(3000));
    QCOMPARE(replaced.size(), 1);
    // The watches below followed the old folder: they are gone.
    QVERIFY(!watcher.watchedFolders().contains(m_root + "/day"));
    // What happens in the moved folder is no longer the root's business.
    spy.clear();
    touch(elsewhere + "/day/late.txt");
    QVERIFY(!spy.wait(600));

    QVERIFY(QDir().rename(elsewhere, m_root));
    QVERIFY(spy.wait(3000));
    // One signal for the root's going and one for its return.
    QCOMPARE(replaced.size(), 2);
    spy.clear();
    touch(m_root + "/again.txt");
    // The returned root is watched again, with no call to start in between.
    QVERIFY(spy.wait(3000));
}

void TestFolderWatcher::siblingsOfTheRootAreNotReported()
{
    QVERIFY(QDir().mkpath(m_root));
    FolderWatcher watcher(m_root);
    watcher.setLatency(150);
    QSignalSpy spy(&watcher, &FolderWatcher::changed);
    watcher.start();

    // Both changes happen in the watched parent, so the watcher does get to see them and has to
    // filter them out by name.
    QVERIFY(QDir().mkdir(m_dir->filePath("Library/Developer/Xcode/DerivedData")));
    touch(m_dir->filePath("Library/Developer/Xcode/other.txt"));
    QVERIFY(!spy.wait(600));
}

void TestFolderWatcher::stoppedWatcherReportsNothing()
{
    QVERIFY(QDir().mkpath(m_root));
    FolderWatcher watcher(m_root);
    watcher.setLatency(150);
    QSignalSpy spy(&watcher, &FolderWatcher::changed);
    watcher.start();
    touch(m_root + "/a.txt");
    // The change to a.txt is still waiting for its latency here, and stop must discard it as well
    // as end the watch.
    watcher.stop();
    QVERIFY(watcher.watchedFolders().isEmpty());
    touch(m_root + "/b.txt");
    QVERIFY(!spy.wait(600));
}

ZEPH_TEST_CORE_MAIN(TestFolderWatcher)
#include "tst_folderwatcher.moc"
