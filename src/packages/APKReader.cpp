// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/APKReader.h"

#include "formats/ZipArchive.h"
#include "packages/BadgingParser.h"
#include "packages/IPAReader.h"
#include "packages/PackagesLog.h"
#include "platform/Resources.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>

namespace {
struct Badging
{
    QString text;
    QString error;
};

Badging runBadging(
    const QString& tool, const QString& packagePath, int timeoutMs, const std::atomic<bool>* stop = nullptr)
{
    Badging result;
    if (tool.isEmpty()) {
        result.error = QStringLiteral("aapt is not installed");
        return result;
    }
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(tool, { QStringLiteral("dump"), QStringLiteral("badging"), packagePath }, QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        result.error = QStringLiteral("cannot start %1: %2").arg(tool, process.errorString());
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    // In slices, so that an inspection that is no longer wanted ends the tool soon.
    while (!process.waitForFinished(100)) {
        const bool stopped = stop && stop->load();
        if (stopped || clock.elapsed() >= timeoutMs || process.state() == QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            result.error = stopped ? QStringLiteral("cancelled")
                                   : QStringLiteral("%1 did not finish within %2 s").arg(tool).arg(timeoutMs / 1000);
            return result;
        }
    }
    const QByteArray bytes = process.readAllStandardOutput();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        result.error = QStringLiteral("aapt's output is not UTF-8");
    } else if (text.isEmpty() || text == QLatin1String("\n")) {
        result.error = QStringLiteral("aapt printed nothing for %1").arg(packagePath);
    } else {
        result.text = text;
    }
    return result;
}
} // namespace

void APKReader::writeIcon(const QString& packagePath, const QString& workFolder, PackageInspection& result)
{
    const QString iconPath = result.appInfo.value(QStringLiteral("iconPath")).toString();
    if (iconPath.isEmpty()) {
        return;
    }
    const QString folder = QDir::cleanPath(workFolder);
    const QString entryPath = ZipArchive::normalizedPath(QDir(folder).relativeFilePath(iconPath));
    ZipArchive package;
    QString error;
    const ZipEntryInfo* entry = nullptr;
    if (!entryPath.isEmpty() && package.open(packagePath, &error)) {
        entry = package.file(entryPath);
    }
    if (!entry) {
        return; // the form shows its default icon
    }
    result.iconEntry = entry->path;
    if (!package.writeEntry(*entry, folder, IPAReader::maxIconBytes, &error)) {
        qCInfo(lcPackages).noquote() << "icon left out:" << error;
    }
}

QString APKReader::readBadgingNow(const QString& packagePath, QString* error, int timeoutMs)
{
    const Badging result = runBadging(Resources::toolPath(QStringLiteral("aapt")), packagePath, timeoutMs);
    if (error) {
        *error = result.error;
    }
    return result.text;
}

PackageInspection APKReader::inspect(
    const QString& packagePath, const QString& workFolder, const std::atomic<bool>* stop)
{
    const Badging badging
        = runBadging(Resources::toolPath(QStringLiteral("aapt")), packagePath, kBadgingTimeoutMs, stop);
    if (!badging.error.isEmpty()) {
        return PackageInspection::failure(badging.error);
    }
    const QString& text = badging.text;
    PackageInspection result = BadgingParser::parseBadgingInfo(text, packagePath, workFolder);
    if (result.ok()) {
        writeIcon(packagePath, workFolder, result);
    }
    return result;
}
