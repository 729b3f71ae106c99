// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/UploadFlow.h"

#include "account/SRLoginModel.h"
#include "packages/InspectionJob.h"
#include "platform/Localization.h"
#include "service/Configuration.h"
#include "upload/PublishSettings.h"
#include "upload/UploadSteps.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>
#include <vector>

// Drives a package through asynchronous steps: optional sign-in, inspection, the prepare request,
// the short link check and the upload. m_stage names the step being waited for, and the answer
// handlers drop answers that arrive in another stage. begin() keeps a step's request in m_send so
// that retryLater() can repeat it by timer. After prepare the flow rests in Ready until upload()
// brings the settings; finish() reports the end of an upload, and cancel() can break off any step.
// Slots may call back into the flow, so the stage is checked again after some signals.
Q_LOGGING_CATEGORY(lcUploadFlow, "zeph.upload.flow")

namespace {
std::vector<UploadFlow::Observer>& everyFlowObservers()
{
    // A local static is built on first use, so registering an observer does not depend on the
    // order in which other static objects are created.
    static std::vector<UploadFlow::Observer> observers;
    return observers;
}

QString messageOf(const ServiceReply& reply)
{
    return reply.failure.value(QStringLiteral("message")).toString();
}
} // namespace

void UploadFlow::observeEveryFlow(Observer observer)
{
    // Observers are never removed, and they see only the flows constructed after this call.
    everyFlowObservers().push_back(std::move(observer));
}

UploadFlow::UploadFlow(QObject* parent)
    : QObject(parent)
    , m_policy(RetryPolicy::fromSettings())
    , m_inspection(new InspectionJob(this))
{
    // Runs before the transport is set, so an observer can connect to the flow's signals but must
    // not expect a transport yet.
    for (const Observer& observer : everyFlowObservers()) {
        observer(*this);
    }
    connect(m_inspection, &InspectionJob::finished, this, &UploadFlow::inspectionFinished);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        // Calls a copy, because the request may end in finish(), which clears m_send and would
        // destroy the function while it runs.
        if (const std::function<void()> send = m_send) {
            send();
        }
    });
    setTransport(std::make_unique<ServiceTransport>());
}

UploadFlow::~UploadFlow() = default;

void UploadFlow::setTransport(std::unique_ptr<UploadTransport> transport)
{
    // Must come first: cancelling a running step still needs the old transport, which the next
    // line destroys along with its connections.
    cancel();
    m_transport = std::move(transport);
    connectTransport();
}

void UploadFlow::connectTransport()
{
    connect(m_transport.get(), &UploadTransport::prepareFinished, this, &UploadFlow::prepareAnswered);
    connect(m_transport.get(), &UploadTransport::shortcutChecked, this, &UploadFlow::shortcutAnswered);
    // The transport's own total is ignored; progress is measured against the package size taken in
    // sendUpload().
    connect(m_transport.get(), &UploadTransport::uploadProgress, this,
        [this](qint64 bytesSent, qint64) { transportProgress(bytesSent); });
    connect(m_transport.get(), &UploadTransport::uploadFinished, this, &UploadFlow::uploadAnswered);
}

bool UploadFlow::isBusy() const
{
    return m_stage == Stage::SigningIn || m_stage == Stage::Inspecting || m_stage == Stage::Preparing
        || m_stage == Stage::CheckingShortcut || m_stage == Stage::Uploading;
}

void UploadFlow::setStage(Stage stage)
{
    if (m_stage == stage) {
        return;
    }
    // Stored before the signal, so slots already see the new stage. A slot may start or cancel
    // work here, so the stage can differ again when this returns.
    m_stage = stage;
    Q_EMIT stageChanged(stage);
}

void UploadFlow::setFilePath(const QString& path)
{
    m_filePath = path;
    m_kind = PackageInspector::kindOf(path);
}

QString UploadFlow::type() const
{
    return m_kind == PackageInspector::Kind::APK ? QStringLiteral("android") : QStringLiteral("ios");
}

QVariantMap UploadFlow::startingSettings() const
{
    return PublishSettings::starting(m_appInfo, m_preset);
}

// Encoding keeps the link within one path segment: "a/b" becomes "a%2Fb". The result is plain
// ASCII, so the Latin-1 conversion loses nothing.
QString UploadFlow::pageAddress(const QString& shortcut)
{
    // The short link names one page on the service host, nothing else.
    return Configuration::instance().pageUrl(QString::fromLatin1(QUrl::toPercentEncoding(shortcut)));
}

void UploadFlow::begin(Stage stage, const std::function<void()>& send)
{
    m_retryTimer.stop();
    m_attempt = 0;
    m_send = send;
    setStage(stage);
    // Calls the parameter, not m_send, which finish() may already clear during this call.
    send();
}

bool UploadFlow::retryLater(const QString& reason, int pauseMs)
{
    // With maxRetries 2, the first and second failures are retried and the third is not, so a step
    // is sent three times at most.
    if (!m_send || m_attempt >= m_policy.maxRetries) {
        return false;
    }
    ++m_attempt;
    // m_attempt starts again with each step, while m_retries adds up over the steps and is
    // reported in the outcome.
    ++m_retries;
    // A negative pause means the caller asks for none in particular, and the policy picks one for
    // this attempt.
    const int pause = pauseMs >= 0 ? pauseMs : m_policy.pauseMs(m_attempt);
    // Restarting the progress at the end of the pause keeps the waiting time out of the speed: at
    // 8000 ms with a pause of 2000 ms, it counts from 10000 ms.
    if (m_stage == Stage::Uploading) {
        // Each attempt sends the whole package again, once the pause is over.
        m_progress.start(m_progress.total(), m_uploadClock.elapsed() + pause);
    }
    m_retryTimer.start(pause);
    Q_EMIT retryPending(m_stage, m_attempt, m_policy.maxRetries, pause, reason);
    return true;
}

void UploadFlow::signIn(const std::function<void()>& send)
{
    cancel();
    m_retries = 0;
    m_signedIn = true;
    begin(Stage::SigningIn, send);
}

void UploadFlow::signInAnswered(const ServiceReply& reply)
{
    if (m_stage != Stage::SigningIn) {
        return;
    }
    if (reply.isRetryable() && retryLater(messageOf(reply))) {
        return;
    }
    m_send = nullptr;
    // Tells inspect() that the retries counted so far belong to the upload that follows.
    m_signedIn = reply.kind == ServiceReply::Kind::Answer;
    setStage(Stage::Idle);
    Q_EMIT signInEnded(reply);
}

UploadFlow::Start UploadFlow::start(const QString& path)
{
    // Both checks come before inspect(), so a refused path or a missing work folder leaves running
    // work uncancelled.
    if (!PackageInspector::isPackage(PackageInspector::kindOf(path))) {
        return Start::NotAPackage;
    }
    const QString workFolder = Configuration::instance().ensureWorkFolder();
    if (workFolder.isEmpty()) {
        return Start::NoWorkFolder;
    }
    // The inspection reads into a folder of its own there, so another's is left alone.
    inspect(path, workFolder);
    return Start::Started;
}

void UploadFlow::inspect(const QString& path, const QString& workFolder)
{
    cancel();
    setFilePath(path);
    m_appInfo.clear();
    // Retries spent on a sign-in just before count towards this package. The flag is used up here,
    // so the next package starts from zero.
    if (!m_signedIn) {
        m_retries = 0;
    }
    m_signedIn = false;
    setStage(Stage::Inspecting);
    m_inspection->start(path, workFolder);
}

void UploadFlow::inspectionFinished(const PackageInspection& result)
{
    // Drops the late result of a cancelled inspection; takeInspection() itself accepts a result in
    // any stage.
    if (m_stage == Stage::Inspecting) {
        takeInspection(result);
    }
}

void UploadFlow::takeInspection(const PackageInspection& result)
{
    if (m_stage != Stage::Inspecting) {
        // Held across cancel(), whose signals may lead a slot to change m_filePath.
        const QString path = m_filePath;
        cancel();
        setFilePath(path);
        setStage(Stage::Inspecting);
    }
    if (!result.ok()) {
        setStage(Stage::Idle);
        Q_EMIT inspectionFailed(result.error);
        return;
    }
    m_appInfo = result.appInfo;
    Q_EMIT inspected(m_appInfo, type());
    // A slot of inspected may have cancelled or started something else; only an undisturbed flow
    // goes on to prepare.
    if (m_stage == Stage::Inspecting) {
        begin(Stage::Preparing, [this] { sendPrepare(); });
    }
}

void UploadFlow::prepare(const QVariantMap& appInfo, const QString& filePath)
{
    cancel();
    m_appInfo = appInfo;
    setFilePath(filePath);
    begin(Stage::Preparing, [this] { sendPrepare(); });
}

void UploadFlow::sendPrepare()
{
    // Read anew on every attempt, so a retry sends the user id that is current by then.
    m_transport->prepare(
        m_appInfo.value(QStringLiteral("packageName")).toString(), type(), SRLoginModel::currentUid().toString());
}

void UploadFlow::prepareAnswered(const ServiceReply& reply)
{
    if (m_stage != Stage::Preparing) {
        return;
    }
    if (reply.isRetryable() && retryLater(messageOf(reply))) {
        return;
    }
    takePrepareAnswer(reply);
}

void UploadFlow::takePrepareAnswer(const ServiceReply& reply)
{
    // In Preparing this is the awaited answer and nothing needs stopping; any other running step
    // gives way to it.
    if (m_stage != Stage::Preparing && isBusy()) {
        cancel();
    }
    m_retryTimer.stop();
    m_send = nullptr;
    // Ready also follows a failed prepare, so the caller may still upload. Slots of stageChanged
    // run before the answer is merged into m_appInfo; prepared is emitted after it.
    setStage(Stage::Ready);
    if (reply.kind == ServiceReply::Kind::Answer) {
        UploadSteps::applyPrepareAnswer(m_appInfo, reply.data);
        Q_EMIT prepared(reply.data);
    } else {
        Q_EMIT prepareFailed(reply);
    }
}

// Enters Ready directly with a record the caller already has, so upload() can follow without
// inspection or prepare.
void UploadFlow::setRecord(const QVariantMap& appInfo, const QString& filePath)
{
    if (isBusy()) {
        cancel();
    }
    m_appInfo = appInfo;
    setFilePath(filePath);
    setStage(Stage::Ready);
}

bool UploadFlow::upload(const QVariantMap& settings)
{
    // Finished does not count as busy, so the same record can be uploaded again after a failure.
    // An empty record means there is nothing to upload yet.
    if (isBusy() || m_appInfo.isEmpty()) {
        return false;
    }
    // Settings the service would refuse are not sent at all; the drivers say why beforehand.
    if (PublishSettings::check(settings) != PublishSettings::Problem::None) {
        return false;
    }
    m_settings = settings;
    if (UploadSteps::shortcutCanBeModified(m_appInfo)) {
        begin(Stage::CheckingShortcut, [this] { sendShortcutCheck(); });
    } else {
        sendUpload();
    }
    // True says that a step was begun, not that it still runs: if the transport declines at once,
    // finished has been emitted before this returns.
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
    if (reply.isRetryable() && retryLater(messageOf(reply))) {
        return;
    }
    const bool taken = reply.kind == ServiceReply::Kind::Answer && UploadSteps::shortcutTaken(reply.data);
    if (taken) {
        // Back to Ready before the signal, so a slot can call upload() with another short link
        // straight away.
        m_send = nullptr;
        setStage(Stage::Ready);
    }
    Q_EMIT shortcutChecked(reply, taken);
    // The stage alone is not enough: a slot may have begun a new check for another link, and the
    // taken one would then be uploaded over it.
    if (taken || m_stage != Stage::CheckingShortcut) {
        return;
    }
    // Any failure of the check counts as a free short link: the upload itself decides.
    sendUpload();
}

void UploadFlow::sendUpload()
{
    // Started once per upload, not per attempt, so the reported duration includes resends and the
    // pauses between them.
    m_uploadClock.start();
    m_progress.start(qMax<qint64>(0, QFileInfo(m_filePath).size()), 0);
    // The upload starts with every retry of its own, whatever the check before it used.
    begin(Stage::Uploading, [this] {
        if (!m_transport->upload(UploadSteps::request(m_settings, m_filePath))) {
            UploadOutcome outcome;
            outcome.result = UploadOutcome::Result::TransportFailure;
            outcome.message
                = QStringLiteral("%1：%2").arg(L("PublishFail"), QStringLiteral("an upload is already running"));
            finish(outcome);
        }
    });
}

void UploadFlow::transportProgress(qint64 bytesSent)
{
    if (m_stage != Stage::Uploading) {
        return;
    }
    m_progress.update(bytesSent, m_uploadClock.elapsed());
    Q_EMIT progress(m_progress);
}

void UploadFlow::uploadAnswered(const UploadResult& result)
{
    if (m_stage != Stage::Uploading) {
        return;
    }
    RetryPolicy::UploadRetry verdict = RetryPolicy::forUpload(result);
    if (verdict == RetryPolicy::UploadRetry::Resend) {
        // Asks for the coming attempt, since retryLater() raises the counter only later. A
        // negative pause means no resend.
        const int pause = m_policy.uploadPauseMs(result, m_attempt + 1);
        // Each resend carries the whole package: the endpoint takes one POST.
        if (pause >= 0 && retryLater(result.error, pause)) {
            qCInfo(lcUploadFlow).noquote()
                << "upload failed before the service had all of it, sending again:" << result.error << result.detail;
            return;
        }
        // With no resend left, outcomeOf() judges the failure by its kind. MayBePublished never
        // gets here and is passed on as it is.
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
        // No answer named a page, so the address is built from the short link that was asked for.
        outcome.pageUrl = pageAddress(outcome.shortcut);
        outcome.message = L("UploadMayBePublished").arg(outcome.pageUrl);
        return outcome;
    }
    const UploadSteps::Outcome answer = UploadSteps::outcome(result.answer, result.error);
    outcome.message = answer.text;
    if (answer.succeeded) {
        outcome.result = Result::Published;
        // The link the service answered with replaces the requested one, and the page address
        // below follows it.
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
        // Takes what is left. HTTP 500 with a "code" in its answer lands here as a refusal;
        // without one it is a transport failure, as 503 and 429 are in either case.
        outcome.result = Result::Refused;
    }
    outcome.pageUrl = pageAddress(outcome.shortcut);
    return outcome;
}

void UploadFlow::finish(UploadOutcome outcome)
{
    m_retryTimer.stop();
    m_send = nullptr;
    outcome.retries = m_retries;
    // The clock is invalid when the flow ends during the short link check, which gives 0.
    // Invalidating it below keeps an earlier upload's time out of a later outcome.
    outcome.durationMs = m_uploadClock.isValid() ? m_uploadClock.elapsed() : 0;
    if (outcome.published()) {
        m_progress.update(m_progress.total(), outcome.durationMs);
    }
    m_uploadClock.invalidate();
    // uploadEnded is emitted while the stage is still Uploading, and only if something was being
    // sent; finished follows for a cancelled check as well.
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
    m_send = nullptr;
    // A sign-in request belongs to the caller's function, not to the transport, so it is not
    // stopped here; signInAnswered() drops its late answer. m_transport is still null when the
    // constructor sets the first one.
    if (was == Stage::Inspecting) {
        m_inspection->cancel();
    } else if (m_transport && isBusy() && was != Stage::SigningIn) {
        m_transport->cancel();
    }
    switch (was) {
    case Stage::Uploading:
    case Stage::CheckingShortcut:
        // Only the stages entered through upload() owe the caller a finished signal; the earlier
        // steps just return to Idle.
        finish(UploadOutcome {});
        break;
    case Stage::SigningIn:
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
