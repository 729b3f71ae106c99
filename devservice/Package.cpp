// SPDX-License-Identifier: GPL-3.0-or-later
#include "Package.h"

#include "platform/PropertyList.h"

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
#include <unzip.h>
#include <vector>

extern char** environ;

namespace devservice {
namespace {
    constexpr size_t kMaxPlist = 4u << 20;
    constexpr size_t kMaxIcon = 4u << 20;

    struct Zip
    {
        explicit Zip(const std::string& path)
            : file(unzOpen64(path.c_str()))
        {
        }
        ~Zip()
        {
            if (file) {
                unzClose(file);
            }
        }
        unzFile file;
    };

    std::vector<std::string> entryNames(unzFile zip)
    {
        std::vector<std::string> names;
        for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK && names.size() < 100000; rc = unzGoToNextFile(zip)) {
            char name[1024];
            unz_file_info64 info {};
            if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK) {
                names.emplace_back(name);
            }
        }
        return names;
    }

    bool readEntry(unzFile zip, const std::string& name, size_t limit, std::string* out)
    {
        if (unzLocateFile(zip, name.c_str(), 1) != UNZ_OK) {
            return false;
        }
        unz_file_info64 info {};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK
            || info.uncompressed_size > limit || unzOpenCurrentFile(zip) != UNZ_OK) {
            return false;
        }
        out->clear();
        std::array<char, 65536> buffer {};
        int n = 0;
        while ((n = unzReadCurrentFile(zip, buffer.data(), buffer.size())) > 0) {
            out->append(buffer.data(), static_cast<size_t>(n));
            if (out->size() > limit) {
                break;
            }
        }
        const bool ok = n == 0 && unzCloseCurrentFile(zip) == UNZ_OK && out->size() <= limit;
        return ok;
    }

    std::string stringOf(const QVariant& value)
    {
        return value.typeId() == QMetaType::QString ? value.toString().toStdString() : std::string();
    }

    /** The last icon file name that the Info.plist names. */
    std::string iconName(const QVariantMap& info)
    {
        QVariant files = info.value(QStringLiteral("CFBundleIcons"))
                             .toMap()
                             .value(QStringLiteral("CFBundlePrimaryIcon"))
                             .toMap()
                             .value(QStringLiteral("CFBundleIconFiles"));
        if (!files.isValid()) {
            files = info.value(QStringLiteral("CFBundleIconFiles"));
        }
        if (files.typeId() != QMetaType::QVariantList) {
            return {};
        }
        const QVariantList list = files.toList();
        return list.isEmpty() ? std::string() : stringOf(list.last());
    }

    Inspection inspectIpa(const std::string& path, PackageInfo* info)
    {
        Zip zip(path);
        if (!zip.file) {
            return Inspection::Unknown;
        }
        const std::vector<std::string> names = entryNames(zip.file);
        static const std::regex infoPlist(R"(^Payload/[^/]+\.app/Info\.plist$)");
        std::string plistEntry;
        for (const std::string& name : names) {
            if (std::regex_match(name, infoPlist)) {
                plistEntry = name;
                break;
            }
        }
        std::string bytes;
        if (plistEntry.empty() || !readEntry(zip.file, plistEntry, kMaxPlist, &bytes)) {
            return Inspection::Unknown;
        }
        const QVariant root = PropertyList::read(QByteArray::fromStdString(bytes));
        if (root.typeId() != QMetaType::QVariantMap) {
            return Inspection::Refused;
        }
        const QVariantMap plist = root.toMap();
        info->packageName = stringOf(plist.value(QStringLiteral("CFBundleIdentifier")));
        info->version = stringOf(plist.value(QStringLiteral("CFBundleShortVersionString")));
        info->build = stringOf(plist.value(QStringLiteral("CFBundleVersion")));
        const std::string icon = iconName(plist);
        if (!icon.empty()) {
            const std::string folder = plistEntry.substr(0, plistEntry.size() - std::strlen("Info.plist"));
            for (const std::string& name : names) {
                if (name.rfind(folder + icon, 0) == 0 && name.size() > 4
                    && name.compare(name.size() - 4, 4, ".png") == 0
                    && name.find('/', folder.size()) == std::string::npos) {
                    readEntry(zip.file, name, kMaxIcon, &info->icon);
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
        std::string tool = "aapt", dump = "dump", badging = "badging", file = path;
        char* argv[] = { tool.data(), dump.data(), badging.data(), file.data(), nullptr };
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, "aapt", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (rc != 0) {
            close(pipeFds[0]);
            return false;
        }
        std::array<char, 8192> buffer {};
        ssize_t n = 0;
        while ((n = read(pipeFds[0], buffer.data(), buffer.size())) > 0) {
            if (output->size() < (1u << 20)) {
                output->append(buffer.data(), static_cast<size_t>(n));
            }
        }
        close(pipeFds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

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
        info->packageName = match(output, std::regex(R"(package: name='([^']*)')"));
        info->version = match(output, std::regex(R"(versionName='([^']*)')"));
        info->build = match(output, std::regex(R"(versionCode='([^']*)')"));
        const std::string icon = match(output, std::regex(R"(application: .*icon='([^']*)')"));
        if (!icon.empty() && icon.size() > 4 && icon.compare(icon.size() - 4, 4, ".png") == 0) {
            Zip zip(path);
            if (zip.file) {
                readEntry(zip.file, icon, kMaxIcon, &info->icon);
            }
        }
        return info->packageName.empty() ? Inspection::Unknown : Inspection::Read;
    }
} // namespace

Inspection inspectPackage(const std::string& path, bool android, PackageInfo* info)
{
    *info = {};
    return android ? inspectApk(path, info) : inspectIpa(path, info);
}

} // namespace devservice
