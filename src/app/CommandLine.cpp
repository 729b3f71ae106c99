// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "BuildInfo.h"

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

const QList<Command>& commands()
{
    static const QList<Command> list = {
        {"--version", "print the program's version", printVersion},
        {"--help", "print this help", printHelp},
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
