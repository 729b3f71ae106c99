// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/HeadlessUpload.h"

#include "account/SRLoginModel.h"
#include "formats/QRCode.h"
#include "packages/InspectionJob.h"
#include "packages/PackageInspector.h"
#include "platform/Localization.h"
#include "service/CloudClient.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "service/NetworkAccess.h"
#include "upload/PublishSettings.h"
#include "upload/UploadFlow.h"
#include "upload/UploadForm.h"
#include "upload/UploadProgress.h"
#include "upload/UploadSteps.h"
#include "upload/UploadTransport.h"
#include "upload/Uploader.h"

#include <QDateTime>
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
constexpr qint64 kPlainProgressIntervalMs = 5000;

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

QString failureMessage(const QVariantMap& failure)
{
    const QString message = failure.value(QStringLiteral("message")).toString();
    return message.isEmpty() ? QStringLiteral("code %1").arg(failure.value(QStringLiteral("code")).toString())
                             : message;
}
} // namespace

QString HeadlessUpload::installTypesText()
{
    QString text;
    for (const PublishSettings::InstallType& type : PublishSettings::installTypes()) {
        text += QStringLiteral("  %1  %2: %3%4\n")
                    .arg(type.number)
                    .arg(L(type.nameKey), QString::fromLatin1(type.summary),
                        type.number == PublishSettings::kPasswordInstallType
                            ? QStringLiteral(" (needs --password or --password-file)")
                            : QString());
    }
    return text;
}

int HeadlessUpload::runCommand(const Options& options)
{
    const int status = HeadlessUpload().run(options);
    // The inspection's folder is removed on a worker thread: done before the process ends.
    InspectionJob::waitForWorkers();
    return status;
}

HeadlessUpload::HeadlessUpload(QObject* parent)
    : QObject(parent)
    , m_flow(std::make_unique<UploadFlow>())
{
    connect(m_flow.get(), &UploadFlow::inspected, this,
        [this] { m_flow->prepare(m_flow->appInfo(), m_options.path, m_flow->type()); });
    connect(m_flow.get(), &UploadFlow::inspectionFailed, this,
        [this](const QString& reason) { finish(BadArguments, reason); });
    connect(m_flow.get(), &UploadFlow::prepared, this, &HeadlessUpload::prepared);
    connect(m_flow.get(), &UploadFlow::prepareFailed, this, &HeadlessUpload::prepareFailed);
    connect(m_flow.get(), &UploadFlow::shortcutChecked, this, [this](const ServiceReply&, bool taken) {
        if (taken) {
            finish(Refused,
                QStringLiteral("%1 (%2)").arg(L("ChangeURL"), m_settings.value(QStringLiteral("shortcut")).toString()));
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
    m_options = options;
    RetryPolicy policy = RetryPolicy::fromSettings();
    if (options.retries) {
        policy.maxRetries = *options.retries;
    }
    m_flow->setRetryPolicy(policy);
    m_terminal = isatty(fileno(stderr)) != 0;
    QEventLoop loop;
    m_loop = &loop;
    m_status = -1;
    QTimer::singleShot(0, this, [this] {
        if (m_options.email) {
            login();
        } else {
            inspect();
        }
    });
    if (m_status < 0) {
        loop.exec();
    }
    m_loop = nullptr;
    m_cloudClient.reset();
    if (m_status == Success) {
        printResult();
    }
    err().flush();
    return m_status;
}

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

void HeadlessUpload::retryPending(
    UploadFlow::Stage stage, int retry, int maxRetries, int pauseMs, const QString& reason)
{
    QString what;
    switch (stage) {
    case UploadFlow::Stage::Preparing:
        what = QStringLiteral("the prepare request failed");
        break;
    case UploadFlow::Stage::CheckingShortcut:
        what = QStringLiteral("the short-link check failed");
        break;
    default:
        what = QStringLiteral("the upload failed (%1)").arg(reason);
        break;
    }
    endBar();
    err() << "zeph-uploader: upload: " << what << ", retrying (" << retry << " of " << maxRetries << ") in "
          << qMax(1, (pauseMs + 999) / 1000) << " s\n";
    err().flush();
}

void HeadlessUpload::login()
{
    m_cloudClient = CloudClient::getInstance();
    m_cloudClient->loginWithEmail(*m_options.email, m_options.loginPassword, this, "loginSuccess", "loginError");
}

void HeadlessUpload::loginSuccess(const QVariant& data)
{
    const QVariantMap record = data.toMap();
    if (!DataCheck::isValidDictionary(data) || !DataCheck::isValidString(record.value(QStringLiteral("userKey")))) {
        finish(NotSignedIn, QStringLiteral("not signed in: the service's answer holds no user"));
        return;
    }
    // Stored as the window stores a login: the requests and the upload form read it.
    SRLoginModel::setLoginWithUId(record.value(QStringLiteral("userKey")).toString(),
        record.value(QStringLiteral("userAPIKey")).toString(), record);
    inspect();
}

void HeadlessUpload::loginError(const QVariantMap& failure)
{
    // Signing in changes nothing on the service: sent again like the prepare request.
    if (RetryPolicy::isRetryable(failure) && m_loginAttempt < m_flow->retryPolicy().maxRetries) {
        ++m_loginAttempt;
        err() << "zeph-uploader: upload: sign-in failed, retrying (" << m_loginAttempt << " of "
              << m_flow->retryPolicy().maxRetries << ")\n";
        err().flush();
        QTimer::singleShot(m_flow->retryPolicy().pauseMs(m_loginAttempt), this, [this] { login(); });
        return;
    }
    if (RetryPolicy::isTransportFailure(failure)) {
        transportFailure(QStringLiteral("sign-in"), failure, failure.value(QStringLiteral("proxy")).toString());
        return;
    }
    finish(NotSignedIn, QStringLiteral("not signed in: ") + failureMessage(failure));
}

void HeadlessUpload::transportFailure(const QString& what, const QVariantMap& failure, const QString& proxyFailure)
{
    finish(TransportFailure,
        proxyFailure.isEmpty() ? what + QStringLiteral(": ") + failureMessage(failure)
                               : what + QStringLiteral(": proxy failure: ") + proxyFailure);
}

void HeadlessUpload::inspect()
{
    if (!SRLoginModel::isLogged()) {
        finish(NotSignedIn, QStringLiteral("not signed in: sign in in the window, or pass --email"));
        return;
    }
    const QString workFolder = Configuration::instance().ensureWorkFolder();
    if (workFolder.isEmpty()) {
        finish(Failed, QStringLiteral("the work folder %1 cannot be used").arg(Configuration::instance().workFolder));
        return;
    }
    if (PackageInspector::kindOf(m_options.path) == PackageInspector::Kind::Archive) {
        finish(BadArguments, QStringLiteral("%1 is a folder; upload takes an .ipa or an .apk").arg(m_options.path));
        return;
    }
    // The inspection reads into a folder of its own there, so a running window's is left alone.
    m_flow->inspect(m_options.path, workFolder);
}

void HeadlessUpload::prepared()
{
    const QVariantMap appInfo = m_flow->appInfo();
    m_settings = settings(appInfo);
    if (m_options.shortcut && !UploadSteps::shortcutCanBeModified(appInfo)
        && *m_options.shortcut != m_settings.value(QStringLiteral("shortcut")).toString()) {
        err() << "zeph-uploader: upload: the app is known to the service; its short link "
              << m_settings.value(QStringLiteral("shortcut")).toString() << " stays\n";
    }
    startUpload();
}

void HeadlessUpload::prepareFailed(const ServiceReply& reply)
{
    if (reply.kind == ServiceReply::Kind::NoAnswer) {
        // Uploading without what the service knows of the app would reset its settings.
        transportFailure(QStringLiteral("prepare"), reply.failure, reply.proxyFailure);
        return;
    }
    // As in the window: the upload goes on with what the inspection found, without a short-link check.
    m_settings = settings(m_flow->appInfo());
    startUpload();
}

QVariantMap HeadlessUpload::settings(const QVariantMap& appInfo) const
{
    // The publish settings as the form starts them, with the options over them.
    const auto recordString = [&appInfo](const QString& key) {
        const QVariant value = appInfo.value(key);
        return DataCheck::isValidString(value) ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    QString shortcut = recordString(QStringLiteral("shortcutUrl")).value_or(QString());
    if (m_options.shortcut && UploadSteps::shortcutCanBeModified(appInfo)) {
        shortcut = *m_options.shortcut;
    }
    QString installType = QStringLiteral("1");
    if (m_options.installType) {
        installType = *m_options.installType;
    } else if (const auto known = recordString(QStringLiteral("installType"));
               known && PublishSettings::isInstallType(known->toInt())) {
        // As the form: a type from the service that it does not offer starts at the first.
        installType = QString::number(known->toInt());
    }
    return {
        { QStringLiteral("installType"), installType },
        { QStringLiteral("name"), m_options.name.value_or(appInfo.value(QStringLiteral("appName")).toString()) },
        { QStringLiteral("shortcut"), shortcut },
        { QStringLiteral("password"),
            m_options.password.value_or(recordString(QStringLiteral("password")).value_or(QString())) },
        { QStringLiteral("description"), m_options.description.value_or(QString()) },
    };
}

void HeadlessUpload::startUpload()
{
    // The service's own settings for a known app come in with the prepare answer: checked here,
    // before the package goes.
    const PublishSettings::Problem problem = PublishSettings::check(m_settings);
    if (problem == PublishSettings::Problem::PasswordMissing) {
        finish(BadArguments,
            QStringLiteral("install type 2 (%1) needs a password: --password or --password-file")
                .arg(L("InstallTypePassword")));
        return;
    }
    if (problem != PublishSettings::Problem::None) {
        finish(BadArguments, QStringLiteral("--install-type takes one of the form's install types"));
        return;
    }
    m_fileSize = qMax<qint64>(0, QFileInfo(m_options.path).size());
    m_lastPercent = -1;
    m_lastLine = 0;
    m_barShown = false;
    m_clock.start();
    m_progressText.start(m_fileSize, m_clock.elapsed());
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
    const int percent = m_progressText.percent();
    const int filled = percent * width / 100;
    // The line is drawn over in place; erasing to its end wipes what a longer line left (Chinese
    // characters take two columns, so counting characters would not do).
    err() << "\r[" << QString(filled, QLatin1Char('#')) << QString(width - filled, QLatin1Char(' ')) << "] "
          << m_progressText.text() << "\x1b[K";
    err().flush();
    m_barShown = true;
}

void HeadlessUpload::endBar()
{
    if (m_terminal && m_barShown) {
        err() << '\n';
        err().flush();
    }
    m_barShown = false;
    m_lastPercent = -1;
}

void HeadlessUpload::progress(qint64 sent, qint64)
{
    m_progressText.update(sent, m_clock.elapsed());
    if (m_terminal) {
        drawBar();
        return;
    }
    const int percent = qRound(UploadForm::progressValue(sent, static_cast<quint64>(m_fileSize)) * 100.0);
    if (percent == m_lastPercent) {
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_lastLine != 0 && now - m_lastLine < kPlainProgressIntervalMs) {
        return;
    }
    m_lastLine = now;
    err() << "upload: " << percent << "%\n";
    err().flush();
    m_lastPercent = percent;
}

void HeadlessUpload::uploadFinished(const UploadOutcome& outcome)
{
    m_outcome = outcome;
    if (outcome.published()) {
        // The bar ends full, and the page address goes on a line of its own.
        m_progressText.update(m_fileSize, m_clock.elapsed());
        if (m_terminal) {
            drawBar();
        } else {
            err() << "upload: 100%\n";
        }
        endBar();
        finish(Success);
        return;
    }
    endBar();
    // The transfer library's words help whoever reads a CI log.
    finish(exitStatus(outcome.result),
        outcome.detail.isEmpty() ? outcome.message : QStringLiteral("%1 (%2)").arg(outcome.message, outcome.detail));
}

void HeadlessUpload::printResult()
{
    const QString& pageUrl = m_outcome.pageUrl;
    QTextStream out(stdout);
    if (m_options.qr) {
        // With --json the code goes to stderr, so that stdout stays one JSON object.
        QTextStream code(m_options.json ? stderr : stdout);
        code << QRCode::encode(pageUrl.toUtf8()).toTextBlocks();
        code.flush();
    }
    if (!m_options.json) {
        out << pageUrl << '\n';
        return;
    }
    QVariantMap appInfo = m_flow->appInfo();
    appInfo.remove(QStringLiteral("iconPath")); // inside the extraction, which is gone
    appInfo.remove(QStringLiteral("password"));
    QVariantMap settings = m_settings;
    settings.remove(QStringLiteral("password"));
    const QJsonObject result {
        { QStringLiteral("appInfo"), QJsonObject::fromVariantMap(appInfo) },
        { QStringLiteral("settings"), QJsonObject::fromVariantMap(settings) },
        { QStringLiteral("shortcut"), m_outcome.shortcut },
        { QStringLiteral("pageUrl"), pageUrl },
        { QStringLiteral("retries"), m_outcome.retries + m_loginAttempt },
        { QStringLiteral("sha256"), QString::fromLatin1(m_outcome.sha256) },
        { QStringLiteral("durationMs"), m_outcome.durationMs },
    };
    out << QJsonDocument(result).toJson(QJsonDocument::Compact) << '\n';
}
