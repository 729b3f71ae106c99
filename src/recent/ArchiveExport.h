// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcRecent)

/**
 * @brief The export of an Xcode archive to an .ipa with xcodebuild, without the windows:
 * reading the tools' version, choosing the argument list and the expected output, and
 * writing the export-options file.
 */
namespace ArchiveExport {

/** Argument lists, one template each; "#" separates the arguments, "%@" takes one value. */
inline constexpr auto kModernTemplate
    = "-exportArchive#-allowProvisioningUpdates#-archivePath#%@#-exportPath#%@#-exportOptionsPlist#%@";
inline constexpr auto kLegacyTemplate
    = "-exportArchive#-exportFormat#ipa#-archivePath#%@#-exportPath#%@#-exportProvisioningProfile#%@";
inline constexpr auto kOptionsFileName = "ZEPHExportOptions.plist";
inline constexpr auto kLegacyOutputName = "zeph.ipa";
/** The first tools version that takes an export-options file. */
inline constexpr float kModernVersion = 8.3f;

/** The version in xcodebuild's "-version" output ("Xcode 8.2.1" gives 8.2); 0 when there is none. */
float parseXcodeBuildVersion(const QString& text);

/**
 * Splits @p argumentTemplate at every "#" first, then replaces the "%@" of each argument with
 * the next of @p values, so that a value always forms one argument whatever it holds.
 */
QStringList fillTemplate(const QString& argumentTemplate, const QStringList& values);

/** What one export runs and where it expects its package. */
struct Plan
{
    QStringList arguments;
    QString expectedOutputPath;
    /** The export-options file to write first; "" for tools before 8.3. */
    QString exportOptionsPath;
};

/** The plan for tools of @p xcodeVersion, with every temporary file in @p workFolder. */
Plan plan(float xcodeVersion, const QString& archivePath, const QString& archiveName, const QString& provisionFileName,
    const QString& workFolder);

/**
 * Writes the export-options file at @p path, atomically, as XML: the template dictionary at
 * @p templatePath with "method" and a one-entry "provisioningProfiles" (@p identifier to
 * @p profileName) set over it. Without a profile name no profile is named and the signing
 * is left to xcodebuild ("signingStyle" "automatic").
 */
bool writeExportOptions(const QString& path, const QString& templatePath, const QString& method,
    const QString& identifier, const QString& profileName, QString* error = nullptr);

/** Deletes the file, folder or link at @p path, if any; failures are ignored. */
void removeStaleOutput(const QString& path);

/** Why @p program cannot be run: "missing" (nothing there), "not-executable", or "" when it can. */
QString toolProblem(const QString& program);

/** "(\"a\", \"b\")": an argument list as the log shows it. */
QString describe(const QStringList& arguments);

} // namespace ArchiveExport

/**
 * @brief Asks xcodebuild for its version ("-version") and reads the first block of its
 * output only. A tool that cannot be started, or says nothing usable, leaves the version
 * unreported.
 */
class XcodeBuildVersionQuery final : public QObject
{
    Q_OBJECT
public:
    explicit XcodeBuildVersionQuery(const QString& program, QObject* parent = nullptr);
    ~XcodeBuildVersionQuery() override;
    void start();

Q_SIGNALS:
    /** The first block of output, decoded and found valid. */
    void outputRead(const QString& text);
    /** The tool has ended, failed to start or was dropped; no more output is read. */
    void finished();

private:
    QString m_program;
    QProcess* m_process = nullptr;
    bool m_read = false;
};

/**
 * @brief One run of xcodebuild's export: deletes a stale package at the expected path,
 * logs the arguments, starts the tool and, when it ends (whatever its status) or cannot be
 * started, calls the completion on the main thread with whether the package exists.
 */
class ArchiveExportJob final : public QObject
{
    Q_OBJECT
public:
    using Completion = std::function<void(const QString& expectedOutputPath, bool produced)>;

    ArchiveExportJob(const QString& program, ArchiveExport::Plan plan, QObject* parent = nullptr);
    ~ArchiveExportJob() override;

    /** Starts the tool and returns at once; the job deletes itself after the completion. */
    void start(Completion completion);

    /** What the tool's end was like, for the completion to tell the user. */
    bool startFailed() const { return !m_startError.isNull(); }
    QString startError() const { return m_startError; }
    bool crashed() const { return m_crashed; }
    int exitCode() const { return m_exitCode; }
    /** The last lines the tool wrote (its output and errors together, at most kOutputKept bytes). */
    QString outputTail() const;

    static constexpr qsizetype kOutputKept = 4096;

private:
    void end();
    void keepOutput();

    QString m_program;
    ArchiveExport::Plan m_plan;
    Completion m_completion;
    QProcess* m_process = nullptr;
    QByteArray m_output;
    QString m_startError;
    int m_exitCode = 0;
    bool m_crashed = false;
    bool m_ended = false;
};
