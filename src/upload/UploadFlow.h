// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/PackageInspection.h"
#include "upload/RetryPolicy.h"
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
 * Drivers (the upload view, the `upload` command) call inspect() (or prepare() with a record
 * read elsewhere), then upload() with the publish settings once prepared() or prepareFailed()
 * came, and show what the signals say. Requests that change nothing on the service are sent
 * again after a transport failure; the upload only while the service cannot have received all
 * of it (RetryPolicy::forUpload). Everything is delivered on the owner's thread. cancel()
 * stops whatever runs and reports a Cancelled outcome when an upload was under way.
 */
class InspectionJob;

class UploadFlow final : public QObject
{
    Q_OBJECT
public:
    enum class Stage { Idle, Inspecting, Preparing, Ready, CheckingShortcut, Uploading, Finished };
    Q_ENUM(Stage)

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
    QString filePath() const { return m_filePath; }
    /** The publish settings of the last upload() (without a password check: as given). */
    const QVariantMap& settings() const { return m_settings; }
    /** "ios" or "android". */
    QString type() const { return m_type; }
    /** True from a request's start to its end, retry pauses included. */
    bool isBusy() const;
    /** True while the package itself is sent or waits to be sent again. */
    bool isUploading() const { return m_stage == Stage::Uploading; }

    /**
     * Reads the package at @p path on a worker thread (InspectionJob, in a folder of its own
     * inside @p workFolder); ends in inspected() or inspectionFailed().
     */
    void inspect(const QString& path, const QString& workFolder);
    /** The running or last inspection; it keeps the icon of the record until the next one. */
    InspectionJob* inspection() const { return m_inspection; }
    /** Asks the service what it knows of the app of @p appInfo; ends in prepared() or prepareFailed(). */
    void prepare(const QVariantMap& appInfo, const QString& filePath, const QString& type);
    /** Takes a record whose prepare answer is in already (or was not to be had); the flow is then Ready. */
    void setPrepared(const QVariantMap& appInfo, const QString& filePath, const QString& type);
    /**
     * Sends the package with the publish settings @p settings ("installType", "name",
     * "shortcut", "password", "description"), after the short-link check when the record says
     * the link may change. False, with nothing sent, when the flow is not ready for it (not
     * prepared, or busy) or PublishSettings::check finds a problem in @p settings.
     */
    bool upload(const QVariantMap& settings);
    void cancel();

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
    void progress(qint64 bytesSent, qint64 bytesTotal);
    /** The request of @p stage failed and is sent again after @p pauseMs (retry @p retry of @p maxRetries). */
    void retryPending(UploadFlow::Stage stage, int retry, int maxRetries, int pauseMs, const QString& reason);
    /** The upload stage ended with @p outcome (a cancel included); comes before finished(). */
    void uploadEnded(const UploadOutcome& outcome);
    void finished(const UploadOutcome& outcome);

private:
    void setStage(Stage stage);
    void inspectionFinished(const PackageInspection& result);
    void connectTransport();
    void sendPrepare();
    void prepareAnswered(const ServiceReply& reply);
    void sendShortcutCheck();
    void shortcutAnswered(const ServiceReply& reply);
    void sendUpload();
    void uploadAnswered(const UploadResult& result);
    /** Runs @p again after the pause when a retry is left; false otherwise. */
    bool retryLater(const QString& reason, const std::function<void()>& again, int pauseMs = -1);
    void finish(UploadOutcome outcome);
    UploadOutcome outcomeOf(const UploadResult& result, RetryPolicy::UploadRetry verdict) const;

    std::unique_ptr<UploadTransport> m_transport;
    RetryPolicy m_policy;
    Stage m_stage = Stage::Idle;
    QVariantMap m_appInfo;
    QVariantMap m_settings;
    QString m_filePath;
    QString m_type;
    QTimer m_retryTimer;
    std::function<void()> m_retryStep;
    int m_attempt = 0; ///< retries of the current request
    int m_retries = 0; ///< retries of the whole run
    QElapsedTimer m_uploadClock;
    InspectionJob* m_inspection = nullptr;
};
