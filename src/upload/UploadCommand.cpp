// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/UploadCommand.h"

#include "packages/InspectionJob.h"
#include "platform/Localization.h"
#include "platform/StopSignals.h"
#include "service/Configuration.h"
#include "upload/PublishSettings.h"
#include "upload/UploadFlow.h"
#include "upload/UploadProgress.h"

#include <QCommandLineParser>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// Carries out the upload command: declares its options, checks them and hands them to
// HeadlessUpload. run() sets up logging and language, lets optionsFrom() turn the parsed line into
// options, checks the configuration and then blocks in HeadlessUpload::runCommand() until a status
// or a stop signal ends it. optionsFrom() reports the first problem as text, and an empty text
// means success. The static text functions hold no state and only format what they are given. The
// limit below is 1,048,576 bytes for a text file named on the command line.
constexpr qsizetype kMaxTextFile = 1 << 20;

/** The install types' names on the command line (the window shows its own). */
QString englishName(int installType)
{
    switch (installType) {
    case 1:
        return QStringLiteral("public");
    case PublishSettings::kPasswordInstallType:
        return QStringLiteral("password");
    case 3:
        return QStringLiteral("private");
    default:
        return QString::number(installType);
    }
}

/** The text of a small file, without one trailing line break; nullopt when it cannot be read. */
std::optional<QString> readTextFile(const QString& path, bool firstLineOnly)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Reads up to kMaxTextFile bytes and ignores the rest without an error. An empty file gives an
    // empty string, not nullopt, so callers that need content must test for it.
    QString text = QString::fromUtf8(file.read(kMaxTextFile));
    // Passwords use the first line alone: "secret\r\nnote" gives "secret", without the carriage
    // return that would make the password wrong. A description keeps its inner lines and loses
    // just one final line feed, so "a\n\n" gives "a\n".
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

QString timeLeft(qint64 count)
{
    if (count < 60) {
        return QStringLiteral("%1 s left").arg(count);
    }
    // Rounds up to whole minutes, so the estimate does not promise too little: 61 s gives (61 +
    // 59) / 60 = 2 min. 3540 s is still 59 min, while 3541 s gives 60 and is written as "1 h 0 min
    // left".
    const qint64 minutes = (count + 59) / 60;
    if (minutes < 60) {
        return QStringLiteral("%1 min left").arg(minutes);
    }
    return QStringLiteral("%1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}
} // namespace

UploadCommand::UploadCommand()
    : Command(QStringLiteral("upload"), QStringLiteral("upload an .ipa or .apk without a window"))
{
    setSignsWithStoredLogin();
    // For options that take a value: the value name is what makes the parser expect one. The flags
    // added directly below leave it out.
    const auto option = [this](const char* name, const char* value, const char* description) {
        addOption({ QLatin1String(name), QLatin1String(description), QLatin1String(value) });
    };
    option("name", "NAME", "the app's name on the service");
    option("shortcut", "LINK", "the short link of the app's page");
    option("install-type", "N", "who may install it: one of the install types below");
    option("password", "P", "the install password of install type 2");
    option("password-file", "F", "read the install password from the file F");
    option("description", "TEXT", "the description shown on the app's page");
    option("description-file", "F", "read the description from the file F");
    option("email", "EMAIL", "sign in with this account (its password from ZEPH_PASSWORD)");
    option("login-password-file", "F", "read the account's password from the file F (needs --email)");
    option("retries", "N", "how often a transport failure is retried, 0 to 20");
    addOption({ QStringLiteral("json"), QStringLiteral("print one JSON object instead of the page address") });
    addOption({ QStringLiteral("qr"), QStringLiteral("also print the page address as a QR code") });
    addOption(
        { QStringLiteral("verbose"), QStringLiteral("also print the diagnostic lines (as QT_LOGGING_RULES can)") });
    addArgument({ QStringLiteral("PATH"), QStringLiteral("an .ipa or an .apk") });
    setNotes(QStringLiteral("Signs in with the window's stored login, or with --email and the password from\n"
                            "ZEPH_PASSWORD or --login-password-file.\n"
                            "Install types (--install-type; without it, the app's on the service, else 1):\n")
        + installTypesText()
        + QStringLiteral("Exit status: 0 uploaded, 2 bad arguments or an unreadable package, 3 refused by the\n"
                         "service, 4 no answer (network or proxy), 5 not signed in, 6 the package was sent whole\n"
                         "but no answer came: it may be published (check the page given), 130 or 143 stopped by\n"
                         "SIGINT (Ctrl-C) or SIGTERM, 1 other failures.\n"));
}

QString UploadCommand::installTypesText()
{
    QString text;
    for (const PublishSettings::InstallType& type : PublishSettings::installTypes()) {
        // The three texts go into one arg() call, which fills their places in a single pass, so a
        // percent sign followed by a digit inside a summary is not taken for a placeholder.
        text += QStringLiteral("  %1  %2: %3%4\n")
                    .arg(type.number)
                    .arg(englishName(type.number), QString::fromLatin1(type.summary),
                        type.number == PublishSettings::kPasswordInstallType
                            ? QStringLiteral(" (needs --password or --password-file)")
                            : QString());
    }
    return text;
}

QString UploadCommand::progressText(const UploadProgress& progress)
{
    QStringList parts { progress.percentText(), progress.transferredText() };
    const double speed = progress.bytesPerSecond();
    // A negative speed means that none is known yet, and the part is left out rather than shown as
    // zero.
    if (speed >= 0.0) {
        parts << QStringLiteral("%1/s").arg(UploadProgress::byteCount(speed));
    }
    const qint64 left = progress.secondsLeft();
    // Once all bytes are sent, only the service's answer is awaited, and no estimate from the
    // transfer speed applies to that.
    if (left > 0 && progress.sent() < progress.total()) {
        parts << timeLeft(left);
    }
    return parts.join(QStringLiteral(" · "));
}

QString UploadCommand::outcomeText(const UploadOutcome& outcome)
{
    using Result = UploadOutcome::Result;
    // The transfer library's words help whoever reads a CI log.
    const QString detail = !outcome.detail.isEmpty()
        ? outcome.detail
        : (outcome.httpStatus > 0 ? QStringLiteral("HTTP %1").arg(outcome.httpStatus) : QString());
    // detail is the transfer library's text, else the HTTP status, else empty; the sentences below
    // drop their bracket or suffix when it is empty.
    switch (outcome.result) {
    case Result::Published:
        return {};
    case Result::Refused:
        return outcome.message.isEmpty()
            ? QStringLiteral("the service refused the upload")
            : QStringLiteral("the service refused the upload: \"%1\"").arg(outcome.message);
    case Result::TransportFailure:
        return detail.isEmpty() ? QStringLiteral("no answer from the service")
                                : QStringLiteral("no answer from the service (%1)").arg(detail);
    case Result::ProxyFailure:
        return detail.isEmpty() ? QStringLiteral("proxy failure") : QStringLiteral("proxy failure: %1").arg(detail);
    case Result::MayBePublished:
        return QStringLiteral("the whole package was sent but no answer came, so the service may have published it: "
                              "look at %1 before sending it again")
            .arg(outcome.pageUrl);
    // There is no default label, so compilers that check switches over enums can point out a
    // Result added later.
    case Result::Cancelled:
        break;
    }
    return QStringLiteral("the upload was stopped");
}

QString UploadCommand::optionsFrom(const QCommandLineParser& parser, HeadlessUpload::Options* options)
{
    // Filled locally and copied out at the very end, so the caller's options stay untouched when a
    // check fails.
    HeadlessUpload::Options result;
    const auto value = [&parser](const char* name) { return CommandParsing::value(parser, QLatin1String(name)); };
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
    // Without a positional argument this gives an empty path instead of reading past the end of
    // the list.
    result.path = parser.positionalArguments().value(0);
    bool ok = false;
    // toInt() has to run before ok is read, and the left operand of || does so. "abc" converts to
    // 0 with ok false, so it is refused whatever isInstallType() says about 0.
    if (result.installType && (!PublishSettings::isInstallType(result.installType->toInt(&ok)) || !ok)) {
        return QStringLiteral("--install-type takes one of the install types listed in --help");
    }
    if (retries) {
        // "0" and "20" pass; "-1", "21" and "x" do not. Without the option, the default in
        // HeadlessUpload::Options stays in force.
        const int count = retries->toInt(&ok);
        if (!ok || count < 0 || count > 20) {
            return QStringLiteral("--retries takes a number from 0 to 20");
        }
        result.retries = count;
    }
    if (passwordFile) {
        // Two sources are an error rather than a silent choice, and this is found before the file
        // is opened.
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
        // An empty --password and a password file with an empty first line end here too. Without
        // --install-type nothing can be checked at this point, since the type then depends on the
        // app's record on the service.
        return QStringLiteral("install type 2 (password) needs a password: --password or --password-file");
    }
    if (loginPasswordFile && !result.email) {
        return QStringLiteral("--login-password-file needs --email");
    }
    // The login password is looked up only along with --email, so ZEPH_PASSWORD on its own does
    // not replace the stored login.
    if (result.email) {
        // The file takes precedence: when it is given, the environment variable is not read, even
        // if the file turns out to be empty.
        if (loginPasswordFile) {
            const std::optional<QString> password = readTextFile(*loginPasswordFile, true);
            if (!password) {
                return QStringLiteral("the login password file %1 cannot be read").arg(*loginPasswordFile);
            }
            result.loginPassword = *password;
        } else {
            result.loginPassword = qEnvironmentVariable("ZEPH_PASSWORD");
        }
        // Covers an unset variable, an empty one and an empty first line of the file alike.
        if (result.loginPassword.isEmpty()) {
            return QStringLiteral("--email needs the password in ZEPH_PASSWORD or --login-password-file");
        }
    }
    *options = result;
    return {};
}

ExitStatus UploadCommand::run(const QCommandLineParser& parser, QTextStream&, QTextStream& err)
{
    // Diagnostic lines would crowd the command's own; warnings still show. QT_LOGGING_RULES,
    // which the logging reads after these rules, and --verbose bring them back.
    if (!parser.isSet(QStringLiteral("verbose"))) {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    }
    Localization::install({ QStringLiteral("zh-hans") });
    HeadlessUpload::Options options;
    const QString problem = optionsFrom(parser, &options);
    if (!problem.isEmpty()) {
        err << usageError(problem) << '\n';
        return ExitStatus::BadArguments;
    }
    if (Configuration::instance().sayProblems(err, name())) {
        return ExitStatus::BadArguments; // a setting that cannot work: nothing is tried
    }
    // Empties the stream's own buffer first, so that earlier text cannot appear after what the
    // upload writes to the terminal by other means.
    err.flush();
    // Has to exist throughout runCommand() and after it, because received() is read once the
    // upload has ended.
    const StopSignals stop;
    const int status = HeadlessUpload::runCommand(options);
    // A signal outweighs the returned status: after SIGINT the process reports 128 + 2 = 130,
    // after SIGTERM 128 + 15 = 143, whatever the flow made of the interruption.
    if (stop.received() != 0) {
        // The terminal showed "^C" after the bar: what follows starts a line of its own.
        if (isatty(fileno(stderr)) != 0) {
            err << '\n';
        }
        return stopped(err, stop.received());
    }
    return static_cast<ExitStatus>(status);
}
