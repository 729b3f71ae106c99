// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/UploadFlow.h"

#include "account/SRLoginModel.h"
#include "packages/InspectionJob.h"
#include "packages/PackageInspector.h"
#include "platform/Localization.h"
#include "service/Configuration.h"
#include "upload/PublishSettings.h"
#include "upload/UploadSteps.h"

#include <QLoggingCategory>
#include <QUrl>
#include <vector>

Q_LOGGING_CATEGORY(lcUploadFlow, "zeph.upload.flow")

namespace {
QString pageUrlFor(const QString& shortcut)
{
    // The short link names one page on the service host, nothing else.
    return Configuration::instance().pageUrl(QString::fromLatin1(QUrl::toPercentEncoding(shortcut)));
}
} // namespace

namespace {
std::vector<UploadFlow::Observer>& everyFlowObservers()
{
    static std::vector<UploadFlow::Observer> observers;
    return observers;
}
} // namespace

void UploadFlow::observeEveryFlow(Observer observer)
{
    everyFlowObservers().push_back(std::move(observer));
}

UploadFlow::UploadFlow(QObject* parent)
    : QObject(parent)
    , m_policy(RetryPolicy::fromSettings())
    , m_inspection(new InspectionJob(this))
{
    for (const Observer& observer : everyFlowObservers()) {
        observer(*this);
    }
    connect(m_inspection, &InspectionJob::finished, this, &UploadFlow::inspectionFinished);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (const std::function<void()> step = m_retryStep) {
            step();
        }
    });
    setTransport(std::make_unique<ServiceTransport>());
}

UploadFlow::~UploadFlow() = default;

void UploadFlow::setTransport(std::unique_ptr<UploadTransport> transport)
{
    cancel();
    m_transport = std::move(transport);
    connectTransport();
}

void UploadFlow::connectTransport()
{
    connect(m_transport.get(), &UploadTransport::prepareFinished, this, &UploadFlow::prepareAnswered);
    connect(m_transport.get(), &UploadTransport::shortcutChecked, this, &UploadFlow::shortcutAnswered);
    connect(m_transport.get(), &UploadTransport::uploadProgress, this, &UploadFlow::progress);
    connect(m_transport.get(), &UploadTransport::uploadFinished, this, &UploadFlow::uploadAnswered);
}

bool UploadFlow::isBusy() const
{
    return m_stage == Stage::Inspecting || m_stage == Stage::Preparing || m_stage == Stage::CheckingShortcut
        || m_stage == Stage::Uploading;
}

void UploadFlow::setStage(Stage stage)
{
    if (m_stage == stage) {
        return;
    }
    m_stage = stage;
    Q_EMIT stageChanged(stage);
}

void UploadFlow::inspect(const QString& path, const QString& workFolder)
{
    cancel();
    m_filePath = path;
    m_appInfo.clear();
    m_retries = 0;
    m_type = PackageInspector::kindOf(path) == PackageInspector::Kind::APK ? QStringLiteral("android")
                                                                           : QStringLiteral("ios");
    setStage(Stage::Inspecting);
    m_inspection->start(path, workFolder);
}

void UploadFlow::inspectionFinished(const PackageInspection& result)
{
    if (m_stage != Stage::Inspecting) {
        return;
    }
    setStage(Stage::Idle);
    if (!result.ok()) {
        Q_EMIT inspectionFailed(result.error);
        return;
    }
    m_appInfo = result.appInfo;
    Q_EMIT inspected(m_appInfo, m_type);
}

void UploadFlow::prepare(const QVariantMap& appInfo, const QString& filePath, const QString& type)
{
    cancel();
    m_appInfo = appInfo;
    m_filePath = filePath;
    m_type = type;
    m_attempt = 0;
    setStage(Stage::Preparing);
    sendPrepare();
}

void UploadFlow::sendPrepare()
{
    m_transport->prepare(
        m_appInfo.value(QStringLiteral("packageName")).toString(), m_type, SRLoginModel::currentUid().toString());
}

void UploadFlow::prepareAnswered(const ServiceReply& reply)
{
    if (m_stage != Stage::Preparing) {
        return;
    }
    if (reply.isRetryable()
        && retryLater(reply.failure.value(QStringLiteral("message")).toString(), [this] { sendPrepare(); })) {
        return;
    }
    setStage(Stage::Ready);
    if (reply.kind == ServiceReply::Kind::Answer) {
        UploadSteps::applyPrepareAnswer(m_appInfo, reply.data);
        Q_EMIT prepared(reply.data);
    } else {
        Q_EMIT prepareFailed(reply);
    }
}

void UploadFlow::setPrepared(const QVariantMap& appInfo, const QString& filePath, const QString& type)
{
    if (isBusy()) {
        cancel();
    }
    m_appInfo = appInfo;
    m_filePath = filePath;
    m_type = type;
    setStage(Stage::Ready);
}

bool UploadFlow::upload(const QVariantMap& settings)
{
    if (m_stage != Stage::Ready && m_stage != Stage::Finished) {
        return false;
    }
    // Settings the service would refuse are not sent at all; the drivers say why beforehand.
    if (PublishSettings::check(settings) != PublishSettings::Problem::None) {
        return false;
    }
    m_settings = settings;
    m_attempt = 0;
    if (UploadSteps::shortcutCanBeModified(m_appInfo)) {
        setStage(Stage::CheckingShortcut);
        sendShortcutCheck();
    } else {
        sendUpload();
    }
    return true;
}

void UploadFlow::sendShortcutCheck()
{
    m_transport->checkShortcut(m_settings.value(QStringLiteral("shortcut")).toString());
}

void UploadFlow::shortcutAnswered(const ServiceReply& reply)
{
    if (m_stage != Stage::CheckingShortcut) {
        return;
    }
    if (reply.isRetryable()
        && retryLater(reply.failure.value(QStringLiteral("message")).toString(), [this] { sendShortcutCheck(); })) {
        return;
    }
    const bool taken = reply.kind == ServiceReply::Kind::Answer && UploadSteps::shortcutTaken(reply.data);
    if (taken) {
        setStage(Stage::Ready);
    }
    Q_EMIT shortcutChecked(reply, taken);
    if (taken || m_stage != Stage::CheckingShortcut) {
        return;
    }
    // Any failure of the check counts as a free short link: the upload itself decides.
    m_attempt = 0;
    sendUpload();
}

void UploadFlow::sendUpload()
{
    if (m_stage != Stage::Uploading) {
        m_uploadClock.start();
        setStage(Stage::Uploading);
    }
    if (!m_transport->upload(UploadSteps::request(m_settings, m_filePath))) {
        UploadOutcome outcome;
        outcome.result = UploadOutcome::Result::TransportFailure;
        outcome.message
            = QStringLiteral("%1：%2").arg(L("PublishFail"), QStringLiteral("an upload is already running"));
        finish(outcome);
    }
}

void UploadFlow::uploadAnswered(const UploadResult& result)
{
    if (m_stage != Stage::Uploading) {
        return;
    }
    RetryPolicy::UploadRetry verdict = RetryPolicy::forUpload(result);
    if (verdict == RetryPolicy::UploadRetry::Resend) {
        const int pause = m_policy.uploadPauseMs(result, m_attempt + 1);
        // Each resend carries the whole package: the endpoint takes one POST.
        if (pause >= 0
            && retryLater(
                result.error, [this] { sendUpload(); }, pause)) {
            qCInfo(lcUploadFlow).noquote()
                << "upload failed before the service had all of it, sending again:" << result.error << result.detail;
            return;
        }
        verdict = RetryPolicy::UploadRetry::No;
    }
    finish(outcomeOf(result, verdict));
}

UploadOutcome UploadFlow::outcomeOf(const UploadResult& result, RetryPolicy::UploadRetry verdict) const
{
    using Failure = UploadResult::Failure;
    using Result = UploadOutcome::Result;
    UploadOutcome outcome;
    outcome.answer = result.answer;
    outcome.httpStatus = result.httpStatus;
    outcome.sha256 = result.sha256.toHex();
    outcome.fileBytes = result.fileBytes;
    outcome.shortcut = m_settings.value(QStringLiteral("shortcut")).toString();
    outcome.detail = result.detail;
    if (verdict == RetryPolicy::UploadRetry::MayBePublished) {
        outcome.result = Result::MayBePublished;
        outcome.pageUrl = pageUrlFor(outcome.shortcut);
        outcome.message = L("UploadMayBePublished").arg(outcome.pageUrl);
        return outcome;
    }
    const UploadSteps::Outcome answer = UploadSteps::outcome(result.answer, result.error);
    outcome.message = answer.text;
    if (answer.succeeded) {
        outcome.result = Result::Published;
        outcome.shortcut = answer.shortcut;
    } else if (result.failure == Failure::Proxy) {
        outcome.result = Result::ProxyFailure;
    } else if (result.failure == Failure::Transport || result.failure == Failure::BadAnswer
        || (result.failure == Failure::HttpStatus
            && (result.httpStatus == 503 || result.httpStatus == 429
                || (!result.answer.contains(QStringLiteral("code")) && result.httpStatus >= 500)))) {
        // A service still busy after the resends said "not now", not "no".
        outcome.result = Result::TransportFailure;
    } else {
        outcome.result = Result::Refused;
    }
    outcome.pageUrl = pageUrlFor(outcome.shortcut);
    return outcome;
}

bool UploadFlow::retryLater(const QString& reason, const std::function<void()>& again, int pauseMs)
{
    if (m_attempt >= m_policy.maxRetries) {
        return false;
    }
    ++m_attempt;
    ++m_retries;
    const int pause = pauseMs >= 0 ? pauseMs : m_policy.pauseMs(m_attempt);
    m_retryStep = again;
    m_retryTimer.start(pause);
    Q_EMIT retryPending(m_stage, m_attempt, m_policy.maxRetries, pause, reason);
    return true;
}

void UploadFlow::finish(UploadOutcome outcome)
{
    m_retryTimer.stop();
    m_retryStep = nullptr;
    outcome.retries = m_retries;
    outcome.durationMs = m_uploadClock.isValid() ? m_uploadClock.elapsed() : 0;
    m_uploadClock.invalidate();
    if (m_stage == Stage::Uploading) {
        Q_EMIT uploadEnded(outcome);
    }
    setStage(outcome.result == UploadOutcome::Result::Cancelled ? Stage::Ready : Stage::Finished);
    Q_EMIT finished(outcome);
}

void UploadFlow::cancel()
{
    const Stage was = m_stage;
    m_retryTimer.stop();
    m_retryStep = nullptr;
    if (was == Stage::Inspecting) {
        m_inspection->cancel();
    } else if (m_transport && isBusy()) {
        m_transport->cancel();
    }
    switch (was) {
    case Stage::Uploading:
    case Stage::CheckingShortcut:
        finish(UploadOutcome {});
        break;
    case Stage::Inspecting:
    case Stage::Preparing:
        setStage(Stage::Idle);
        break;
    case Stage::Idle:
    case Stage::Ready:
    case Stage::Finished:
        break;
    }
}
