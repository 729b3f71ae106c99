// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QCommandLineParser;
class QTextStream;

/**
 * @brief How a command of zeph-uploader ends, as its exit status: one list for every command.
 */
enum class ExitStatus : int {
    Success = 0,
    Failed = 1, ///< anything not listed below: an unusable work folder, an unreadable history
    BadArguments = 2, ///< also a package that cannot be read, a publish setting that cannot be sent
    Refused = 3, ///< the service said no (its message is quoted)
    TransportFailure = 4, ///< no answer from the service after the retries (a proxy failure included)
    NotSignedIn = 5,
    MayBePublished = 6, ///< the package went out whole and no answer came
    Interrupted = 130, ///< stopped by SIGINT (Ctrl-C); SIGTERM gives 128 + 15, as shells count
};

/** The number the process exits with. */
constexpr int exitCode(ExitStatus status)
{
    return static_cast<int>(status);
}

/**
 * @brief One command of the program's command line: its name, a summary, its options with
 * their descriptions, its arguments, and what it does.
 *
 * The usage line, the `--help` text and the errors about arguments are all made from the
 * options, so that what the help says is what the parser takes (and what the completion
 * reads from the help). Every command takes `--help`; an option with a value may be given
 * once, unless it is added as repeatable. A subclass fills the options in its constructor and implements run().
 */
class Command
{
public:
    /** A positional argument, as the help names it. */
    struct Argument
    {
        QString name; ///< "PATH"
        QString description;
        bool optional = false;
    };

    Command(QString name, QString summary);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const QString& name() const { return m_name; }
    /** What the command does, in a few words for the program's list of commands. */
    const QString& summary() const { return m_summary; }
    /** The command's options, `--help` last. */
    const QList<QCommandLineOption>& options() const { return m_options; }
    const QList<Argument>& arguments() const { return m_arguments; }
    /** Whether the command signs with the stored login, which the dispatcher reads for it first. */
    bool signsWithStoredLogin() const { return m_signsWithStoredLogin; }

    /** The arguments after the name, as the usage line shows them: "[--icon-out FILE] PATH". */
    QString synopsis() const;
    /** The whole `--help` text: usage, summary, arguments, options, notes. */
    QString helpText() const;

    /**
     * Parses @p arguments (those after the command's name) and runs the command: prints the
     * help for `--help`; for arguments it cannot take, one line on @p err with a pointer to
     * `--help`.
     */
    ExitStatus execute(const QStringList& arguments, QTextStream& out, QTextStream& err);

    /** "zeph-uploader: NAME: PROBLEM; see zeph-uploader NAME --help", one line. */
    QString usageError(const QString& problem) const;

protected:
    void addOption(const QCommandLineOption& option);
    /** An option with a value that may be given several times (each value is kept). */
    void addRepeatableOption(const QCommandLineOption& option);
    void addArgument(const Argument& argument);
    /** Paragraphs of the help after the options (exit statuses, lists of values). */
    void setNotes(const QString& notes) { m_notes = notes; }
    void setSignsWithStoredLogin() { m_signsWithStoredLogin = true; }

    /** Runs the command with its parsed arguments; the positional count is already checked. */
    virtual ExitStatus run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err) = 0;

    /** Writes "zeph-uploader: NAME: @p problem" on @p err and returns @p status. */
    ExitStatus fail(QTextStream& err, ExitStatus status, const QString& problem) const;
    /** Says on @p err that @p signal (SIGINT, SIGTERM) stopped the command; returns 128 + @p signal. */
    ExitStatus stopped(QTextStream& err, int signal) const;

private:
    QString m_name;
    QString m_summary;
    QString m_notes;
    bool m_signsWithStoredLogin = false;
    QList<QCommandLineOption> m_options;
    QStringList m_repeatable; ///< long names of the options that may be given several times
    QList<Argument> m_arguments;
};

namespace CommandParsing {

/** A parser as every command reads its arguments: long options, single-dash words as long options. */
void prepare(QCommandLineParser& parser, const QList<QCommandLineOption>& options);

/** Parses @p arguments (without the program's name); "" or what is wrong with them, in the command's words. */
QString parse(QCommandLineParser& parser, const QStringList& arguments);

/** The value of @p name, or nullopt when it is not given. */
std::optional<QString> value(const QCommandLineParser& parser, const QString& name);

/** "--name" for a long name, "-n" for a one-letter one. */
QString dashed(const QString& name);

} // namespace CommandParsing
