// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "BuildInfo.h"
#include "devicelog/DevicesCommand.h"
#include "devicelog/InstallCommand.h"
#include "devicelog/LogCommand.h"
#include "history/HistoryCommand.h"
#include "packages/InspectionFolder.h"
#include "packages/PackageInspector.h"
#include "platform/Localization.h"
#include "service/Configuration.h"
#include "upload/HeadlessUpload.h"
#include "upload/PublishSettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTextStream>
#include <functional>
#include <optional>

namespace {
constexpr qsizetype kMaxTextFile = 1 << 20;

struct Command
{
    const char* name;
    const char* synopsis;
    std::function<int(const QStringList& arguments)> run;
};

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

/** A parser of one command's arguments, as every command reads them: long options, anywhere. */
void prepare(QCommandLineParser& parser, const QList<QCommandLineOption>& options)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options);
}

/** Parses @p arguments (those after the command's name); "" or what is wrong with them. */
QString parse(QCommandLineParser& parser, const QStringList& arguments)
{
    if (parser.parse(QStringList { QStringLiteral("zeph-uploader") } + arguments)) {
        return {};
    }
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().constFirst();
        return QStringLiteral("unknown option %1%2").arg(name.size() == 1 ? "-" : "--", name);
    }
    QString text = parser.errorText();
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    return text;
}

/** The one value of @p name; a problem when it is given more than once. */
std::optional<QString> single(const QCommandLineParser& parser, const QString& name, QString* problem)
{
    const QStringList values = parser.values(name);
    if (values.size() > 1 && problem->isEmpty()) {
        *problem = QStringLiteral("--%1 is given twice").arg(name);
    }
    return values.isEmpty() ? std::nullopt : std::optional<QString>(values.constFirst());
}

/** The text of a small file, without one trailing line break; nullopt when it cannot be read. */
std::optional<QString> readTextFile(const QString& path, bool firstLineOnly)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QString text = QString::fromUtf8(file.read(kMaxTextFile));
    if (firstLineOnly) {
        text = text.section(QLatin1Char('\n'), 0, 0);
        if (text.endsWith(QLatin1Char('\r'))) {
            text.chop(1);
        }
    } else if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    return text;
}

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
    QCommandLineParser parser;
    prepare(parser, { QCommandLineOption(QStringLiteral("icon-out"), {}, QStringLiteral("FILE")) });
    QString problem = parse(parser, arguments);
    const std::optional<QString> iconValue = single(parser, QStringLiteral("icon-out"), &problem);
    const QString iconOut = iconValue.value_or(QString());
    if (problem.isEmpty() && (parser.positionalArguments().size() != 1 || (iconValue && iconOut.isEmpty()))) {
        problem = QStringLiteral("inspect takes [--icon-out FILE] PATH (an .ipa, an .apk or an Xcode archive)");
    }
    if (!problem.isEmpty()) {
        err() << "zeph-uploader: " << problem << '\n';
        err().flush();
        return 2;
    }
    const QStringList rest = parser.positionalArguments();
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
    const QString& path = rest.first();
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

QString uploadUsage()
{
    return QStringLiteral("Usage: zeph-uploader upload PATH [--name NAME] [--shortcut LINK] [--install-type N]\n"
                          "         [--password P | --password-file F] [--description TEXT | --description-file F]\n"
                          "         [--email EMAIL [--login-password-file F]] [--retries N] [--json] [--qr]\n"
                          "         [--verbose]\n"
                          "Signs in with the window's stored login, or with --email and the password from\n"
                          "ZEPH_PASSWORD or --login-password-file.\n"
                          "Install types (--install-type; without it, the app's on the service, else 1):\n")
        + HeadlessUpload::installTypesText()
        + QStringLiteral("--verbose prints the diagnostic lines too (as QT_LOGGING_RULES can).\n"
                         "Exit status: 0 uploaded, 2 bad arguments or an unreadable package, 3 refused by the\n"
                         "service, 4 no answer (network or proxy), 5 not signed in, 6 the package was sent whole\n"
                         "but no answer came: it may be published (check the page given), 1 other failures.\n");
}

/** The upload command's options from @p parser; "" or what is wrong with them. */
QString uploadOptions(const QCommandLineParser& parser, HeadlessUpload::Options* options)
{
    HeadlessUpload::Options result;
    QString problem;
    const auto value = [&parser, &problem](const char* name) { return single(parser, QLatin1String(name), &problem); };
    result.json = parser.isSet(QStringLiteral("json"));
    result.qr = parser.isSet(QStringLiteral("qr"));
    result.verbose = parser.isSet(QStringLiteral("verbose"));
    result.name = value("name");
    result.shortcut = value("shortcut");
    result.installType = value("install-type");
    result.password = value("password");
    result.description = value("description");
    result.email = value("email");
    const std::optional<QString> passwordFile = value("password-file");
    const std::optional<QString> descriptionFile = value("description-file");
    const std::optional<QString> loginPasswordFile = value("login-password-file");
    const std::optional<QString> retries = value("retries");
    if (!problem.isEmpty()) {
        return problem;
    }
    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty()) {
        return QStringLiteral("upload needs a PATH (an .ipa or an .apk)");
    }
    if (paths.size() > 1) {
        return QStringLiteral("upload takes one PATH");
    }
    result.path = paths.constFirst();
    bool ok = false;
    if (result.installType && (!PublishSettings::isInstallType(result.installType->toInt(&ok)) || !ok)) {
        return QStringLiteral("--install-type takes one of the install types listed below");
    }
    if (retries) {
        const int count = retries->toInt(&ok);
        if (!ok || count < 0 || count > 20) {
            return QStringLiteral("--retries takes a number from 0 to 20");
        }
        result.retries = count;
    }
    if (passwordFile) {
        if (result.password) {
            return QStringLiteral("--password and --password-file exclude each other");
        }
        result.password = readTextFile(*passwordFile, true);
        if (!result.password) {
            return QStringLiteral("the password file %1 cannot be read").arg(*passwordFile);
        }
    }
    if (descriptionFile) {
        if (result.description) {
            return QStringLiteral("--description and --description-file exclude each other");
        }
        result.description = readTextFile(*descriptionFile, false);
        if (!result.description) {
            return QStringLiteral("the description file %1 cannot be read").arg(*descriptionFile);
        }
    }
    // Known before anything is sent: the service would refuse it only after the whole package.
    if (result.installType && result.installType->toInt() == PublishSettings::kPasswordInstallType
        && result.password.value_or(QString()).isEmpty()) {
        return QStringLiteral("install type 2 (%1) needs a password: --password or --password-file")
            .arg(L("InstallTypePassword"));
    }
    if (loginPasswordFile && !result.email) {
        return QStringLiteral("--login-password-file needs --email");
    }
    if (result.email) {
        if (loginPasswordFile) {
            const std::optional<QString> password = readTextFile(*loginPasswordFile, true);
            if (!password) {
                return QStringLiteral("the login password file %1 cannot be read").arg(*loginPasswordFile);
            }
            result.loginPassword = *password;
        } else {
            result.loginPassword = qEnvironmentVariable("ZEPH_PASSWORD");
        }
        if (result.loginPassword.isEmpty()) {
            return QStringLiteral("--email needs the password in ZEPH_PASSWORD or --login-password-file");
        }
    }
    *options = result;
    return {};
}

int uploadPackage(const QStringList& arguments)
{
    QCommandLineParser parser;
    QList<QCommandLineOption> options { QCommandLineOption(QStringLiteral("json")),
        QCommandLineOption(QStringLiteral("qr")), QCommandLineOption(QStringLiteral("verbose")),
        QCommandLineOption(QStringLiteral("help")) };
    for (const char* name : { "name", "shortcut", "install-type", "password", "password-file", "description",
             "description-file", "email", "login-password-file", "retries" }) {
        options.append({ QLatin1String(name), {}, QStringLiteral("VALUE") });
    }
    prepare(parser, options);
    QString problem = parse(parser, arguments);
    // Diagnostic lines would crowd the command's own; warnings still show. QT_LOGGING_RULES,
    // which the logging reads after these rules, and --verbose bring them back.
    if (!parser.isSet(QStringLiteral("verbose"))) {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    }
    Localization::install({ QStringLiteral("zh-hans") });
    if (problem.isEmpty() && parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << uploadUsage();
        return HeadlessUpload::Success;
    }
    HeadlessUpload::Options upload;
    if (problem.isEmpty()) {
        problem = uploadOptions(parser, &upload);
    }
    if (!problem.isEmpty()) {
        err() << "zeph-uploader: upload: " << problem << '\n' << uploadUsage();
        err().flush();
        return HeadlessUpload::BadArguments;
    }
    return HeadlessUpload::runCommand(upload);
}

const QList<Command>& commands()
{
    static const QList<Command> list = {
        { "--version", "print the program's version", printVersion },
        { "--help", "print this help", printHelp },
        { "inspect", "[--icon-out FILE] PATH: print the record of an .ipa, .apk or Xcode archive as JSON",
            inspectPackage },
        { "upload", "PATH [OPTIONS]: upload an .ipa or .apk without a window (upload --help)", uploadPackage },
        { "history", "[--json] [--limit N] [--app ID]: list this user's uploads (history --help)",
            HistoryCommand::runCommand },
        { "devices", "[--json]: list the connected Android and iOS devices", DevicesCommand::runCommand },
        { "log", "[--device ID] [--process NAME] [--level L] [--search T] [--json]: stream a device's log",
            LogCommand::runCommand },
        { "install", "FILE [--device ID]: install an .apk or .ipa on a connected device", InstallCommand::runCommand },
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
    return find(first) != nullptr || first == QLatin1String("-v") || first == QLatin1String("-h")
        || !first.startsWith('-');
}

int CommandLine::run(const QStringList& arguments)
{
    // The program's own options come first; everything from the command's name on is the command's.
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    prepare(parser,
        { QCommandLineOption(QStringList { QStringLiteral("v"), QStringLiteral("version") }),
            QCommandLineOption(QStringList { QStringLiteral("h"), QStringLiteral("help") }) });
    QString problem = parse(parser, arguments.mid(1));
    const QStringList rest = parser.positionalArguments();
    const Command* command = nullptr;
    if (problem.isEmpty()) {
        if (parser.isSet(QStringLiteral("version")) || parser.isSet(QStringLiteral("help"))) {
            command = find(
                parser.isSet(QStringLiteral("version")) ? QStringLiteral("--version") : QStringLiteral("--help"));
            if (!rest.isEmpty()) {
                problem = QStringLiteral("%1 takes no arguments").arg(QLatin1String(command->name));
            }
        } else if (!rest.isEmpty()) {
            command = find(rest.constFirst());
            if (!command || QLatin1String(command->name).startsWith(QLatin1Char('-'))) {
                problem = QStringLiteral("unknown command \"%1\"; see zeph-uploader --help").arg(rest.constFirst());
            }
        }
    }
    if (!problem.isEmpty() || !command) {
        err() << "zeph-uploader: " << (problem.isEmpty() ? QStringLiteral("no command") : problem) << '\n';
        err().flush();
        return 2;
    }
    return command->run(rest.mid(1));
}
