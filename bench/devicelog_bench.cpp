// SPDX-License-Identifier: GPL-3.0-or-later
// The device log window at scale: generated lines through a stand-in device console, the
// capture, the shaping and the window; the UI thread's longest stall while they arrive, with
// and without a filter on, and while the column is resized; the memory per entry and the
// peak; a keyword search, and a process filter with a level filter, against grep -F over the
// same text (min/median/max of several runs each). Everything it writes (the lines, the
// text for grep, the window's file of older entries) goes into one temporary folder that is
// removed at the end.

#include "devicelog/DeviceLogCapture.h"
#include "devicelog/SLDeviceLogDevicePicker.h"
#include "devicelog/SLViewDeviceLogController.h"
#include "platform/Localization.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// A process name in about one entry of twelve, and a text in about one of ten thousand.
constexpr const char* kKeywords[] = { "locationd", "12345" };

/** Resident and peak resident memory of this process, in bytes. */
std::pair<qint64, qint64> memory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    qint64 rss = 0;
    qint64 peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "VmRSS:") {
                rss = parts[1].toLongLong() * 1024;
            } else if (parts.size() >= 2 && parts[0] == "VmHWM:") {
                peak = parts[1].toLongLong() * 1024;
            }
        }
    }
    return { rss, peak };
}

/** The words of the generated messages, a non-ASCII one among them. */
constexpr const char* kWords[] = { "connection", "state", "changed", "to", "active", "for", "client", "request",
    "timeout", "scene", "update", "received", "bundle", "identifier", "process", "assertion", "acquired", "released",
    "network", "path", "satisfied", "\xc3\xa9" };
constexpr quint32 kWordCount = sizeof(kWords) / sizeof(kWords[0]);

/** The same numbers in every run, so that both modes measure the same log each time. */
class LineRandom
{
public:
    explicit LineRandom(quint32 seed)
        : m_seed(seed)
    {
    }
    quint32 operator()()
    {
        m_seed = m_seed * 1664525u + 1013904223u;
        return m_seed >> 8;
    }

private:
    quint32 m_seed;
};

/** Device console lines of the usual mix: a dozen processes, levels, short and long messages, a few multi-line ones. */
qint64 writeLines(const QString& path, qint64 count)
{
    static const char* const processes[]
        = { "SpringBoard", "backboardd", "kernel", "locationd", "mediaserverd", "wifid", "CommCenter", "assertiond",
              "symptomsd", "runningboardd", "nsurlsessiond", "com.apple.WebKit.Networking" };
    static const char* const levels[] = { "<Notice>", "<Error>", "<Warning>", "<Debug>" };
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray buffer;
    LineRandom next(12345);
    qint64 bytes = 0;
    for (qint64 i = 0; i < count; ++i) {
        const int second = int(i / 2000);
        const int day = 1 + int(i % 28);
        buffer += QByteArray("Mar ") + (day < 10 ? " " : "") + QByteArray::number(day) + ' '
            + QByteArray::number(10 + second / 3600 % 14).rightJustified(2, '0') + ':'
            + QByteArray::number(second / 60 % 60).rightJustified(2, '0') + ':'
            + QByteArray::number(second % 60).rightJustified(2, '0') + " Zephs-iPhone " + processes[next() % 12] + '['
            + QByteArray::number(100 + next() % 900) + "] " + levels[next() % 4] + ": ";
        const int wordCount = 4 + int(next() % 12);
        for (int w = 0; w < wordCount; ++w) {
            buffer += kWords[next() % kWordCount];
            buffer += (next() % 97 == 0) ? "\n    " : " ";
        }
        buffer += QByteArray::number(i) + '\n';
        if (buffer.size() > (1 << 20)) {
            bytes += file.write(buffer);
            buffer.clear();
        }
    }
    bytes += file.write(buffer);
    return bytes;
}

/** Posts a ping to the UI thread every 2 ms and keeps the longest wait for it to be handled. */
class StallWatch final : public QObject
{
public:
    StallWatch()
        : m_thread([this] { run(); })
    {
    }
    ~StallWatch() override
    {
        m_stop = true;
        m_thread.join();
    }
    double maxStallMs() const { return double(m_maxNs.load()) / 1e6; }
    /** When the longest stall began, in seconds since the start or the last reset. */
    double maxStallAt() const { return double(m_maxAtNs.load() - m_resetNs.load()) / 1e9; }
    void reset()
    {
        m_maxNs = 0;
        m_resetNs = m_clock.nsecsElapsed();
    }

    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User) {
            return QObject::event(event);
        }
        const qint64 waited = m_clock.nsecsElapsed() - m_postedAt.load();
        if (waited > m_maxNs.load()) {
            m_maxNs = waited;
            m_maxAtNs = m_postedAt.load();
        }
        m_pending = false;
        return true;
    }

private:
    void run()
    {
        m_clock.start();
        while (!m_stop) {
            if (!m_pending.exchange(true)) {
                m_postedAt = m_clock.nsecsElapsed();
                QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    QElapsedTimer m_clock;
    std::atomic<qint64> m_postedAt { 0 };
    std::atomic<qint64> m_maxNs { 0 };
    std::atomic<qint64> m_maxAtNs { 0 };
    std::atomic<qint64> m_resetNs { 0 };
    std::atomic<bool> m_pending { false };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

constexpr int kRuns = 5;

/** Min, median and max of @p values. */
struct Spread
{
    double min = 0;
    double median = 0;
    double max = 0;
};
Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return { values.front(), values[values.size() / 2], values.back() };
}
QByteArray ms(const Spread& s)
{
    return QByteArray::number(s.min * 1e3, 'f', 1) + "/" + QByteArray::number(s.median * 1e3, 'f', 1) + "/"
        + QByteArray::number(s.max * 1e3, 'f', 1) + " ms";
}

std::vector<double> grepSeconds(const QString& path, const char* keyword)
{
    std::vector<double> times;
    const QByteArray command = "grep -F " + QByteArray(keyword) + " '" + QFile::encodeName(path) + "'";
    std::vector<char> buffer(1 << 16);
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        // grep writes to a pipe that is read and dropped (on /dev/null it would stop at the first match).
        FILE* pipe = popen(command.constData(), "r");
        if (!pipe) {
            return { 1e-9 };
        }
        while (std::fread(buffer.data(), 1, buffer.size(), pipe) > 0) { }
        pclose(pipe);
        times.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    return times;
}

/** Lets the window take every row height that waits, as the event loop would; the longest stall meanwhile is the
 * watch's. */
void settleHeights(SLViewDeviceLogController* controller)
{
    while (controller->logTable()->hasPendingHeights()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    QCoreApplication::processEvents();
}

/** Threadtime lines as `adb logcat -v threadtime` writes them; returns the entries they make. */
qint64 writeThreadtime(const QString& path, const QString& psPath, qint64 count)
{
    static const char* const processes[] = { "system_server", "com.android.systemui", "com.google.android.gms",
        "surfaceflinger", "com.example.location", "android.hardware.wifi", "com.android.phone", "logd",
        "com.example.shop", "media.codec", "com.android.bluetooth", "zygote64" };
    static const char* const tags[] = { "ActivityManager", "WindowManager", "chatty", "Location", "wifi", "OkHttp",
        "BluetoothAdapter", "SurfaceFlinger", "AudioFlinger", "GCoreUlr" };
    static const char levels[] = { 'V', 'D', 'I', 'W', 'E', 'F' };
    QFile ps(psPath);
    ps.open(QIODevice::WriteOnly);
    ps.write("  PID NAME\n");
    for (int i = 0; i < 12; ++i) {
        ps.write(QByteArray::number(1000 + i).rightJustified(5) + ' ' + processes[i] + '\n');
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray buffer;
    LineRandom next(4242);
    qint64 entries = 0;
    for (qint64 i = 0; i < count; ++entries) {
        const int second = int(i / 2000);
        QByteArray head = "12-" + QByteArray::number(1 + int(i / 100000) % 28).rightJustified(2, '0') + ' '
            + QByteArray::number(10 + second / 3600 % 14).rightJustified(2, '0') + ':'
            + QByteArray::number(second / 60 % 60).rightJustified(2, '0') + ':'
            + QByteArray::number(second % 60).rightJustified(2, '0') + '.'
            + QByteArray::number(i % 1000).rightJustified(3, '0') + ' ';
        const int process = int(next() % 12);
        head += QByteArray::number(1000 + process).rightJustified(5) + ' '
            + QByteArray::number(2000 + next() % 50).rightJustified(5) + ' ' + levels[next() % 6] + ' '
            + QByteArray(tags[next() % 10]).leftJustified(8) + ": ";
        // About one message in 60 takes three lines, as a stack trace does.
        const int messageLines = next() % 60 == 0 ? 3 : 1;
        for (int line = 0; line < messageLines && i < count; ++line, ++i) {
            buffer += head;
            const int wordCount = 4 + int(next() % 12);
            for (int w = 0; w < wordCount; ++w) {
                buffer += kWords[next() % kWordCount];
                buffer += ' ';
            }
            buffer += QByteArray::number(i) + '\n';
        }
        if (buffer.size() > (1 << 20)) {
            file.write(buffer);
            buffer.clear();
        }
    }
    file.write(buffer);
    return entries;
}

/** Android mode: the same log through the real adb client and the tests' adb server, into the window. */
int runAndroid(const QTemporaryDir& dir, qint64 lines, int runs)
{
    const QString logPath = dir.filePath(QStringLiteral("threadtime.txt"));
    const QString psPath = dir.filePath(QStringLiteral("ps.txt"));
    const qint64 entries = writeThreadtime(logPath, psPath, lines);
    std::printf("generated %lld threadtime lines, %lld entries, %.1f MB\n", lines, entries,
        double(QFileInfo(logPath).size()) / 1e6);
    QProcess server;
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zeph_test_adb_server"),
        { QStringLiteral("--log"), logPath, QStringLiteral("--ps"), psPath });
    if (!server.waitForReadyRead(10000)) {
        std::printf("the adb server of the tests did not start\n");
        return 1;
    }
    const QByteArray port = server.readLine().trimmed();
    qputenv("ADB_SERVER_SOCKET", "tcp:127.0.0.1:" + port);
    const QString adb = QStandardPaths::findExecutable(QStringLiteral("adb"));
    qputenv("ZEPH_ADB", adb.toUtf8());

    // The reference: the real adb client alone, reading the same log into a pipe.
    std::vector<double> adbRates;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        QProcess logcat;
        logcat.start(adb,
            { QStringLiteral("-s"), QStringLiteral("emulator-5554"), QStringLiteral("logcat"), QStringLiteral("-v"),
                QStringLiteral("threadtime") });
        qint64 read = 0;
        const qint64 size = QFileInfo(logPath).size();
        while (read < size && logcat.waitForReadyRead(10000)) {
            read += logcat.readAll().size();
        }
        adbRates.push_back(double(lines) / (double(clock.nsecsElapsed()) / 1e9));
        logcat.kill();
        logcat.waitForFinished();
    }

    std::vector<double> rates;
    std::vector<double> stallsMs;
    for (int run = 0; run < runs; ++run) {
        StallWatch stalls;
        auto* controller = new SLViewDeviceLogController;
        controller->resize(1000, 700);
        controller->show();
        while (!controller->devicePicker()->choose(QStringLiteral("emulator-5554"))) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        stalls.reset();
        QElapsedTimer clock;
        clock.start();
        while (controller->logContentList().count() < entries) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        controller->logTable()->layoutNow();
        controller->logTable()->viewport()->repaint();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        rates.push_back(double(entries) / seconds);
        stallsMs.push_back(stalls.maxStallMs());
        std::printf("run %d: %lld entries in %.3f s (%.0f entries/s); longest UI stall %.1f ms, %.2f s in; %lld "
                    "processes\n",
            run + 1, qlonglong(controller->logContentList().count()), seconds, rates.back(), stallsMs.back(),
            stalls.maxStallAt(), qlonglong(controller->facets().names(DeviceLogFacets::Process).size() - 1));
        if (run + 1 == runs) {
            QElapsedTimer filter;
            filter.start();
            controller->chooseFacets(DeviceLogFacets::Process, { "com.example.location" });
            controller->chooseFacets(DeviceLogFacets::Level, { "Error" });
            controller->logTable()->layoutNow();
            std::printf("process and level filter: %zu entries in %.1f ms\n",
                controller->filteredLogContentList().size(), double(filter.nsecsElapsed()) / 1e6);
        }
        controller->close();
        QCoreApplication::processEvents();
    }
    const Spread rate = spread(rates);
    const Spread stall = spread(stallsMs);
    const Spread reference = spread(adbRates);
    std::printf("entries/s min/median/max %.0f/%.0f/%.0f; longest stall ms min/median/max %.1f/%.1f/%.1f; adb logcat "
                "alone %.0f/%.0f/%.0f lines/s\n",
        rate.min, rate.median, rate.max, stall.min, stall.median, stall.max, reference.min, reference.median,
        reference.max);
    std::printf("devicelog-android: entries_per_s=%.0f entries_per_s_min=%.0f entries_per_s_max=%.0f max_stall_ms=%.1f "
                "max_stall_ms_median=%.1f vs_adb=%.2f entries=%lld runs=%d\n",
        rate.median, rate.min, rate.max, stall.max, stall.median, rate.median / reference.median, entries, runs);
    std::fflush(stdout);
    server.kill();
    server.waitForFinished();
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Localization::install({ QStringLiteral("zh-hans") });
    QTemporaryDir dir(
        QDir(qEnvironmentVariable("ZEPH_BENCH_DIR", QDir::tempPath())).filePath("bench-devicelog-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The window's file of older entries goes there too.
    qputenv("ZEPH_WORK_FOLDER", dir.filePath(QStringLiteral("work")).toLocal8Bit());
    if (argc > 1 && QByteArray(argv[1]) == "--android") {
        return runAndroid(
            dir, argc > 2 ? QByteArray(argv[2]).toLongLong() : 1000000, argc > 3 ? std::atoi(argv[3]) : 3);
    }
    const qint64 lines = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const QString linesPath = dir.filePath(QStringLiteral("lines.txt"));
    const qint64 bytes = writeLines(linesPath, lines);
    QFile tool(dir.filePath(QStringLiteral("deviceconsole")));
    tool.open(QIODevice::WriteOnly);
    tool.write(QStringLiteral("#!/bin/sh\nexec cat '%1'\n").arg(linesPath).toUtf8());
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("ZEPH_RESOURCE_DIR", dir.path().toLocal8Bit());
    // The iOS console alone: no adb for the window's device list (it would start an adb server).
    qputenv("ZEPH_ADB", dir.filePath(QStringLiteral("no-adb")).toLocal8Bit());
    std::printf("generated %lld lines, %.1f MB\n", lines, double(bytes) / 1e6);

    const auto [rssBefore, peakBefore] = memory();
    StallWatch stalls;
    QElapsedTimer clock;
    clock.start();
    auto* controller = new SLViewDeviceLogController;
    controller->resize(1000, 700);
    controller->show();
    // The window's own start (its fonts, its first paint) is not what is measured: from here
    // on it takes in entries.
    QCoreApplication::processEvents();
    const double openingStall = stalls.maxStallMs();
    stalls.reset();
    while (!controller->capture()->hasEnded()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    controller->logTable()->layoutNow();
    controller->logTable()->viewport()->repaint();
    const double ingestSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double maxStall = stalls.maxStallMs();
    const qint64 entries = controller->logContentList().count();
    const auto [rssAfter, peakAfter] = memory();
    const double bytesPerEntry = double(rssAfter - rssBefore) / double(std::max<qint64>(1, entries));
    std::printf("ingested %lld entries in %.3f s; longest UI stall %.1f ms, %.2f s in (opening the window: %.1f ms)\n",
        entries, ingestSeconds, maxStall, stalls.maxStallAt(), openingStall);
    std::printf("memory: %.0f bytes per entry resident, peak %.0f (store %.0f); %.0f MB resident, peak %.0f MB; "
                "%.0f MB of entries in the file\n",
        bytesPerEntry, double(peakAfter - peakBefore) / double(std::max<qint64>(1, entries)),
        double(controller->logContentList().memoryUsage()) / double(std::max<qint64>(1, entries)),
        double(rssAfter) / 1e6, double(peakAfter) / 1e6, double(controller->logContentList().spilledBytes()) / 1e6);
    // The generated lines are not needed by the first window any more; the second one reads them again.
    const bool lastRowShown = controller->logTable()->visibleRows().second == entries - 1;
    std::printf("newest row in view: %s\n", lastRowShown ? "yes" : "no");

    // The same text for grep: the entries as the window holds them.
    const QString shownPath = dir.filePath(QStringLiteral("shown.txt"));
    {
        QFile shown(shownPath);
        shown.open(QIODevice::WriteOnly);
        for (qint64 i = 0; i < entries; ++i) {
            shown.write(controller->logContentList().entryUtf8(i).toByteArray());
        }
    }

    const double peakAfterText = double(memory().second) / 1e6;
    double worstRatio = 0;
    for (const char* keyword : kKeywords) {
        std::vector<double> searches;
        std::vector<double> clears;
        std::size_t matches = 0;
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer search;
            search.start();
            controller->logSearchField()->setText(QString::fromLatin1(keyword));
            controller->searchLogWithKeyWord();
            controller->logTable()->layoutNow();
            controller->logTable()->viewport()->repaint();
            searches.push_back(double(search.nsecsElapsed()) / 1e9);
            matches = controller->filteredLogContentList().size();
            QElapsedTimer clear;
            clear.start();
            controller->logSearchField()->setText(QString());
            controller->searchLogWithKeyWord();
            controller->logTable()->layoutNow();
            controller->logTable()->viewport()->repaint();
            clears.push_back(double(clear.nsecsElapsed()) / 1e9);
        }
        const Spread grep = spread(grepSeconds(shownPath, keyword));
        const Spread search = spread(searches);
        worstRatio = std::max(worstRatio, search.median / grep.median);
        std::printf("search \"%s\": %zu matches in %s, back to all in %s; grep -F %s (min/median/max); peak %.0f MB\n",
            keyword, matches, ms(search).constData(), ms(spread(clears)).constData(), ms(grep).constData(),
            double(memory().second) / 1e6);
    }

    // A process and a level chosen in their lists, against grep -F of the process name.
    std::vector<double> filters;
    std::size_t filtered = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer filter;
        filter.start();
        controller->chooseFacets(DeviceLogFacets::Process, { "locationd" });
        controller->chooseFacets(DeviceLogFacets::Level, { "Error" });
        controller->logTable()->layoutNow();
        controller->logTable()->viewport()->repaint();
        filters.push_back(double(filter.nsecsElapsed()) / 1e9);
        filtered = controller->filteredLogContentList().size();
        controller->chooseFacets(DeviceLogFacets::Process, {});
        controller->chooseFacets(DeviceLogFacets::Level, {});
    }
    const double peakAfterSearch = double(memory().second) / 1e6;
    const Spread grepProcess = spread(grepSeconds(shownPath, "locationd"));
    const Spread filter = spread(filters);
    const double filterRatio = filter.median / grepProcess.median;
    std::printf("process and level filter: %zu entries in %s; grep -F locationd %s (min/median/max)\n", filtered,
        ms(filter).constData(), ms(grepProcess).constData());
    QFile::remove(shownPath);

    // Column resizes while the window runs: the longest stall of the event loop from the
    // resize until every row height is taken at the new width.
    settleHeights(controller);
    std::vector<double> resizeStalls;
    std::vector<double> resizeSettle;
    for (int run = 0; run < kRuns; ++run) {
        stalls.reset();
        QElapsedTimer resize;
        resize.start();
        controller->resize(run % 2 ? 1000 : 700, 700);
        settleHeights(controller);
        resizeSettle.push_back(double(resize.nsecsElapsed()) / 1e9);
        resizeStalls.push_back(stalls.maxStallMs() / 1e3);
    }
    const Spread resizeStall = spread(resizeStalls);
    std::printf("column resize with %lld rows: longest stall %s, every height taken in %s (min/median/max)\n", entries,
        ms(resizeStall).constData(), ms(spread(resizeSettle)).constData());

    // The first window's peak, before it goes: the second one must not count in it.
    const auto [rssFirst, peakFirst] = memory();
    std::printf("peak resident: %.0f MB after the capture, %.0f MB after writing the text for grep, %.0f MB after the "
                "searches and filters, %.0f MB after the resizes; %.0f MB resident now\n",
        double(peakAfter) / 1e6, peakAfterText, peakAfterSearch, double(peakFirst) / 1e6, double(rssFirst) / 1e6);
    controller->close();
    delete controller;

    // A second window streams the same lines with a process filter, a level filter and a
    // keyword on from the start.
    stalls.reset();
    clock.restart();
    auto* filteredWindow = new SLViewDeviceLogController;
    filteredWindow->resize(1000, 700);
    filteredWindow->show();
    filteredWindow->chooseFacets(DeviceLogFacets::Process, { "locationd", "kernel" });
    filteredWindow->chooseFacets(DeviceLogFacets::Level, { "Error", "Warning" });
    filteredWindow->logSearchField()->setText(QStringLiteral("state"));
    filteredWindow->searchLogWithKeyWord();
    // From here on the window only takes in entries.
    QCoreApplication::processEvents();
    stalls.reset();
    while (!filteredWindow->capture()->hasEnded()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    filteredWindow->logTable()->layoutNow();
    filteredWindow->logTable()->viewport()->repaint();
    const double filteredStall = stalls.maxStallMs();
    std::printf("filtered window: %lld entries in %.3f s, %lld shown; longest UI stall %.1f ms, %.2f s in\n",
        qlonglong(filteredWindow->logContentList().count()), double(clock.nsecsElapsed()) / 1e9,
        qlonglong(filteredWindow->numberOfRowsInTableView()), filteredStall, stalls.maxStallAt());

    std::printf("devicelog: entries_per_s=%.0f max_stall_ms=%.0f resize_ms=%.0f peak_mb=%.0f bytes_per_entry=%.0f "
                "search_vs_grep=%.2f filter_vs_grep=%.2f stall_filtered_ms=%.0f entries=%lld\n",
        double(entries) / ingestSeconds, maxStall, resizeStall.max * 1e3, double(peakFirst) / 1e6, bytesPerEntry,
        worstRatio, filterRatio, filteredStall, entries);
    std::fflush(stdout);
    // The windows go, and their files with them; then the folder.
    filteredWindow->close();
    delete filteredWindow;
    return 0;
}
