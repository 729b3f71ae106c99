// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "BuildInfo.h"
#include "packages/PackageInspector.h"
#include "platform/Localization.h"
#include "service/Configuration.h"
#include "upload/HeadlessUpload.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>

namespace {
struct Command
{
    const char* name;
    const char* synopsis;
    std::function<int(const QStringList& arguments)> run;
};

int printVersion(const QStringList&)
{
    QTextStream(stdout) << "zeph-uploader " << ZEPH_VERSION << '\n';
    return 0;
}

int printHelp(const QStringList&)
{
    QTextStream(stdout) << CommandLine::usage();
    return 0;
}

int inspectPackage(const QStringList& arguments)
{
    if (arguments.size() != 1) {
        QTextStream(stderr) << "zeph-uploader: inspect takes one PATH (an .ipa, an .apk or an Xcode archive)\n";
        return 2;
    }
    // Progress lines ("File exist.", skipped entries) would crowd the one line of a failure.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    Localization::install({ QStringLiteral("zh-hans") });
    const QString workFolder = Configuration::instance().ensureWorkFolder();
    if (workFolder.isEmpty()) {
        QTextStream(stderr) << "zeph-uploader: inspect: the work folder " << Configuration::instance().workFolder
                            << " cannot be used\n";
        return 1;
    }
    // A folder of its own inside the work folder, so that a running window's extraction is left alone.
    QTemporaryDir extraction(QDir(workFolder).filePath(QStringLiteral("inspect-XXXXXX")));
    if (!extraction.isValid()) {
        QTextStream(stderr) << "zeph-uploader: inspect: " << extraction.errorString() << '\n';
        return 1;
    }
    const PackageInspection result = PackageInspector::inspect(arguments.first(), extraction.path());
    if (!result.ok()) {
        QTextStream(stderr) << "zeph-uploader: inspect: " << result.error << '\n';
        return 1;
    }
    QTextStream(stdout) << QJsonDocument(QJsonObject::fromVariantMap(result.appInfo)).toJson(QJsonDocument::Compact)
                        << '\n';
    return 0;
}

const QList<Command>& commands()
{
    static const QList<Command> list = {
        { "--version", "print the program's version", printVersion },
        { "--help", "print this help", printHelp },
        { "inspect", "PATH: print the record of an .ipa, .apk or Xcode archive as JSON", inspectPackage },
        { "upload", "PATH [OPTIONS]: upload an .ipa or .apk without a window (upload --help)",
            HeadlessUpload::runCommand },
    };
    return list;
}

const Command* find(const QString& name)
{
    for (const Command& command : commands()) {
        if (name == QLatin1String(command.name)) {
            return &command;
        }
    }
    if (name == "-v") {
        return find("--version");
    }
    if (name == "-h") {
        return find("--help");
    }
    return nullptr;
}
} // namespace

QString CommandLine::usage()
{
    QString text;
    QTextStream out(&text);
    out << "Usage: zeph-uploader [COMMAND]\n"
        << "Without a command the program opens its window.\n\nCommands:\n";
    for (const Command& command : commands()) {
        out << "  " << QString::fromLatin1(command.name).leftJustified(24) << command.synopsis << '\n';
    }
    return text;
}

bool CommandLine::isCommand(const QStringList& arguments)
{
    if (arguments.size() < 2) {
        return false;
    }
    const QString& first = arguments.at(1);
    // Anything else that starts with a dash is left to Qt (-platform, -style, ...).
    return find(first) != nullptr || !first.startsWith('-');
}

int CommandLine::run(const QStringList& arguments)
{
    const QString name = arguments.value(1);
    const Command* command = find(name);
    if (!command) {
        QTextStream(stderr) << "zeph-uploader: unknown command \"" << name << "\"; see zeph-uploader --help\n";
        return 2;
    }
    return command->run(arguments.mid(2));
}
