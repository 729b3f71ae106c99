// SPDX-License-Identifier: GPL-3.0-or-later
#include "Package.h"

#include "formats/PropertyList.h"
#include "formats/ZipArchive.h"

#include <QVariant>
#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Fills a PackageInfo from an uploaded package. inspectPackage() clears the result and takes one
// of two ways: for an .ipa it finds Info.plist in the zip and reads its keys, for an .apk it runs
// aapt and picks the values out of the printed text, opening the zip only for the icon. Both ways
// end alike: without a package name the answer is Unknown, while a missing version, build or icon
// just leaves its field empty.
extern char** environ;

namespace devservice {
namespace {
    constexpr size_t kMaxPlist = 4u << 20;
    constexpr size_t kMaxIcon = 4u << 20;

    /** The data of the readable file entry @p name, when it is no larger than @p limit. */
    bool readEntry(ZipArchive& zip, const QString& name, size_t limit, std::string* out)
    {
        const ZipEntryInfo* entry = zip.file(name);
        // A missing entry and a failed read both end as nullopt; out is then left as it was.
        const std::optional<QByteArray> bytes = entry ? zip.read(*entry, qint64(limit)) : std::nullopt;
        if (!bytes) {
            return false;
        }
        out->assign(bytes->constData(), size_t(bytes->size()));
        return true;
    }

    // Gives a value only when it is held as a string. A number yields an empty string, not its
    // digits, although QVariant could convert it.
    std::string plistString(const QVariantMap& dict, const char* key)
    {
        const QVariant value = dict.value(QString::fromLatin1(key));
        return value.typeId() == QMetaType::QString ? value.toString().toStdString() : std::string();
    }

    /** The last icon file name that the Info.plist names. */
    std::string iconName(const QVariantMap& dict)
    {
        // A missing key gives an invalid QVariant, whose toMap() is an empty map, so the chain
        // needs no check at each step.
        QVariant files
            = dict.value("CFBundleIcons").toMap().value("CFBundlePrimaryIcon").toMap().value("CFBundleIconFiles");
        // The top-level key is tried only when the nested one is absent, not when it has the wrong
        // type.
        if (!files.isValid()) {
            files = dict.value("CFBundleIconFiles");
        }
        const QVariantList list = files.typeId() == QMetaType::QVariantList ? files.toList() : QVariantList();
        if (list.isEmpty() || list.constLast().typeId() != QMetaType::QString) {
            return {};
        }
        return list.constLast().toString().toStdString();
    }

    // Unknown means that no Info.plist could be read or that it names no identifier; Refused, that
    // its bytes were read but gave no dictionary.
    Inspection inspectIpa(const std::string& path, PackageInfo* info)
    {
        ZipArchive zip;
        if (!zip.open(QString::fromStdString(path))) {
            return Inspection::Unknown;
        }
        // The pattern allows one folder below Payload: Payload/X.app/Info.plist matches, the
        // Info.plist of an extension nested deeper does not.
        static const std::regex infoPlist(R"(^Payload/[^/]+\.app/Info\.plist$)");
        std::string plistEntry;
        for (const ZipEntryInfo& entry : zip.entries()) {
            if (entry.isReadableFile() && std::regex_match(entry.path.toStdString(), infoPlist)) {
                plistEntry = entry.path.toStdString();
                break;
            }
        }
        std::string bytes;
        if (plistEntry.empty() || !readEntry(zip, QString::fromStdString(plistEntry), kMaxPlist, &bytes)) {
            return Inspection::Unknown;
        }
        // The program's own reader, with its limits, rather than libplist on whatever was uploaded.
        const QVariant root = PropertyList::read(QByteArray::fromStdString(bytes));
        if (root.typeId() != QMetaType::QVariantMap) {
            return Inspection::Refused;
        }
        const QVariantMap dict = root.toMap();
        info->packageName = plistString(dict, "CFBundleIdentifier");
        info->version = plistString(dict, "CFBundleShortVersionString");
        info->build = plistString(dict, "CFBundleVersion");
        const std::string icon = iconName(dict);
        if (!icon.empty()) {
            // Keeps the slash: Payload/X.app/Info.plist gives Payload/X.app/.
            const std::string folder = plistEntry.substr(0, plistEntry.size() - std::strlen("Info.plist"));
            for (const ZipEntryInfo& entry : zip.entries()) {
                const std::string name = entry.path.toStdString();
                if (entry.isReadableFile() && name.rfind(folder + icon, 0) == 0 && name.size() > 4
                    && name.compare(name.size() - 4, 4, ".png") == 0
                    && name.find('/', folder.size()) == std::string::npos) {
                    // The result is ignored: an icon that is too large or unreadable leaves the
                    // field empty and does not fail the inspection.
                    readEntry(zip, entry.path, kMaxIcon, &info->icon);
                    break;
                }
            }
        }
        return info->packageName.empty() ? Inspection::Unknown : Inspection::Read;
    }

    /** Runs aapt without a shell and returns what it printed. */
    bool runAapt(const std::string& path, std::string* output)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // argv needs writable char pointers, so the words live in strings that outlast the spawn.
        // The path is one argument, whatever characters it holds.
        std::string tool = "aapt", dump = "dump", badging = "badging", file = path;
        char* argv[] = { tool.data(), dump.data(), badging.data(), file.data(), nullptr };
        pid_t pid = 0;
        // Looks for aapt in PATH and returns an error number, not -1 with errno.
        const int rc = posix_spawnp(&pid, "aapt", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must close its write end before reading, or read() would never see the end of
        // the output.
        close(pipeFds[1]);
        if (rc != 0) {
            close(pipeFds[0]);
            return false;
        }
        std::array<char, 8192> buffer {};
        ssize_t n = 0;
        while ((n = read(pipeFds[0], buffer.data(), buffer.size())) > 0) {
            // Past 1 MiB the output is still read but dropped: if reading stopped, aapt could
            // block on a full pipe. The size is tested before appending, so the text may exceed
            // the limit by less than one buffer.
            if (output->size() < (1u << 20)) {
                output->append(buffer.data(), static_cast<size_t>(n));
            }
        }
        close(pipeFds[0]);
        int status = 0;
        // Collects the child, which would otherwise stay a zombie.
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The pattern needs a capture group. No match and an empty capture both give an empty string.
    std::string match(const std::string& text, const std::regex& pattern)
    {
        std::smatch m;
        return std::regex_search(text, m, pattern) ? m[1].str() : std::string();
    }

    Inspection inspectApk(const std::string& path, PackageInfo* info)
    {
        std::string output;
        if (!runAapt(path, &output)) {
            return Inspection::Unknown;
        }
        // From "package: name='a.b' versionCode='7' versionName='1.2'" these take a.b, 1.2 and 7.
        info->packageName = match(output, std::regex(R"(package: name='([^']*)')"));
        info->version = match(output, std::regex(R"(versionName='([^']*)')"));
        info->build = match(output, std::regex(R"(versionCode='([^']*)')"));
        // The dot does not match a line break, so the icon must stand on the application line.
        const std::string icon = match(output, std::regex(R"(application: .*icon='([^']*)')"));
        // Only a PNG is taken, as PackageInfo::icon holds PNG bytes; an icon given as XML is
        // passed over.
        if (!icon.empty() && icon.size() > 4 && icon.compare(icon.size() - 4, 4, ".png") == 0) {
            ZipArchive zip;
            if (zip.open(QString::fromStdString(path))) {
                readEntry(zip, ZipArchive::normalizedPath(QString::fromStdString(icon)), kMaxIcon, &info->icon);
            }
        }
        return info->packageName.empty() ? Inspection::Unknown : Inspection::Read;
    }
} // namespace

// The caller's flag alone chooses the reader, not the file's content. info must not be null.
Inspection inspectPackage(const std::string& path, bool android, PackageInfo* info)
{
    *info = {};
    return android ? inspectApk(path, info) : inspectIpa(path, info);
}

} // namespace devservice
