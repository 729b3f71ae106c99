// SPDX-License-Identifier: GPL-3.0-or-later
// Helper of bench/inspect and bench/dropstall: makes .ipa packages of a given size, and times
// the inspection of a large one against a small one and against a minimal libzip read of the
// same three entries.
//   bench_inspect make PATH SIZE_MB        an .ipa: Info.plist, icon, profile and 256 stored fillers
//   bench_inspect time BIG SMALL RUNS      prints: inspect_big_ms inspect_small_ms floor_ms (medians)
#include "formats/PropertyList.h"
#include "packages/PackageInspector.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {
constexpr int kFillers = 256;

QByteArray filler(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 24);
    }
    return data;
}

int make(const QString& path, qint64 sizeMb)
{
    int error = 0;
    QFile::remove(path);
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) {
        fprintf(stderr, "cannot create %s\n", qPrintable(path));
        return 1;
    }
    std::vector<QByteArray> keep; // libzip reads the buffers at zip_close
    const auto add = [&](const QByteArray& name, const QByteArray& data, bool store) {
        keep.push_back(data);
        zip_source_t* source = zip_source_buffer(zip, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        const zip_int64_t index = zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index >= 0 && store) {
            zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        return index >= 0;
    };
    keep.reserve(kFillers + 8);
    const QVariantMap info { { "CFBundleIdentifier", "com.example.bench" }, { "CFBundleName", "Bench" },
        { "CFBundleDisplayName", "Bench" }, { "CFBundleShortVersionString", "1.0" }, { "CFBundleVersion", "1" },
        { "CFBundleIcons",
            QVariantMap { { "CFBundlePrimaryIcon",
                QVariantMap { { "CFBundleIconFiles", QVariantList { "AppIcon60x60" } } } } } } };
    const QByteArray profile = "\x30\x82 signature "
        + PropertyList::writeXml(
            QVariantMap { { "Name", "Bench Ad Hoc" }, { "ProvisionedDevices", QVariantList { "a" } } })
        + " more signature";
    bool ok = add("Payload/Bench.app/Info.plist", PropertyList::writeBinary(info), false)
        && add("Payload/Bench.app/AppIcon60x60@2x.png", filler(24 * 1024, 7), true)
        && add("Payload/Bench.app/embedded.mobileprovision", profile, false);
    const qint64 each = qMax<qint64>(1, sizeMb * 1024 * 1024 / kFillers);
    for (int i = 0; ok && i < kFillers; ++i) {
        ok = add(QStringLiteral("Payload/Bench.app/Assets/part%1.bin").arg(i).toUtf8(), filler(each, quint32(i)), true);
    }
    if (!ok || zip_close(zip) != 0) {
        fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), zip_strerror(zip));
        return 1;
    }
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/** The median of @p runs timed calls of @p once, each into an empty @p work folder (emptied untimed). */
double timeRuns(int runs, const QString& work, const std::function<bool()>& once)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        QElapsedTimer timer;
        timer.start();
        if (!once()) {
            return -1;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

/** The program's inspection: the record, the icon written into the work folder. */
bool inspectOnce(const QString& package, const QString& work)
{
    const PackageInspection result = PackageInspector::inspect(package, work);
    return result.ok() && !result.iconEntry.isEmpty();
}

/** The floor: libzip opens the package and reads the three entries; the icon is written to a file. */
bool floorOnce(const QString& package, const QString& work)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(package).constData(), ZIP_RDONLY, &error);
    if (!zip) {
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (const char* name : { "Payload/Bench.app/Info.plist", "Payload/Bench.app/AppIcon60x60@2x.png",
             "Payload/Bench.app/embedded.mobileprovision" }) {
        zip_file_t* file = zip_fopen(zip, name, 0);
        if (!file) {
            ok = false;
            break;
        }
        const bool icon = std::strstr(name, ".png") != nullptr;
        const int out = icon
            ? ::open(QFile::encodeName(work + "/floor-icon.png").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
            : -1;
        zip_int64_t n = 0;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
            if (out >= 0 && ::write(out, buffer, size_t(n)) != n) {
                ok = false;
            }
        }
        ok = ok && n == 0;
        if (out >= 0) {
            ::close(out);
        }
        zip_fclose(file);
    }
    zip_discard(zip);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == "make") {
        return make(args.at(2), args.at(3).toLongLong());
    }
    if (args.size() == 5 && args.at(1) == "time") {
        QTemporaryDir scratch;
        const QString work = scratch.filePath("work");
        const int runs = qMax(1, args.at(4).toInt());
        // One untimed round each, so that every run starts from a warm cache.
        if (timeRuns(1, work, [&] { return inspectOnce(args.at(2), work) && inspectOnce(args.at(3), work); }) < 0
            || timeRuns(1, work, [&] { return floorOnce(args.at(2), work); }) < 0) {
            fprintf(stderr, "the packages cannot be read\n");
            return 1;
        }
        // Interleaved rounds, so that a busy moment of the machine falls on all three alike.
        std::vector<double> big, small, floor;
        for (int i = 0; i < runs; ++i) {
            big.push_back(timeRuns(1, work, [&] { return inspectOnce(args.at(2), work); }));
            small.push_back(timeRuns(1, work, [&] { return inspectOnce(args.at(3), work); }));
            floor.push_back(timeRuns(1, work, [&] { return floorOnce(args.at(2), work); }));
        }
        const auto failed = [](const std::vector<double>& times) {
            return std::any_of(times.begin(), times.end(), [](double t) { return t < 0; });
        };
        if (failed(big) || failed(small) || failed(floor)) {
            return 1;
        }
        printf("%.3f %.3f %.3f\n", median(big), median(small), median(floor));
        return 0;
    }
    fprintf(stderr, "usage: bench_inspect make PATH SIZE_MB | time BIG SMALL RUNS\n");
    return 2;
}
