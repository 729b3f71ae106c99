// SPDX-License-Identifier: GPL-3.0-or-later
// Helper of bench/scan: makes an archive folder, and times the recent-builds scan against a
// minimal loop that lists the same folders and reads the same Info.plist files.
#include "formats/PropertyList.h"
#include "recent/RecentBuilds.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {
// Sets a path's access and modification times to the same whole second, with the microseconds at
// zero.
void touch(const QString& path, qint64 seconds)
{
    const struct timeval times[2] = { { time_t(seconds), 0 }, { time_t(seconds), 0 } };
    ::utimes(QFile::encodeName(path).constData(), times);
}

// Opening with WriteOnly empties a file that already exists, so making the folder a second time
// replaces its files. The result is true only when the open worked and the full byte count was
// accepted.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int make(const QString& folder, int count)
{
    const qint64 base = QDateTime(QDate(2026, 1, 1), QTime(9, 0)).toSecsSinceEpoch();
    // Twenty archives a day over 28 days fill a month with 560. For i = 1130, i / 560 % 12 is 2
    // and i / 20 % 28 is 0, which gives the folder 2026-03-01. Stopping at 28 keeps each date
    // valid in February too. From i = 6720 on, the day folders are used again.
    for (int i = 0; i < count; ++i) {
        // Twenty archives a day, as a busy project might leave them.
        const QString day = QStringLiteral("%1/2026-%2-%3")
                                .arg(folder)
                                .arg(1 + i / 560 % 12, 2, 10, QChar('0'))
                                .arg(1 + i / 20 % 28, 2, 10, QChar('0'));
        const QString app = QStringLiteral("App%1").arg(i);
        // The date in the name stays the same in each day folder and the minute repeats after 60
        // archives, so it is the number in app that keeps the names apart.
        const QString archive = QStringLiteral("%1/%2 2026-01-01 09.%3.00.xcarchive").arg(day, app).arg(i % 60);
        const QString appFolder = archive + "/Products/Applications/" + app + ".app";
        // mkpath also creates the day folder, the archive folder and the levels between, which the
        // later writes rely on.
        QDir().mkpath(appFolder);
        QDir().mkpath(archive + "/dSYMs/" + app + ".app.dSYM");
        // The app's Info.plist in the binary form the tools write, of a realistic size.
        const QVariantMap info { { "CFBundleIdentifier", "com.example.app" + QString::number(i) },
            { "CFBundleName", app }, { "CFBundleDisplayName", app },
            { "CFBundleShortVersionString", "1." + QString::number(i % 10) }, { "CFBundleVersion", QString::number(i) },
            { "CFBundleExecutable", app }, { "CFBundlePackageType", "APPL" }, { "MinimumOSVersion", "12.0" },
            { "UIDeviceFamily", QVariantList { 1, 2 } },
            { "UISupportedInterfaceOrientations",
                QVariantList { "UIInterfaceOrientationPortrait", "UIInterfaceOrientationLandscapeLeft" } },
            { "CFBundleIcons",
                QVariantMap { { "CFBundlePrimaryIcon",
                    QVariantMap { { "CFBundleIconFiles", QVariantList { "AppIcon60x60" } } } } } } };
        // This is the file floorLoop opens and counts, so failing to write it ends the run with
        // exit code 1.
        if (!writeFile(appFolder + "/Info.plist", PropertyList::writeBinary(info))) {
            return 1;
        }
        for (const char* name : { "embedded.mobileprovision", "PkgInfo", "Assets.car" }) {
            writeFile(appFolder + "/" + name, "x");
        }
        writeFile(archive + "/Info.plist", PropertyList::writeXml(QVariantMap { { "Name", app } }));
        // Comes last because creating entries inside the archive folder changes its modification
        // time. The step of 37 scatters the times, so that creation order is not date order: with
        // a count of 100, archives 0, 1, 2 and 3 get minutes 0, 37, 74 and 11 after the base. The
        // times are all distinct unless the count is a multiple of 37. The cast makes the product
        // 64-bit.
        touch(archive, base + qint64(i) * 37 % count * 60);
    }
    return 0;
}

// Returns the names in the order readdir gives them, unsorted. A folder that cannot be opened
// gives an empty list, so the nested loops in floorLoop simply pass over it.
std::vector<std::string> list(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            // Drops the "." and ".." entries along with hidden files.
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

/** The floor: list the day folders, the archives and their app folders, and read each app's Info.plist. */
int floorLoop(const std::string& folder)
{
    int found = 0;
    // One 64 KiB buffer serves all the files. Each read overwrites the last, as the contents are
    // only fetched and never parsed.
    std::vector<char> buffer(1 << 16);
    for (const std::string& day : list(folder)) {
        const std::string dayPath = folder + "/" + day;
        for (const std::string& archive : list(dayPath)) {
            const std::string apps = dayPath + "/" + archive + "/Products/Applications";
            for (const std::string& app : list(apps)) {
                if (app.find(".app") == std::string::npos) {
                    continue;
                }
                const int fd = ::open((apps + "/" + app + "/Info.plist").c_str(), O_RDONLY);
                if (fd < 0) {
                    continue;
                }
                ssize_t total = 0;
                // Reads until end of file or an error; a file larger than the buffer takes several
                // rounds.
                for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
                    total += n;
                }
                ::close(fd);
                // The comparison adds 1 for a file that gave at least one byte, and 0 for an empty
                // or unreadable one.
                found += total > 0;
            }
        }
    }
    return found;
}

// Sorts its own copy, so the caller's list keeps its order. An even count averages the middle two:
// 1, 3, 5, 9 gives 4.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == "make") {
        return make(args.at(2), args.at(3).toInt());
    }
    if (args.size() < 4 || args.at(1) != "time") {
        std::fprintf(stderr, "usage: bench_scan make FOLDER COUNT | time FOLDER RUNS\n");
        return 2;
    }
    const QString folder = args.at(2);
    // Converted once here, so that the conversion is not part of the timed floor loop.
    const std::string floorFolder = folder.toStdString();
    const int runs = args.at(3).toInt();
    std::vector<double> scanTimes;
    std::vector<double> floorTimes;
    qsizetype scanned = 0;
    int floored = 0;
    // Warm the caches once for both, then alternate so that each meets the same state.
    RecentBuilds::sortedNewestFirst(RecentBuilds::scan(folder));
    floorLoop(floorFolder);
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        // What every change batch costs: the scan and the sort by date.
        const ArchiveModelList sorted = RecentBuilds::sortedNewestFirst(RecentBuilds::scan(folder));
        // The time is taken before the size is read. The sorted list lives until the end of the
        // round, so releasing it falls into neither figure.
        scanTimes.push_back(double(clock.nsecsElapsed()) / 1e6);
        scanned = sorted.size();
        clock.restart();
        floored = floorLoop(floorFolder);
        floorTimes.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    // Prints the archives scanned and the plists read, both from the last round, then the two
    // medians in milliseconds. The counts let the reader check that both sides covered the same
    // archives.
    std::printf("%lld %d %.3f %.3f\n", static_cast<long long>(scanned), floored, median(scanTimes), median(floorTimes));
    return 0;
}
