// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Command.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <algorithm>
#include <csignal>

namespace {
// Turns a command's declared options and arguments into its usage line, help text, argument checks
// and error lines. A subclass fills the two lists through addOption(), addRepeatableOption() and
// addArgument(); execute() then parses, answers --help, checks repeats and counts, and reaches
// run() only when no problem was found. The constructor puts --help in the option list and
// addOption() keeps it last, which synopsis() relies on when it leaves the last entry out. The
// CommandParsing functions hold the parser's set-up and the wording of its errors.
constexpr int kMaxColumn = 28;
constexpr int kUsageOptionList = 4; ///< more options than this show as [OPTIONS] in the usage line

/** The option as the help heads it: its names, the long one first, and its value: "--limit N". */
QString optionHeading(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& name : option.names()) {
        names << CommandParsing::dashed(name);
    }
    // The long name first: the completion and the manual page know the options by it.
    std::stable_sort(
        names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString heading = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty()) {
        // The value's name goes right behind the long name, not at the end: "--limit, -l" becomes
        // "--limit N, -l".
        heading.insert(names.constFirst().size(), QLatin1Char(' ') + option.valueName());
    }
    return heading;
}

QString longName(const QCommandLineOption& option)
{
    QString longest;
    for (const QString& name : option.names()) {
        // Only a strictly longer name replaces the one found, so of two equally long names the
        // first wins.
        if (name.size() > longest.size()) {
            longest = name;
        }
    }
    return longest;
}
} // namespace

Command::Command(QString name, QString summary)
    : m_name(std::move(name))
    , m_summary(std::move(summary))
{
    m_options.append(
        QCommandLineOption({ QStringLiteral("help"), QStringLiteral("h") }, QStringLiteral("print this help")));
}

Command::~Command() = default;

// Options keep the order in which they were added. The list is never empty here, since the
// constructor has already put --help in it.
void Command::addOption(const QCommandLineOption& option)
{
    // --help stays last, where the help lists it.
    m_options.insert(m_options.size() - 1, option);
}

void Command::addRepeatableOption(const QCommandLineOption& option)
{
    addOption(option);
    // Kept under the longName() result because execute() looks it up by that same name; under
    // another spelling a second value would be an error.
    m_repeatable.append(longName(option));
}

void Command::addArgument(const Argument& argument)
{
    m_arguments.append(argument);
}

QString Command::synopsis() const
{
    QStringList parts;
    // Counts the options without --help. Four are each written out in brackets; a fifth turns them
    // all into [OPTIONS].
    const qsizetype own = m_options.size() - 1;
    if (own > kUsageOptionList) {
        parts << QStringLiteral("[OPTIONS]");
    } else {
        for (qsizetype i = 0; i < own; ++i) {
            const QCommandLineOption& option = m_options.at(i);
            QString part = CommandParsing::dashed(longName(option));
            if (!option.valueName().isEmpty()) {
                part += QLatin1Char(' ') + option.valueName();
            }
            parts << QLatin1Char('[') + part + QLatin1Char(']');
        }
    }
    for (const Argument& argument : m_arguments) {
        parts << (argument.optional ? QLatin1Char('[') + argument.name + QLatin1Char(']') : argument.name);
    }
    if (own > kUsageOptionList && !m_arguments.isEmpty()) {
        parts.move(0, parts.size() - 1); // "PATH [OPTIONS]"
    }
    return parts.join(QLatin1Char(' '));
}

QString Command::helpText() const
{
    QString text;
    QTextStream out(&text);
    out << "Usage: zeph-uploader " << m_name;
    const QString arguments = synopsis();
    if (!arguments.isEmpty()) {
        out << ' ' << arguments;
    }
    out << '\n';
    QString summary = m_summary;
    if (!summary.isEmpty()) {
        summary[0] = summary[0].toUpper();
    }
    out << summary << ".\n";
    int width = 0;
    for (const Argument& argument : m_arguments) {
        width = std::max(width, int(argument.name.size()));
    }
    for (const QCommandLineOption& option : m_options) {
        width = std::max(width, int(optionHeading(option).size()));
    }
    // Two blanks follow the longest entry, up to the limit: a longest entry of 20 characters gives
    // 22, one of 40 gives 28.
    width = std::min(width + 2, kMaxColumn);
    const auto line = [&out, width](const QString& left, const QString& description) {
        out << "  " << left;
        // At least one blank must follow the entry. At width 28 an entry of 27 characters still
        // fits; one of 28 puts its description on the next line, indented by 30 to allow for the
        // two leading blanks.
        if (left.size() + 1 > width) {
            out << '\n' << QString(width + 2, QLatin1Char(' '));
        } else {
            out << QString(width - left.size(), QLatin1Char(' '));
        }
        out << description << '\n';
    };
    if (!m_arguments.isEmpty()) {
        out << "\nArguments:\n";
        for (const Argument& argument : m_arguments) {
            line(argument.name, argument.description);
        }
    }
    out << "\nOptions:\n";
    for (const QCommandLineOption& option : m_options) {
        line(optionHeading(option), option.description());
    }
    if (!m_notes.isEmpty()) {
        out << '\n' << m_notes;
        if (!m_notes.endsWith(QLatin1Char('\n'))) {
            out << '\n';
        }
    }
    out.flush();
    return text;
}

QString Command::usageError(const QString& problem) const
{
    // arg() with two values fills all places in one pass, so a "%1" typed by the user and quoted
    // in the problem is left as it is.
    return QStringLiteral("zeph-uploader: %1: %2; see zeph-uploader %1 --help").arg(m_name, problem);
}

ExitStatus Command::fail(QTextStream& err, ExitStatus status, const QString& problem) const
{
    err << "zeph-uploader: " << m_name << ": " << problem << '\n';
    err.flush();
    return status;
}

ExitStatus Command::stopped(QTextStream& err, int signal) const
{
    // SIGINT (2) gives 130, which is ExitStatus::Interrupted. SIGTERM (15) gives 143, which has no
    // enumerator but is a valid value because the enum's underlying type is int.
    return fail(err, static_cast<ExitStatus>(128 + signal),
        QStringLiteral("stopped by %1").arg(signal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
}

ExitStatus Command::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    CommandParsing::prepare(parser, m_options);
    QString problem = CommandParsing::parse(parser, arguments);
    // Tested before the problem is looked at, so --help prints the help even beside an unknown
    // option or without a required argument.
    if (parser.isSet(QStringLiteral("help"))) {
        out << helpText();
        out.flush();
        return ExitStatus::Success;
    }
    if (problem.isEmpty()) {
        for (const QCommandLineOption& option : m_options) {
            const QString name = longName(option);
            // Only options that take a value are checked; a plain switch may be repeated, as that
            // does not change its meaning.
            if (!option.valueName().isEmpty() && parser.values(name).size() > 1 && !m_repeatable.contains(name)) {
                problem = QStringLiteral("%1 is given twice").arg(CommandParsing::dashed(name));
                break;
            }
        }
    }
    if (problem.isEmpty()) {
        const qsizetype given = parser.positionalArguments().size();
        const qsizetype required
            = std::count_if(m_arguments.cbegin(), m_arguments.cend(), [](const Argument& a) { return !a.optional; });
        if (given < required) {
            // Arguments are filled in order, so the first missing one stands at the index equal to
            // the number given. This holds as long as a command adds its required arguments before
            // its optional ones.
            const Argument& missing = m_arguments.at(given);
            problem = QStringLiteral("%1 needs a %2 (%3)").arg(m_name, missing.name, missing.description);
        } else if (given > m_arguments.size()) {
            problem
                = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().at(m_arguments.size()));
        }
    }
    if (!problem.isEmpty()) {
        err << usageError(problem) << '\n';
        err.flush();
        return ExitStatus::BadArguments;
    }
    const ExitStatus status = run(parser, out, err);
    out.flush();
    err.flush();
    return status;
}

void CommandParsing::prepare(QCommandLineParser& parser, const QList<QCommandLineOption>& options)
{
    // With this mode "-limit" is read as "--limit" and not as a row of one-letter switches.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options);
}

QString CommandParsing::parse(QCommandLineParser& parser, const QStringList& arguments)
{
    // The parser skips the first entry as the program's name; without one in front, the first real
    // argument would be lost. parse() returns on an error, where process() would end the program.
    if (parser.parse(QStringList { QStringLiteral("zeph-uploader") } + arguments)) {
        return {};
    }
    if (!parser.unknownOptionNames().isEmpty()) {
        return QStringLiteral("unknown option %1").arg(dashed(parser.unknownOptionNames().constFirst()));
    }
    QString text = parser.errorText();
    if (!text.isEmpty()) {
        // The text lands behind "zeph-uploader: NAME: " in usageError(), so it continues a line in
        // lower case.
        text[0] = text[0].toLower();
    }
    return text;
}

std::optional<QString> CommandParsing::value(const QCommandLineParser& parser, const QString& name)
{
    const QStringList values = parser.values(name);
    // An option given with an empty value yields an empty string, which is not the same as
    // nullopt. Of several values the first is returned.
    return values.isEmpty() ? std::nullopt : std::optional<QString>(values.constFirst());
}

QString CommandParsing::dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}
