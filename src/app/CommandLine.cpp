// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "BuildInfo.h"
#include "account/SRLoginModel.h"
#include "devicelog/DevicesCommand.h"
#include "devicelog/InstallCommand.h"
#include "devicelog/LogCommand.h"
#include "history/HistoryCommand.h"
#include "packages/InspectCommand.h"
#include "platform/Command.h"
#include "upload/UploadCommand.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QTextStream>
#include <functional>
#include <memory>

namespace {

/**
 * The commands, in the order the help lists them. A new command is a class of its own layer
 * deriving from Command, and one line here.
 */
const QList<std::function<std::unique_ptr<Command>()>>& commandMakers()
{
    // The list holds makers rather than commands, so each lookup and each help listing works on
    // fresh objects and no state carries over from one use to the next.
    static const QList<std::function<std::unique_ptr<Command>()>> makers {
        [] { return std::make_unique<InspectCommand>(); },
        [] { return std::make_unique<UploadCommand>(); },
        [] { return std::make_unique<HistoryCommand>(); },
        [] { return std::make_unique<DevicesCommand>(); },
        [] { return std::make_unique<LogCommand>(); },
        [] { return std::make_unique<InstallCommand>(); },
    };
    return makers;
}

// Builds the commands one after another just to ask their names; those that do not match are
// destroyed as the loop goes on. The match is exact and case-sensitive, and an unknown name gives
// null. Since usage() and isCommand() construct commands too without running them, a command's
// constructor must have no side effects.
std::unique_ptr<Command> findCommand(const QString& name)
{
    for (const auto& make : commandMakers()) {
        std::unique_ptr<Command> command = make();
        if (command->name() == name) {
            return command;
        }
    }
    return nullptr;
}

// Compares the whole argument, so "--version=1" does not count. "--verbose" is left out on purpose
// of the list: it belongs to the window and is read by windowRequest().
bool isProgramOption(const QString& argument)
{
    static const QStringList names { QStringLiteral("-v"), QStringLiteral("--version"), QStringLiteral("-h"),
        QStringLiteral("--help") };
    return names.contains(argument);
}

// One buffered stream shared by the whole run; text may stay in the buffer until flush(), which is
// why the helpers here flush after each message.
QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

/**
 * Reads the stored login for a command that signs with it: from the keyring when it is kept
 * there, waiting for it no longer than the limit. What the keyring did is said on stderr.
 */
void readStoredLogin()
{
    // Set before the restore below, so that a problem met while reading is already reported. The
    // lambda captures nothing, so it stays valid when it is called after this function has
    // returned.
    SRLoginModel::setKeyringNotice([](SRLoginModel::KeyringProblem problem, const QString& detail) {
        if (problem == SRLoginModel::KeyringProblem::Unreadable) {
            err() << "zeph-uploader: the stored login could not be read from the system keyring (" << detail
                  << "); sign in again\n";
        } else {
            err() << "zeph-uploader: the system keyring refused the login (" << detail
                  << "); it stays encrypted in the settings file\n";
        }
        err().flush();
    });
    const int limit = SRLoginModel::keyringWaitMs();
    // A timeout does not end the run: the command still executes, signed out, and decides for
    // itself what that means. The limit is in milliseconds and the message divides it as an
    // integer, so 2500 would be printed as 2 s.
    if (!SRLoginModel::restoreStoredLoginAndWait(limit)) {
        err() << "zeph-uploader: the system keyring did not answer within " << limit / 1000
              << " s; going on signed out\n";
        err().flush();
    }
}

// Returns the exit status as well as printing, so that run() can report and leave in one
// statement.
int usageError(const QString& problem)
{
    err() << "zeph-uploader: " << problem << "; see zeph-uploader --help\n";
    err().flush();
    return exitCode(ExitStatus::BadArguments);
}

} // namespace

bool CommandLine::isPackagePath(const QString& path)
{
    // Only the text after the last dot counts, in any letter case: "App.v2.IPA" gives "ipa". The
    // disk is not consulted, so callers check separately that the file exists.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("ipa") || suffix == QLatin1String("apk") || suffix == QLatin1String("xcarchive");
}

QString CommandLine::usage()
{
    QString text;
    QTextStream out(&text);
    out << "Usage: zeph-uploader [--verbose] [FILE...]\n"
        << "Usage: zeph-uploader COMMAND [OPTIONS]\n"
        << "Without a command the program opens its window, with FILE (an .ipa, .apk or .xcarchive)\n"
        << "an upload window for each file, in the program already running if there is one.\n\n"
        << "Commands:\n";
    // Pads the name to 24 characters after a two-space indent, so descriptions start in the same
    // column; a longer name is not cut but pushes its description to the right.
    const auto line
        = [&out](const QString& name, const QString& what) { out << "  " << name.leftJustified(24) << what << '\n'; };
    line(QStringLiteral("--version, -v"), QStringLiteral("print the program's version"));
    line(QStringLiteral("--help, -h"), QStringLiteral("print this help"));
    line(QStringLiteral("--verbose"), QStringLiteral("with the window: also print its info lines on stderr"));
    for (const auto& make : commandMakers()) {
        const std::unique_ptr<Command> command = make();
        const QString synopsis = command->synopsis();
        line(command->name(), (synopsis.isEmpty() ? QString() : synopsis + QStringLiteral(": ")) + command->summary());
    }
    out << "\nEvery command takes --help: zeph-uploader COMMAND --help.\n";
    out.flush();
    return text;
}

bool CommandLine::isCommand(const QStringList& arguments)
{
    // Element 0 is the program itself, so fewer than two elements means a plain start, which opens
    // the window.
    if (arguments.size() < 2) {
        return false;
    }
    const QString& first = arguments.at(1);
    if (isProgramOption(first)) {
        return true;
    }
    // Anything else that starts with a dash is the window's or Qt's (-platform, -style, ...).
    if (first.startsWith(QLatin1Char('-'))) {
        return false;
    }
    // A command name wins over a file of the same name in the working directory. Past this point,
    // "missing.ipa" and an existing "notes.txt" both go to the window, whose windowRequest()
    // reports what is wrong with them, while a mistyped command that names no file counts as a
    // command, so that run() can answer "unknown command".
    if (findCommand(first)) {
        return true;
    }
    // A package to open; an unknown word is an unknown command.
    return !isPackagePath(first) && !QFileInfo::exists(first);
}

int CommandLine::run(const QStringList& arguments)
{
    const QStringList rest = arguments.mid(1);
    if (rest.isEmpty()) {
        return usageError(QStringLiteral("no command"));
    }
    const QString& first = rest.constFirst();
    if (isProgramOption(first)) {
        // The program's options must stand alone: "--help upload" is refused with the
        // bad-arguments status instead of ignoring the second word.
        if (rest.size() > 1) {
            return usageError(QStringLiteral("%1 takes no arguments").arg(first));
        }
        QTextStream out(stdout);
        if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
            out << "zeph-uploader " << ZEPH_VERSION << '\n';
        } else {
            out << usage();
        }
        return exitCode(ExitStatus::Success);
    }
    const std::unique_ptr<Command> command = findCommand(first);
    if (!command) {
        return usageError(QStringLiteral("unknown command \"%1\"").arg(first));
    }
    // Only commands that sign with the login pay for the keyring wait; the others start without
    // it.
    if (command->signsWithStoredLogin()) {
        readStoredLogin();
    }
    QTextStream out(stdout);
    // The command gets the arguments after its own name, its results on stdout and its messages on
    // stderr. The status is held until the keyring wait below is over, and that wait does not
    // change it.
    const ExitStatus status = command->execute(rest.mid(1), out, err());
    // A login the command stored is moved into the keyring before the program ends.
    SRLoginModel::waitForKeyring(SRLoginModel::keyringWaitMs());
    return exitCode(status);
}

CommandLine::WindowRequest CommandLine::windowRequest(const QStringList& arguments)
{
    WindowRequest request;
    QCommandLineParser parser;
    CommandParsing::prepare(parser, { QCommandLineOption(QStringLiteral("verbose")) });
    // Parsing stops the request at the first problem, before any path is looked at; an empty
    // string means the arguments were understood.
    request.problem = CommandParsing::parse(parser, arguments.mid(1));
    if (!request.problem.isEmpty()) {
        request.problem = QStringLiteral("zeph-uploader: %1; see zeph-uploader --help").arg(request.problem);
        return request;
    }
    request.verbose = parser.isSet(QStringLiteral("verbose"));
    for (const QString& path : parser.positionalArguments()) {
        const QFileInfo file(path);
        if (!file.exists()) {
            request.problem = QStringLiteral("zeph-uploader: %1: no such file").arg(path);
        } else if (!isPackagePath(file.filePath())) {
            request.problem = QStringLiteral("zeph-uploader: %1 is not an .ipa, .apk or .xcarchive").arg(path);
        } else {
            // Made absolute because the file may be opened by a program already running, whose
            // working directory can differ from this one.
            request.files << file.absoluteFilePath();
            continue;
        }
        // Reached only when a path was refused, since a good one continues the loop. The request
        // is all or nothing: for "a.ipa missing.ipa b.ipa" the problem names missing.ipa, a.ipa is
        // dropped again and b.ipa is never checked.
        request.files.clear();
        break;
    }
    return request;
}
