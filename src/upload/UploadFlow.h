// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/PackageInspection.h"
#include "packages/PackageInspector.h"
#include "upload/RetryPolicy.h"
#include "upload/UploadProgress.h"
#include "upload/UploadTransport.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>

/** @brief How an upload ended. */
struct UploadOutcome
{
    enum class Result {
        Published,
        Refused, ///< the service said no; `message` is its reason
        TransportFailure, ///< no usable answer, after the resends the retry rule allows
        ProxyFailure, ///< the proxy failed; `message` names it
        MayBePublished, ///< the whole package went out and no answer came: check `pageUrl`, send again by hand
        Cancelled,
    };
    Result result = Result::Cancelled;
    QString message; ///< for the user; "" on success
    QString detail; ///< what the transfer library said, for the log and the alert's details
    QString shortcut; ///< the app's short link (from the answer when published, else the one sent)
    QString pageUrl; ///< the app's page for that short link
    QVariantMap answer; ///< the upload's decoded answer, empty without one
    long httpStatus = 0;
    int retries = 0; ///< requests of the whole run sent again by themselves
    qint64 durationMs = 0; ///< from the first upload attempt to the end
    QByteArray sha256; ///< hexadecimal SHA-256 of the file bytes the last attempt streamed
    qint64 fileBytes = 0; ///< bytes of the file the last attempt streamed

    bool published() const { return result == Result::Published; }
};
Q_DECLARE_METATYPE(UploadOutcome)

/**
 * @brief The road of one package, without a window: inspect, prepare, short-link check when
 * the link may change, upload, outcome.
 *
 * Drivers (the upload view, the `upload` command) call start() with the package's path; the
 * flow reads it, asks the service what it knows of the app and ends that in prepared() or
 * prepareFailed(). It keeps the one application record and the publish settings an upload
 * starts from (startingSettings()); the drivers show them, and call upload() with the settings
 * the user left. Requests that change nothing on the service (the command's sign-in included)
 * are sent again after a transport failure, each with the whole number of retries; the upload
 * only while the service cannot have received all of it (RetryPolicy::forUpload). Progress
 * comes typed, with the speed and the time left measured here. Everything is delivered on the
 * owner's thread. cancel() stops whatever runs and reports a Cancelled outcome when an upload
 * was under way.
 */
class InspectionJob;

class UploadFlow final : public QObject
{
    Q_OBJECT
public:
    enum class Stage { Idle, SigningIn, Inspecting, Preparing, Ready, CheckingShortcut, Uploading, Finished };
    Q_ENUM(Stage)

    /** What start() made of a path. */
    enum class Start {
        Started,
        NotAPackage, ///< a folder, or a name that is neither an .ipa nor an .apk: nothing was started
        NoWorkFolder, ///< the work folder cannot be used: nothing was started
    };

    /** Called with every flow as it is made, so that what follows every upload (the history) attaches. */
    using Observer = std::function<void(UploadFlow&)>;
    static void observeEveryFlow(Observer observer);

    /** A flow on the program's transport (ServiceTransport). */
    explicit UploadFlow(QObject* parent = nullptr);
    ~UploadFlow() override;

    /** Replaces the transport (tests give a fake); cancels what runs. */
    void setTransport(std::unique_ptr<UploadTransport> transport);
    UploadTransport* transport() const { return m_transport.get(); }

    /** Read from the settings when the flow is made; drivers may override it. */
    void setRetryPolicy(const RetryPolicy& policy) { m_policy = policy; }
    const RetryPolicy& retryPolicy() const { return m_policy; }

    Stage stage() const { return m_stage; }
    /** The application information record: the inspection's keys, then the prepare answer's. */
    const QVariantMap& appInfo() const { return m_appInfo; }
    /** The same record, for a driver that fills it from elsewhere before showing it. */
    QVariantMap& appInfo() { return m_appInfo; }
    QString filePath() const { return m_filePath; }
    /** The package the record belongs to; its kind follows from the path. */
    void setFilePath(const QString& path);
    PackageInspector::Kind kind() const { return m_kind; }
    /** The publish settings of the last upload() (without a password check: as given). */
    const QVariantMap& settings() const { return m_settings; }
    /** "ios" or "android". */
    QString type() const;
    /** True from a request's start to its end, retry pauses included. */
    bool isBusy() const;
    /** True while the package itself is sent or waits to be sent again. */
    bool isUploading() const { return m_stage == Stage::Uploading; }

    /**
     * Publish settings given beforehand ("name", "shortcut", "installType", "password",
     * "description"; only those present): the command's options, or an upload sent again as it
     * was sent. They go over the package's and the service's in startingSettings().
     */
    void setPresetSettings(const QVariantMap& preset) { m_preset = preset; }
    const QVariantMap& presetSettings() const { return m_preset; }
    /** The publish settings an upload of this record starts from (PublishSettings::starting). */
    QVariantMap startingSettings() const;

    /** The address of the app's page for the short link @p shortcut. */
    static QString pageAddress(const QString& shortcut);

    /**
     * Reads the package at @p path in the work folder, then prepares the upload. Nothing starts
     * for a path that is no package or without a usable work folder.
     */
    Start start(const QString& path);
    /**
     * Reads the package at @p path on a worker thread (InspectionJob, in a folder of its own
     * inside @p workFolder), then prepares; ends in inspectionFailed(), or inspected() and then
     * prepared() or prepareFailed().
     */
    void inspect(const QString& path, const QString& workFolder);
    /** The running or last inspection; it keeps the icon of the record until the next one. */
    InspectionJob* inspection() const { return m_inspection; }
    /**
     * Takes an inspection made elsewhere (aapt's badging read by the view) as if this flow had
     * made it of the package at filePath(): on to the prepare request, or inspectionFailed().
     */
    void takeInspection(const PackageInspection& result);
    /** Asks the service what it knows of the app of @p appInfo; ends in prepared() or prepareFailed(). */
    void prepare(const QVariantMap& appInfo, const QString& filePath);
    /**
     * Takes the prepare request's end: an answer goes into the record (the one place it is
     * applied), then prepared(); a failure leaves the inspection's keys, then prepareFailed().
     * The flow is ready for upload() after either.
     */
    void takePrepareAnswer(const ServiceReply& reply);
    /** Takes a record read elsewhere (with the prepare answer in it, or none to be had); the flow is then Ready. */
    void setRecord(const QVariantMap& appInfo, const QString& filePath);
    /**
     * Sends the package with the publish settings @p settings ("installType", "name",
     * "shortcut", "password", "description"), after the short-link check when the record says
     * the link may change. False, with nothing sent, when the flow is not ready for it (no
     * record, or busy) or PublishSettings::check finds a problem in @p settings.
     */
    bool upload(const QVariantMap& settings);
    /** The running or last upload's progress: bytes of the file, speed and time left. */
    const UploadProgress& uploadProgress() const { return m_progress; }
    void cancel();

    /**
     * The command's sign-in, before start(): @p send sends the request, and the driver hands
     * its end to signInAnswered(). Sent again under the retry rule of the flow's own requests.
     */
    void signIn(const std::function<void()>& send);
    /** A transport failure is sent again while retries are left; otherwise signInEnded(). */
    void signInAnswered(const ServiceReply& reply);

Q_SIGNALS:
    void stageChanged(UploadFlow::Stage stage);
    void inspected(const QVariantMap& appInfo, const QString& type);
    void inspectionFailed(const QString& reason);
    /** The service's answer @p data is in appInfo(). */
    void prepared(const QVariant& data);
    /** appInfo() holds the inspection's keys only; @p reply says why. */
    void prepareFailed(const ServiceReply& reply);
    /** The short-link check's answer; with @p taken the flow is ready for another upload(), else it uploads. */
    void shortcutChecked(const ServiceReply& reply, bool taken);
    /** Bytes of the file sent, of how many, at what speed, with how much time left. */
    void progress(const UploadProgress& progress);
    /** The request of @p stage failed and is sent again after @p pauseMs (retry @p retry of @p maxRetries). */
    void retryPending(UploadFlow::Stage stage, int retry, int maxRetries, int pauseMs, const QString& reason);
    void signInEnded(const ServiceReply& reply);
    /** The upload stage ended with @p outcome (a cancel included); comes before finished(). */
    void uploadEnded(const UploadOutcome& outcome);
    void finished(const UploadOutcome& outcome);

private:
    void setStage(Stage stage);
    void inspectionFinished(const PackageInspection& result);
    void connectTransport();
    /** Enters @p stage with the whole number of retries for its request, and sends it. */
    void begin(Stage stage, const std::function<void()>& send);
    void sendPrepare();
    void prepareAnswered(const ServiceReply& reply);
    void sendShortcutCheck();
    void shortcutAnswered(const ServiceReply& reply);
    void sendUpload();
    void transportProgress(qint64 bytesSent);
    void uploadAnswered(const UploadResult& result);
    /** The request of the current stage got no answer: sent again after the pause when a retry is left. */
    bool retryLater(const QString& reason, int pauseMs = -1);
    void finish(UploadOutcome outcome);
    UploadOutcome outcomeOf(const UploadResult& result, RetryPolicy::UploadRetry verdict) const;

    std::unique_ptr<UploadTransport> m_transport;
    RetryPolicy m_policy;
    Stage m_stage = Stage::Idle;
    QVariantMap m_appInfo;
    QVariantMap m_settings;
    QVariantMap m_preset;
    QString m_filePath;
    PackageInspector::Kind m_kind = PackageInspector::Kind::Other;
    QTimer m_retryTimer;
    std::function<void()> m_send; ///< sends the current stage's request (again)
    int m_attempt = 0; ///< retries of the current request
    int m_retries = 0; ///< retries of the whole run
    bool m_signedIn = false; ///< the run began with a sign-in, whose retries count
    QElapsedTimer m_uploadClock;
    UploadProgress m_progress;
    InspectionJob* m_inspection = nullptr;
};
