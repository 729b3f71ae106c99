// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent/ArchiveExport.h"

#include "formats/IcuRegex.h"
#include "service/DataCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <memory>
#include <plist/plist.h>

// Runs an external tool to turn an Xcode archive into an .ipa, with both process runs asynchronous
// and plain helpers between them. XcodeBuildVersionQuery emits the tool's version text,
// parseXcodeBuildVersion() makes a number of it, and plan() derives the argument list and output
// path from that number. If the plan names an options file, writeExportOptions() has to write it
// before ArchiveExportJob starts, because the arguments already point at it. The job judges its
// run by whether a package exists at the planned path, so it clears that path first.
Q_LOGGING_CATEGORY(lcRecent, "zeph.recent")

namespace ArchiveExport {

float parseXcodeBuildVersion(const QString& text)
{
    // ICU's meaning: "." is any character but a line end, and \d any decimal digit.
    static const IcuRegex pattern(QStringLiteral("Xcode (\\d+.\\d+)"));
    const QString captured = pattern.firstMatch(text).captured(1);
    // Its leading decimal number, in single precision: "8.2" of "8.2", "8" of "8x2".
    static const QRegularExpression leading(QStringLiteral("^\\s*[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)"));
    const QString number = leading.match(captured).captured(0).trimmed();
    // 0 sorts below kModernVersion, so plan() handles an unreadable version like an old tool.
    return number.isEmpty() ? 0.0f : number.toFloat();
}

QStringList fillTemplate(const QString& argumentTemplate, const QStringList& values)
{
    // Splitting comes before filling, so a "#" inside a value such as a path cannot break it into
    // two arguments.
    QStringList arguments = argumentTemplate.split(QLatin1Char('#'));
    qsizetype next = 0;
    for (QString& argument : arguments) {
        if (argument.contains(QLatin1String("%@"))) {
            // One value serves a whole argument, even if "%@" occurs in it twice. Once the values
            // run out the argument is filled with "" but stays in the list, so later arguments
            // keep their positions; surplus values are ignored.
            argument.replace(QLatin1String("%@"), next < values.size() ? values.at(next) : QString());
            ++next;
        }
    }
    return arguments;
}

Plan plan(float xcodeVersion, const QString& archivePath, const QString& archiveName, const QString& provisionFileName,
    const QString& workFolder)
{
    const QDir work(workFolder);
    Plan result;
    // 8.3 itself counts as modern; 8.2 and the 0 of an unknown version take the legacy branch. The
    // values in each branch must follow the order of the "%@" marks in its template.
    if (!(xcodeVersion < kModernVersion)) {
        result.exportOptionsPath = work.filePath(QString::fromLatin1(kOptionsFileName));
        // The export folder keeps its trailing "/", as the tool is used to.
        result.arguments = fillTemplate(QString::fromLatin1(kModernTemplate),
            { archivePath, workFolder + QLatin1Char('/'), result.exportOptionsPath });
        result.expectedOutputPath = workFolder + QLatin1Char('/') + archiveName + QStringLiteral(".ipa");
    } else {
        // The legacy template's -exportPath takes the package file itself, not a folder, so the
        // same path is both argument and expected output. exportOptionsPath stays empty here,
        // which tells the caller there is no options file to write.
        result.expectedOutputPath = work.filePath(QString::fromLatin1(kLegacyOutputName));
        result.arguments = fillTemplate(
            QString::fromLatin1(kLegacyTemplate), { archivePath, result.expectedOutputPath, provisionFileName });
    }
    return result;
}

namespace {
    struct PlistFree
    {
        void operator()(plist_t node) const { plist_free(node); }
    };
    using PlistPtr = std::unique_ptr<void, PlistFree>;

    bool fail(QString* error, const QString& reason)
    {
        if (error) {
            *error = reason;
        }
        return false;
    }
} // namespace

bool writeExportOptions(const QString& path, const QString& templatePath, const QString& method,
    const QString& identifier, const QString& profileName, QString* error)
{
    QFile templateFile(templatePath);
    if (!templateFile.open(QIODevice::ReadOnly)) {
        return fail(error, QStringLiteral("cannot read the export-options template %1").arg(templatePath));
    }
    const QByteArray bytes = templateFile.readAll();
    plist_t parsed = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    // Owns the whole tree from here on: nodes set into the dictionary belong to it and are freed
    // with it, so every early return below is covered and the new nodes need no freeing of their
    // own.
    PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return fail(error, QStringLiteral("the export-options template is no property-list dictionary"));
    }

    plist_dict_set_item(root.get(), "method", plist_new_string(method.toUtf8().constData()));
    if (DataCheck::isValidString(profileName)) {
        plist_t profiles = plist_new_dict();
        plist_dict_set_item(
            profiles, identifier.toUtf8().constData(), plist_new_string(profileName.toUtf8().constData()));
        plist_dict_set_item(root.get(), "provisioningProfiles", profiles);
    } else {
        // The template may carry profiles of its own; they are dropped so that none is named
        // alongside automatic signing.
        plist_dict_remove_item(root.get(), "provisioningProfiles");
        plist_dict_set_item(root.get(), "signingStyle", plist_new_string("automatic"));
    }

    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) {
        return fail(error, QStringLiteral("cannot write the export options as XML"));
    }
    // The XML is copied because the buffer belongs to libplist and is released on the next line.
    const QByteArray out(xml, qsizetype(length));
    plist_to_xml_free(xml);

    QSaveFile file(path);
    // Until commit() succeeds the data sits in a temporary file, so a failed open or write leaves
    // an earlier file at the path as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return true;
}

void removeStaleOutput(const QString& path)
{
    const QFileInfo info(path);
    // The link test comes first because isDir() follows links: a link to a folder is removed
    // itself, and the folder it leads to keeps its contents.
    if (info.isSymLink() || !info.isDir()) {
        QFile::remove(path);
    } else {
        QDir(path).removeRecursively();
    }
}

QString toolProblem(const QString& program)
{
    const QFileInfo info(program);
    if (program.isEmpty() || !info.exists()) {
        return QStringLiteral("missing");
    }
    // A folder usually carries the execute permission too, so isFile() is what rejects it.
    if (!info.isFile() || !info.isExecutable()) {
        return QStringLiteral("not-executable");
    }
    return {};
}

QString describe(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments) {
        QString escaped = argument;
        // Backslashes are doubled before quotes are escaped; in the other order the backslash
        // added for a quote would be doubled as well. As it stands, a"b becomes a\"b.
        escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        quoted << QLatin1Char('"') + escaped + QLatin1Char('"');
    }
    return QLatin1Char('(') + quoted.join(QLatin1String(", ")) + QLatin1Char(')');
}

} // namespace ArchiveExport

XcodeBuildVersionQuery::XcodeBuildVersionQuery(const QString& program, QObject* parent)
    : QObject(parent)
    , m_program(program)
{
}

// Nobody waits for the version any more: the query's tool goes with it.
XcodeBuildVersionQuery::~XcodeBuildVersionQuery() = default;

// Works once per object: m_process is never reset, so later calls return at once.
void XcodeBuildVersionQuery::start()
{
    if (m_process) {
        return;
    }
    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    m_process->setArguments({ QStringLiteral("-version") });
    // With the null device as input, a tool that tries to read gets end-of-file instead of
    // waiting.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardErrorFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        if (m_read) {
            return;
        }
        // Only the first block of output is examined.
        m_read = true;
        const QString text = QString::fromUtf8(m_process->readAllStandardOutput());
        if (DataCheck::isValidString(text)) {
            Q_EMIT outputRead(text);
        }
    });
    connect(m_process, &QProcess::finished, this, [this] { Q_EMIT finished(); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start is handled here, because QProcess sends no finished() for it. A
        // crash is followed by finished(), and reporting it here too would emit the signal twice.
        if (error == QProcess::FailedToStart) {
            qCInfo(lcRecent).noquote() << "Cannot start" << m_program << "for its version:" << m_process->errorString();
            Q_EMIT finished();
        }
    });
    m_process->start();
}

ArchiveExportJob::ArchiveExportJob(const QString& program, ArchiveExport::Plan plan, QObject* parent)
    : QObject(parent)
    , m_program(program)
    , m_plan(std::move(plan))
{
}

ArchiveExportJob::~ArchiveExportJob()
{
    // A process that has already ended stays a child and is deleted with the job. A running one
    // must be moved to another parent, as destroying a QProcess kills its program; its
    // disconnected signals then never reach the completion.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // The tool is not stopped with its job (its owner went away): it is left to end on
        // its own, and the application keeps its process object until then.
        m_process->disconnect(this);
        m_process->setParent(QCoreApplication::instance());
        connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
        // A process still starting may yet fail, and then finished() never comes to delete it.
        connect(m_process, &QProcess::errorOccurred, m_process, [process = m_process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                process->deleteLater();
            }
        });
    }
}

void ArchiveExportJob::start(Completion completion)
{
    m_completion = std::move(completion);
    // A package left by an earlier export must never be taken for this one's result.
    const QString& expected = m_plan.expectedOutputPath;
    // exists() follows links and is false for a dangling one, hence the separate link test.
    if (!expected.isEmpty() && (QFileInfo::exists(expected) || QFileInfo(expected).isSymLink())) {
        ArchiveExport::removeStaleOutput(m_plan.expectedOutputPath);
    }
    qCInfo(lcRecent).noquote() << QStringLiteral("Build argument is") + ArchiveExport::describe(m_plan.arguments);

    if (m_program.isEmpty()) {
        // Goes through the event loop so that the completion runs after start() has returned to
        // its caller.
        QTimer::singleShot(0, this, &ArchiveExportJob::end);
        return;
    }
    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    m_process->setArguments(m_plan.arguments);
    m_process->setStandardInputFile(QProcess::nullDevice());
    // Its last words say why it failed: only the tail is kept, however much it writes.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ArchiveExportJob::keepOutput);
    // What happens at the end is in place before the tool starts.
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        // Collects what is still buffered before end() lets the completion read outputTail(). The
        // exit code and crash flag are set before end() for the same reason.
        keepOutput();
        m_exitCode = exitCode;
        m_crashed = status == QProcess::CrashExit;
        end();
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            m_startError = m_process->errorString();
            qCWarning(lcRecent).noquote() << "Cannot start" << m_program << ":" << m_startError;
            end();
        }
    });
    m_process->start();
}

void ArchiveExportJob::keepOutput()
{
    m_output += m_process->readAllStandardOutput();
    // With 4000 bytes held and 200 more read, the oldest 104 are dropped to leave 4096. Trimming
    // after each read keeps memory bounded during a long run.
    if (m_output.size() > kOutputKept) {
        m_output = m_output.right(kOutputKept);
    }
}

QString ArchiveExportJob::outputTail() const
{
    // Decoding waits until the tail is asked for, since a single read may end in the middle of a
    // UTF-8 character.
    return QString::fromUtf8(m_output).trimmed();
}

void ArchiveExportJob::end()
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    // The exit status plays no part: a tool that reports failure but leaves a package still counts
    // as having produced it. The completion can ask the job for the status.
    const bool produced = !m_plan.expectedOutputPath.isEmpty() && QFileInfo::exists(m_plan.expectedOutputPath);
    if (m_completion) {
        m_completion(m_plan.expectedOutputPath, produced);
    }
    // Deletion is deferred because this usually runs inside a signal of m_process, a child that
    // would be destroyed with the job. The completion must therefore leave the job alive.
    deleteLater();
}
