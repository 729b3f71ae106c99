// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/HeadlessUpload.h"

#include "account/SRLoginModel.h"
#include "formats/QRCode.h"
#include "packages/InspectionJob.h"
#include "packages/PackageInspector.h"
#include "platform/Localization.h"
#include "service/CloudClient.h"
#include "service/CloudClientRequest.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "service/NetworkAccess.h"
#include "service/ServiceReply.h"
#include "upload/PublishSettings.h"
#include "upload/UploadCommand.h"
#include "upload/UploadFlow.h"
#include "upload/UploadForm.h"
#include "upload/UploadProgress.h"
#include "upload/UploadSteps.h"
#include "upload/UploadTransport.h"
#include "upload/Uploader.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <unistd.h>

namespace {
// Runs one upload from the command line and turns its course into an exit status, messages on
// stderr and a result on stdout. run() waits in a local event loop while UploadFlow does the work;
// the flow's signals lead from the sign-in, if one is asked for, through start(), then prepared()
// or prepareFailed(), to startUpload() and uploadFinished(). An end is reported through finish(),
// which stores the status and stops the loop. m_settings is filled once the preparation has ended,
// and both the upload and the printed result read it.
constexpr qint64 kPlainProgressIntervalMs = 5000;

// One shared stream, made on first use. QTextStream buffers, so a line that has to be seen at once
// needs a flush() after it.
QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The command speaks English; the window says the same in the string table's words.
constexpr const char* kShortcutRule
    = "a short link is one segment of the page address: no blank, /, \\, ? or #, and not . or ..";

/** What a failed request says in the command's English; the service's own words quoted. */
QString failureMessage(const QVariantMap& failure)
{
    // The HTTP status comes first: a record that carries one reads "no answer from the service
    // (HTTP 502)" even if it also holds a message.
    const QString status = failure.value(QString::fromLatin1(CloudClientRequest::kFailureHttpStatus)).toString();
    if (!status.isEmpty()) {
        return QStringLiteral("no answer from the service (HTTP %1)").arg(status);
    }
    if (RetryPolicy::isTransportFailure(failure)) {
        const NetworkCause cause = NetworkFailure::fromName(failure.value(QStringLiteral("cause")).toString());
        const QString host = failure.value(QStringLiteral("host")).toString();
        // The English sentences are built around the host, so a record without one, or without a
        // known cause, gets the general wording.
        return cause == NetworkCause::None || host.isEmpty() ? QStringLiteral("no answer from the service")
                                                             : NetworkFailure::englishText(cause, host);
    }
    const QString message = failure.value(QStringLiteral("message")).toString();
    // The quotes mark words that are the service's, not the command's. A record without a message
    // falls back to its code, as in: code 1001.
    return message.isEmpty() ? QStringLiteral("code %1").arg(failure.value(QStringLiteral("code")).toString())
                             : QStringLiteral("\"%1\"").arg(message);
}
} // namespace

int HeadlessUpload::runCommand(const Options& options)
{
    // The object is a temporary that is destroyed, with its flow, at the end of this statement.
    // Work its destruction hands to a worker is thus already under way when the wait below begins.
    const int status = HeadlessUpload().run(options);
    // The inspection's folder is removed on a worker thread: done before the process ends.
    InspectionJob::waitForWorkers();
    return status;
}

HeadlessUpload::HeadlessUpload(QObject* parent)
    : QObject(parent)
    , m_flow(std::make_unique<UploadFlow>())
{
    connect(m_flow.get(), &UploadFlow::signInEnded, this, &HeadlessUpload::signInEnded);
    // A package that cannot be inspected counts as a bad argument, not as a failed upload.
    connect(m_flow.get(), &UploadFlow::inspectionFailed, this,
        [this](const QString& reason) { finish(BadArguments, reason); });
    connect(m_flow.get(), &UploadFlow::prepared, this, &HeadlessUpload::prepared);
    connect(m_flow.get(), &UploadFlow::prepareFailed, this, &HeadlessUpload::prepareFailed);
    // Only a taken link ends the run. The reply itself is ignored, so a check that brought no
    // answer does not stop the upload here.
    connect(m_flow.get(), &UploadFlow::shortcutChecked, this, [this](const ServiceReply&, bool taken) {
        if (taken) {
            finish(Refused,
                QStringLiteral("the short link %1 is taken by another app; choose another with --shortcut")
                    .arg(m_settings.value(QStringLiteral("shortcut")).toString()));
        }
    });
    connect(m_flow.get(), &UploadFlow::retryPending, this, &HeadlessUpload::retryPending);
    connect(m_flow.get(), &UploadFlow::progress, this, &HeadlessUpload::progress);
    connect(m_flow.get(), &UploadFlow::finished, this, &HeadlessUpload::uploadFinished);
}

HeadlessUpload::~HeadlessUpload() = default;

UploadFlow* HeadlessUpload::flow() const
{
    return m_flow.get();
}

// Cancelled has no status of its own and ends as Failed. ProxyFailure shares the transport status;
// the message is what tells the two apart.
int HeadlessUpload::exitStatus(UploadOutcome::Result result)
{
    switch (result) {
    case UploadOutcome::Result::Published:
        return Success;
    case UploadOutcome::Result::Refused:
        return Refused;
    case UploadOutcome::Result::TransportFailure:
    case UploadOutcome::Result::ProxyFailure:
        return TransportFailure;
    case UploadOutcome::Result::MayBePublished:
        return MayBePublished;
    case UploadOutcome::Result::Cancelled:
        break;
    }
    return Failed;
}

int HeadlessUpload::run(const Options& options)
{
    // Kept as a member because the steps that read the options run later, from the event loop.
    m_options = options;
    RetryPolicy policy = RetryPolicy::fromSettings();
    // Tests whether the option was given, not its value: an explicit 0 replaces the number from
    // the settings and turns retries off.
    if (options.retries) {
        policy.maxRetries = *options.retries;
    }
    m_flow->setRetryPolicy(policy);
    m_flow->setPresetSettings(presetSettings());
    // Asks about stderr, where the progress goes, not stdout: with the result redirected to a file
    // the bar is still drawn.
    m_terminal = isatty(fileno(stderr)) != 0;
    // A short link that cannot name a page is refused before anything is sent, the sign-in included.
    if (options.shortcut && !PublishSettings::isOneSegment(*options.shortcut)) {
        finish(BadArguments, QStringLiteral("--shortcut %1: %2").arg(*options.shortcut, QLatin1String(kShortcutRule)));
        err().flush();
        return m_status;
    }
    QEventLoop loop;
    m_loop = &loop;
    // A negative value means that no end has been reported yet, so the exit statuses must not be
    // negative.
    m_status = -1;
    // The first step waits for the loop to turn. start() can call finish() straight away, and
    // quit() has no effect on a loop that is not running yet, so a direct call would lose that
    // end.
    QTimer::singleShot(0, this, [this] {
        if (m_options.email) {
            login();
        } else {
            start();
        }
    });
    if (m_status < 0) {
        loop.exec();
    }
    // The loop is a local of this method; with the pointer cleared, a late finish() does not reach
    // for it.
    m_loop = nullptr;
    m_cloudClient.reset();
    // Printed only on success, so a failed run leaves stdout empty for a script that reads the
    // address from it.
    if (m_status == Success) {
        printResult();
    }
    err().flush();
    return m_status;
}

// Reports an end but does not stop the caller, which has to return by itself. A second call
// overwrites the status of the first. An empty message prints nothing, as on success.
void HeadlessUpload::finish(int status, const QString& message)
{
    if (!message.isEmpty()) {
        err() << "zeph-uploader: upload: " << message << '\n';
        err().flush();
    }
    m_status = status;
    if (m_loop) {
        m_loop->quit();
    }
}

void HeadlessUpload::retryPending(UploadFlow::Stage stage, int retry, int maxRetries, int pauseMs, const QString&)
{
    QString what;
    switch (stage) {
    case UploadFlow::Stage::SigningIn:
        what = QStringLiteral("sign-in failed");
        break;
    case UploadFlow::Stage::Preparing:
        what = QStringLiteral("the prepare request failed");
        break;
    case UploadFlow::Stage::CheckingShortcut:
        what = QStringLiteral("the short-link check failed");
        break;
    default:
        // The transfer's own words are in the diagnostic lines (--verbose).
        what = QStringLiteral("the upload broke off before the service had all of it");
        break;
    }
    // Ends a bar that is still on the line, so that the message starts on a line of its own.
    endBar();
    // The pause is rounded up to whole seconds and is at least 1: 1500 ms gives (1500 + 999) /
    // 1000 = 2, and 0 ms is shown as 1.
    err() << "zeph-uploader: upload: " << what << ", retrying (" << retry << " of " << maxRetries << ") in "
          << qMax(1, (pauseMs + 999) / 1000) << " s\n";
    err().flush();
}

// Needs m_options.email to be set, which run() has tested. The request is handed over as a
// function so that the flow can run it again; each answer goes back through signInAnswered(), and
// the final one comes out as signInEnded().
void HeadlessUpload::login()
{
    // Signing in changes nothing on the service: sent again like the prepare request.
    m_flow->signIn([this] {
        m_cloudClient = CloudClient::getInstance();
        m_cloudClient->loginWithEmail(*m_options.email, m_options.loginPassword,
            [this](const ServiceReply& reply) { m_flow->signInAnswered(reply); });
    });
}

void HeadlessUpload::signInEnded(const ServiceReply& reply)
{
    // Silence and refusal get different exit statuses, so that a script can tell a network
    // failure, worth another run, from a wrong login.
    if (reply.kind == ServiceReply::Kind::NoAnswer) {
        transportFailure(QStringLiteral("sign-in"), reply.failure, reply.proxyFailure);
        return;
    }
    if (reply.kind == ServiceReply::Kind::Refused) {
        finish(NotSignedIn, QStringLiteral("not signed in: ") + failureMessage(reply.failure));
        return;
    }
    const QVariantMap record = reply.data.toMap();
    // An answer of success without a user key still counts as not signed in, and is turned away
    // before anything is stored.
    if (!DataCheck::isValidDictionary(reply.data)
        || !DataCheck::isValidString(record.value(QStringLiteral("userKey")))) {
        finish(NotSignedIn, QStringLiteral("not signed in: the service's answer holds no user"));
        return;
    }
    // Stored as the window stores a login: the requests and the upload form read it.
    SRLoginModel::setLoginWithUId(record.value(QStringLiteral("userKey")).toString(),
        record.value(QStringLiteral("userAPIKey")).toString(), record);
    start();
}

// What the proxy said takes the place of the general wording. With "prepare" the line reads
// "prepare: proxy failure: ..." or, without a proxy failure, "prepare: no answer from the
// service".
void HeadlessUpload::transportFailure(const QString& what, const QVariantMap& failure, const QString& proxyFailure)
{
    finish(TransportFailure,
        proxyFailure.isEmpty() ? what + QStringLiteral(": ") + failureMessage(failure)
                               : what + QStringLiteral(": proxy failure: ") + proxyFailure);
}

void HeadlessUpload::start()
{
    // Passes for a login stored earlier as well as for one that signInEnded() has just stored,
    // which is why that method stores it before it calls here.
    if (!SRLoginModel::isLogged()) {
        finish(NotSignedIn, QStringLiteral("not signed in: sign in in the window, or pass --email"));
        return;
    }
    // After Started there is nothing more to do here: the flow's signals carry the run on. The
    // other two results end it at once, with statuses that tell an unusable work folder from a
    // wrong path.
    switch (m_flow->start(m_options.path)) {
    case UploadFlow::Start::Started:
        break;
    case UploadFlow::Start::NoWorkFolder:
        finish(Failed, QStringLiteral("the work folder %1 cannot be used").arg(Configuration::instance().workFolder));
        break;
    case UploadFlow::Start::NotAPackage:
        finish(BadArguments,
            QStringLiteral("%1 is %2; upload takes an .ipa or an .apk")
                .arg(m_options.path,
                    QFileInfo(m_options.path).isDir() ? QStringLiteral("a folder")
                                                      : QStringLiteral("no package name")));
        break;
    }
}

void HeadlessUpload::prepared()
{
    m_settings = m_flow->startingSettings();
    // A short link asked for on the command line gives way to the one the service has for a known
    // app. That is a notice, not an error, and it is left out when both are the same.
    if (m_options.shortcut && !UploadSteps::shortcutCanBeModified(m_flow->appInfo())
        && *m_options.shortcut != m_settings.value(QStringLiteral("shortcut")).toString()) {
        err() << "zeph-uploader: upload: the app is known to the service; its short link "
              << m_settings.value(QStringLiteral("shortcut")).toString() << " stays\n";
    }
    startUpload();
}

// A refusal and a missing answer part ways here: the first lets the upload go on, the second ends
// the run.
void HeadlessUpload::prepareFailed(const ServiceReply& reply)
{
    if (reply.kind == ServiceReply::Kind::NoAnswer) {
        // Uploading without what the service knows of the app would reset its settings.
        transportFailure(QStringLiteral("prepare"), reply.failure, reply.proxyFailure);
        return;
    }
    // As in the window: the upload goes on with what the inspection found, without a short-link check.
    m_settings = m_flow->startingSettings();
    startUpload();
}

QVariantMap HeadlessUpload::presetSettings() const
{
    QVariantMap preset;
    // Only options that were given get a key. One given as an empty string is inserted too, and so
    // differs from one left out.
    const auto give = [&preset](const char* key, const std::optional<QString>& value) {
        if (value) {
            preset.insert(QLatin1String(key), *value);
        }
    };
    give("name", m_options.name);
    give("shortcut", m_options.shortcut);
    give("installType", m_options.installType);
    give("password", m_options.password);
    give("description", m_options.description);
    return preset;
}

void HeadlessUpload::startUpload()
{
    // The service's own settings for a known app come in with the prepare answer: checked here,
    // before the package goes.
    const PublishSettings::Problem problem = PublishSettings::check(m_settings);
    if (problem == PublishSettings::Problem::PasswordMissing) {
        finish(
            BadArguments, QStringLiteral("install type 2 (password) needs a password: --password or --password-file"));
        return;
    }
    if (problem == PublishSettings::Problem::ShortcutNotOneSegment) {
        finish(BadArguments,
            QStringLiteral("the short link %1: %2")
                .arg(m_settings.value(QStringLiteral("shortcut")).toString(), QLatin1String(kShortcutRule)));
        return;
    }
    // Catches whatever problem is left and words it as a wrong install type. A new Problem value
    // needs its own branch above this one.
    if (problem != PublishSettings::Problem::None) {
        finish(BadArguments, QStringLiteral("--install-type takes one of the form's install types"));
        return;
    }
    // Starting from -1 lets the first progress line through, even at 0 percent, without waiting
    // for the interval.
    m_lastPercent = -1;
    m_lastLineMs = -1;
    m_barShown = false;
    // Another kind of transport makes the cast give null and keeps its own interval. The terminal
    // gets the shorter one because the bar is redrawn on every signal, while plain lines are
    // thinned out in progress().
    if (auto* service = qobject_cast<ServiceTransport*>(m_flow->transport())) {
        service->uploader()->setProgressInterval(m_terminal ? 200 : 1000);
    }
    if (!m_flow->upload(m_settings)) {
        finish(Failed, QStringLiteral("the upload could not start"));
    }
}

void HeadlessUpload::drawBar()
{
    constexpr int width = 30;
    const UploadProgress& progress = m_flow->uploadProgress();
    const int percent = progress.percent();
    // Whole-number division rounds down: 50 percent fills 15 of the 30 places, and 99 percent
    // gives 2970 / 100 = 29, so the bar is full only at 100. The padding below relies on a percent
    // between 0 and 100.
    const int filled = percent * width / 100;
    // The line is drawn over in place; erasing to its end wipes what a longer line left (Chinese
    // characters take two columns, so counting characters would not do).
    err() << "\r[" << QString(filled, QLatin1Char('#')) << QString(width - filled, QLatin1Char(' ')) << "] "
          << UploadCommand::progressText(progress) << "\x1b[K";
    err().flush();
    m_barShown = true;
}

void HeadlessUpload::endBar()
{
    // Without a bar on the line no line break is written, so calling this twice leaves no blank
    // line.
    if (m_terminal && m_barShown) {
        err() << '\n';
        err().flush();
    }
    m_barShown = false;
    // Forgetting the last percent and time lets the first progress after a retry show at once,
    // even if it repeats a number.
    m_lastPercent = -1;
    m_lastLineMs = -1;
}

void HeadlessUpload::progress(const UploadProgress& progress)
{
    if (m_terminal) {
        drawBar();
        return;
    }
    // The share sent is scaled and rounded to the nearest whole percent: 0.126 becomes 13.
    const int percent
        = qRound(UploadForm::progressValue(progress.sent(), static_cast<quint64>(progress.total())) * 100.0);
    if (percent == m_lastPercent) {
        return;
    }
    // A line at most every few seconds, on the flow's clock.
    const qint64 now = progress.elapsedMs();
    // After a line at 1000 ms, a signal at 5999 ms is dropped and one at 6000 ms is printed. The
    // test for a negative value lets the first line pass.
    if (m_lastLineMs >= 0 && now - m_lastLineMs < kPlainProgressIntervalMs) {
        return;
    }
    m_lastLineMs = now;
    err() << "upload: " << percent << "%\n";
    err().flush();
    // Set only for a line that was printed, so a percent held back by the interval can still be
    // shown by a later signal.
    m_lastPercent = percent;
}

void HeadlessUpload::uploadFinished(const UploadOutcome& outcome)
{
    // Kept because printResult() runs after the loop has ended.
    m_outcome = outcome;
    if (outcome.published()) {
        // The bar ends full (the flow counts every byte as sent), and the page address goes on a line of its own.
        if (m_terminal) {
            drawBar();
        } else {
            // Written outright, since the interval in progress() may have held back the last line.
            err() << "upload: 100%\n";
        }
        endBar();
        finish(Success);
        return;
    }
    // Comes before finish(), so that the error does not run on behind an unfinished bar.
    endBar();
    finish(exitStatus(outcome.result), UploadCommand::outcomeText(outcome));
}

void HeadlessUpload::printResult()
{
    const QString& pageUrl = m_outcome.pageUrl;
    QTextStream out(stdout);
    if (m_options.qr) {
        // With --json the code goes to stderr, so that stdout stays one JSON object.
        QTextStream code(m_options.json ? stderr : stdout);
        code << QRCode::encode(pageUrl.toUtf8()).toTextBlocks();
        // This stream and the one for the address buffer separately, so the code is flushed before
        // the address is written to the same stdout.
        code.flush();
    }
    if (!m_options.json) {
        out << pageUrl << '\n';
        return;
    }
    // Works on copies, as does the settings map below: the keys removed for printing stay in the
    // flow's data and in m_settings.
    QVariantMap appInfo = m_flow->appInfo();
    appInfo.remove(QStringLiteral("iconPath")); // inside the extraction, which is gone
    appInfo.remove(QStringLiteral("password"));
    QVariantMap settings = m_settings;
    settings.remove(QStringLiteral("password"));
    // QJsonObject keeps its keys sorted, so the order in this list does not set the order in the
    // output.
    const QJsonObject result {
        { QStringLiteral("appInfo"), QJsonObject::fromVariantMap(appInfo) },
        { QStringLiteral("settings"), QJsonObject::fromVariantMap(settings) },
        { QStringLiteral("shortcut"), m_outcome.shortcut },
        { QStringLiteral("pageUrl"), pageUrl },
        { QStringLiteral("retries"), m_outcome.retries },
        { QStringLiteral("sha256"), QString::fromLatin1(m_outcome.sha256) },
        { QStringLiteral("durationMs"), m_outcome.durationMs },
    };
    out << QJsonDocument(result).toJson(QJsonDocument::Compact) << '\n';
}
