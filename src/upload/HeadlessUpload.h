// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Command.h"
#include "upload/RetryPolicy.h"
#include "upload/UploadFlow.h"
#include "upload/UploadProgress.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class CloudClient;
class QEventLoop;

/**
 * @brief `zeph-uploader upload`: one package from inspection to the app's page without a
 * window: the command's driver of UploadFlow, with the publish settings from its options.
 *
 * Progress goes to stderr, the result to stdout (the page address, or one JSON object with
 * --json).
 */
class HeadlessUpload final : public QObject
{
    Q_OBJECT
public:
    /** The command's exit statuses (ExitStatus) that an upload ends with. */
    enum Status {
        Success = exitCode(ExitStatus::Success),
        Failed = exitCode(ExitStatus::Failed), ///< the work folder cannot be used
        BadArguments = exitCode(ExitStatus::BadArguments), ///< also an unreadable package
        Refused = exitCode(ExitStatus::Refused), ///< the service refused (its message is printed)
        TransportFailure = exitCode(ExitStatus::TransportFailure), ///< also a proxy failure
        NotSignedIn = exitCode(ExitStatus::NotSignedIn),
        MayBePublished = exitCode(ExitStatus::MayBePublished), ///< the message names the page
    };

    /** The exit status for an outcome of the flow. */
    static int exitStatus(UploadOutcome::Result result);

    struct Options
    {
        QString path;
        std::optional<QString> name;
        std::optional<QString> shortcut;
        std::optional<QString> installType;
        std::optional<QString> password;
        std::optional<QString> description;
        std::optional<QString> email;
        QString loginPassword;
        std::optional<int> retries;
        bool json = false;
        bool qr = false; ///< also print the page address as a QR code of text blocks
        bool verbose = false; ///< diagnostic lines too
    };

    /** The whole command for options read by CommandLine: runs, prints; returns the exit status. */
    static int runCommand(const Options& options);

    explicit HeadlessUpload(QObject* parent = nullptr);
    ~HeadlessUpload() override;

    /** Runs the upload to its end in a local event loop and returns the exit status. */
    int run(const Options& options);

    UploadFlow* flow() const;

private:
    void login();
    void signInEnded(const ServiceReply& reply);
    void transportFailure(const QString& what, const QVariantMap& failure, const QString& proxyFailure);
    void start();
    void prepared();
    void prepareFailed(const ServiceReply& reply);
    void startUpload();
    void retryPending(UploadFlow::Stage stage, int retry, int maxRetries, int pauseMs, const QString& reason);
    void uploadFinished(const UploadOutcome& outcome);
    void progress(const UploadProgress& progress);
    /** The terminal's progress line, drawn over in place. */
    void drawBar();
    /** Ends the progress line, so that what follows starts a line of its own. */
    void endBar();
    /** The publish settings given by the options, to go over the package's and the service's. */
    QVariantMap presetSettings() const;
    void finish(int status, const QString& message = {});
    void printResult();

    Options m_options;
    QVariantMap m_settings;
    UploadOutcome m_outcome;
    std::unique_ptr<CloudClient> m_cloudClient;
    std::unique_ptr<UploadFlow> m_flow;
    QEventLoop* m_loop = nullptr;
    int m_status = Failed;
    qint64 m_lastLineMs = -1; ///< when the last plain progress line was written, on the flow's clock
    int m_lastPercent = -1;
    bool m_terminal = false;
    bool m_barShown = false;
};
