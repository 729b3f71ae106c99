// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "BuildInfo.h"
#include "history/HistoryCommand.h"
#include "packages/InspectionFolder.h"
#include "packages/PackageInspector.h"
#include "platform/Localization.h"
#include "service/Configuration.h"
#include "upload/HeadlessUpload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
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

/** Copies the icon at @p from to @p to; false with the reason when it cannot. */
bool copyIcon(const QString& from, const QString& to, QString* error)
{
    QFile source(from);
    QSaveFile target(to);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the icon: %1").arg(source.errorString());
        return false;
    }
    if (!target.open(QIODevice::WriteOnly) || target.write(source.readAll()) < 0 || !target.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(to, target.errorString());
        return false;
    }
    return true;
}

int inspectPackage(const QStringList& arguments)
{
    QStringList rest = arguments;
    QString iconOut;
    if (rest.size() == 3 && rest.first() == QLatin1String("--icon-out")) {
        iconOut = rest.at(1);
        rest = rest.mid(2);
    }
    if (rest.size() != 1 || (iconOut.isEmpty() && arguments.size() != 1)) {
        QTextStream(stderr) << "zeph-uploader: inspect takes [--icon-out FILE] PATH (an .ipa, an .apk or an Xcode "
                               "archive)\n";
        return 2;
    }
    // Progress lines ("File exist.", skipped entries) would crowd the one line of a failure.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    Localization::install({ QStringLiteral("zh-hans") });
    const QString workFolder = Configuration::instance().ensureWorkFolder();
    if (workFolder.isEmpty()) {
        QTextStream(stderr) << "zeph-uploader: inspect: the work folder " << Configuration::instance().workFolder
                            << " cannot be used\n";
        return 1;
    }
    // A folder of its own inside the work folder, so that a running window's inspection is left alone.
    QString error;
    InspectionFolder folder = InspectionFolder::make(workFolder, &error);
    if (!folder.isValid()) {
        QTextStream(stderr) << "zeph-uploader: inspect: " << error << '\n';
        return 1;
    }
    const QString path = rest.first();
    const PackageInspection result = PackageInspector::inspect(path, folder.path());
    if (!result.ok()) {
        QTextStream(stderr) << "zeph-uploader: inspect: " << result.error << '\n';
        return 1;
    }
    QVariantMap record = result.appInfo;
    const bool archive = PackageInspector::kindOf(path) == PackageInspector::Kind::Archive;
    // A package's icon is written in the inspection's folder, which goes when the command ends.
    const QString icon = archive
        ? record.value(QStringLiteral("iconPath")).toString()
        : (result.iconEntry.isEmpty() ? QString() : record.value(QStringLiteral("iconPath")).toString());
    if (!archive) {
        record.remove(QStringLiteral("iconPath"));
        if (!result.iconEntry.isEmpty()) {
            record.insert(QStringLiteral("iconEntry"), result.iconEntry);
        }
    }
    if (!iconOut.isEmpty()) {
        if (icon.isEmpty() || !QFileInfo(icon).isFile()) {
            QTextStream(stderr) << "zeph-uploader: inspect: " << path << " holds no icon; nothing written to "
                                << iconOut << '\n';
            return 1;
        }
        if (!copyIcon(icon, iconOut, &error)) {
            QTextStream(stderr) << "zeph-uploader: inspect: " << error << '\n';
            return 1;
        }
        record.insert(QStringLiteral("iconPath"), QFileInfo(iconOut).absoluteFilePath());
    }
    QTextStream(stdout) << QJsonDocument(QJsonObject::fromVariantMap(record)).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}

const QList<Command>& commands()
{
    static const QList<Command> list = {
        { "--version", "print the program's version", printVersion },
        { "--help", "print this help", printHelp },
        { "inspect", "[--icon-out FILE] PATH: print the record of an .ipa, .apk or Xcode archive as JSON",
            inspectPackage },
        { "upload", "PATH [OPTIONS]: upload an .ipa or .apk without a window (upload --help)",
            HeadlessUpload::runCommand },
        { "history", "[--json] [--limit N] [--app ID]: list this user's uploads (history --help)",
            HistoryCommand::runCommand },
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
