// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/APKReader.h"

#include "formats/ZipArchive.h"
#include "packages/BadgingParser.h"
#include "packages/IPAReader.h"
#include "packages/PackagesLog.h"
#include "platform/Localization.h"
#include "platform/Resources.h"
#include "platform/ToolRun.h"

#include <QDir>
#include <QStringDecoder>

namespace {
// Turns an .apk into an application information record by way of aapt. inspect() first refuses a
// package whose manifest entry is ambiguous, then takes the text from runBadging(), has
// BadgingParser build the record and lastly lets writeIcon() copy the icon out, using the path the
// parser put in that record. A step that reports an error ends the run, and writeIcon() can still
// turn a good record into a failure.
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
        result.error = APKReader::toolMissingMessage();
        return result;
    }
    ToolRun::Limits limits;
    limits.timeoutMs = timeoutMs;
    limits.maxOutputBytes = APKReader::kMaxBadgingBytes;
    const ToolRun::Result run
        = ToolRun::run(tool, { QStringLiteral("dump"), QStringLiteral("badging"), packagePath }, limits, stop);
    // A non-empty path can still name nothing that runs, so this gives the same message as an
    // empty one.
    if (run.status == ToolRun::Status::NotFound) {
        result.error = APKReader::toolMissingMessage();
        return result;
    }
    // A tool that ended half way (a signal, an error) printed half a badging: nothing of it is taken.
    if (!run.succeeded()) {
        result.error = run.problem(QStringLiteral("aapt"), limits);
        return result;
    }
    // Stateless makes a UTF-8 sequence cut off at the end an error instead of keeping it for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy: storing it in a QString does the work here, which hasError() below relies
    // on.
    const QString text = decoder.decode(run.output);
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

QString APKReader::toolMissingMessage()
{
    return L("AaptMissing");
}

bool APKReader::writeIcon(const QString& packagePath, const QString& workFolder, PackageInspection& result)
{
    const QString iconPath = result.appInfo.value(QStringLiteral("iconPath")).toString();
    if (iconPath.isEmpty()) {
        return true;
    }
    const QString folder = QDir::cleanPath(workFolder);
    // Undoes the parser's join to get the entry's name back: with the work folder /w,
    // /w/res/icon.png becomes res/icon.png.
    const QString entryPath = ZipArchive::normalizedPath(QDir(folder).relativeFilePath(iconPath));
    ZipArchive package;
    QString error;
    const ZipEntryInfo* entry = nullptr;
    if (!entryPath.isEmpty() && package.open(packagePath, &error)) {
        entry = package.onlyFile(entryPath, &error);
        // onlyFile() gives null for no entry and for several; the count separates them, as only
        // several is refused.
        if (!entry && package.fileCount(entryPath) > 1) {
            result = PackageInspection::failure(error);
            return false;
        }
    }
    if (!entry) {
        return true; // the form shows its default icon
    }
    // Set before the write, so an icon that could not be written still has its entry named.
    result.iconEntry = entry->path;
    if (!package.writeEntry(*entry, folder, IPAReader::maxIconBytes, &error)) {
        qCInfo(lcPackages).noquote() << "icon left out:" << error;
    }
    return true;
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
    {
        // aapt reads the manifest it finds; with two of them, what is shown may not be what a device installs.
        ZipArchive package;
        // Tells apart the reasons for a null entry: left empty, there is no manifest, and aapt has
        // the say, as it does when the package does not open here.
        QString error;
        if (package.open(packagePath, &error) && !package.onlyFile(QStringLiteral("AndroidManifest.xml"), &error)
            && !error.isEmpty()) {
            return PackageInspection::failure(error);
        }
    }
    const Badging badging
        = runBadging(Resources::toolPath(QStringLiteral("aapt")), packagePath, kBadgingTimeoutMs, stop);
    if (!badging.error.isEmpty()) {
        return PackageInspection::failure(badging.error);
    }
    const QString& text = badging.text;
    PackageInspection result = BadgingParser::parseBadgingInfo(text, packagePath, workFolder);
    if (result.ok()) {
        writeIcon(packagePath, workFolder, result); // a refusal replaces the result
    }
    return result;
}
