// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryRecorder.h"

#include "account/SRLoginModel.h"
#include "history/UploadHistory.h"
#include "upload/UploadFlow.h"

#include <QFileInfo>

// Turns the outcome of an ended upload into a history record and stores it. attach() waits for a
// flow's uploadEnded and passes the flow's app info, settings, path and type to record(), which
// goes on only for a signed-in user. recordOf() then decides whether the outcome is kept and fills
// in the record. recordEveryUpload() must run before the first flow whose uploads are to be
// recorded is made.
std::optional<UploadRecord> HistoryRecorder::recordOf(const QString& account, const QVariantMap& appInfo,
    const QVariantMap& settings, const QString& filePath, const QString& type, const UploadOutcome& outcome)
{
    using Result = UploadOutcome::Result;
    UploadRecord r;
    switch (outcome.result) {
    case Result::Published:
        r.outcome = UploadRecord::Published;
        break;
    case Result::MayBePublished:
        r.outcome = UploadRecord::MayBePublished;
        break;
    case Result::Refused:
        r.outcome = UploadRecord::Failed;
        break;
    case Result::TransportFailure:
        // An HTTP answer came back (a 5xx without the service's envelope): it got there and failed.
        if (outcome.httpStatus < 200) {
            return std::nullopt;
        }
        r.outcome = UploadRecord::Failed;
        break;
    case Result::ProxyFailure:
    case Result::Cancelled:
        return std::nullopt;
    }
    if (account.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo file(filePath);
    r.account = account;
    r.durationMs = outcome.durationMs;
    // Counted back from now, so the record has to be made as the upload ends: with a durationMs of
    // 30000 at 10:00:30, uploadedAt becomes 10:00:00.
    r.uploadedAt = QDateTime::currentDateTimeUtc().addMSecs(-outcome.durationMs);
    const QString name = settings.value(QStringLiteral("name")).toString();
    r.appName = name.isEmpty() ? appInfo.value(QStringLiteral("appName")).toString() : name;
    r.identifier = appInfo.value(QStringLiteral("packageName")).toString();
    r.version = appInfo.value(QStringLiteral("appVersion")).toString();
    r.build = appInfo.value(QStringLiteral("appBuild")).toString();
    r.platform = type;
    r.icon = UploadHistory::smallIcon(appInfo.value(QStringLiteral("iconPath")).toString());
    r.filePath = file.absoluteFilePath();
    r.fileName = file.fileName();
    // The size measured by the upload wins; the one on disk is a fallback, and QFileInfo gives 0
    // for a file that is gone.
    r.fileSize = outcome.fileBytes > 0 ? outcome.fileBytes : file.size();
    r.sha256 = outcome.sha256;
    r.pageUrl = outcome.pageUrl;
    r.shortLink = outcome.shortcut;
    r.installType = settings.value(QStringLiteral("installType")).toInt();
    r.description = settings.value(QStringLiteral("description")).toString();
    r.retries = outcome.retries;
    if (r.outcome != UploadRecord::Published) {
        r.message = outcome.message;
    }
    return r;
}

void HistoryRecorder::record(const QVariantMap& appInfo, const QVariantMap& settings, const QString& filePath,
    const QString& type, const UploadOutcome& outcome, UploadHistory* history)
{
    if (!SRLoginModel::isLogged()) {
        return;
    }
    const auto r = recordOf(SRLoginModel::currentUid().toString(), appInfo, settings, filePath, type, outcome);
    if (!r) {
        return;
    }
    if (!history) {
        history = UploadHistory::shared();
    }
    history->add(*r);
}

void HistoryRecorder::attach(UploadFlow& flow)
{
    // The flow is also the context object, so the connection ends with it and the captured
    // reference cannot outlive it.
    QObject::connect(&flow, &UploadFlow::uploadEnded, &flow, [&flow](const UploadOutcome& outcome) {
        record(flow.appInfo(), flow.settings(), flow.filePath(), flow.type(), outcome);
    });
}

void HistoryRecorder::recordEveryUpload()
{
    // A function-local static is initialised once, even when several threads call this, so a
    // second call adds no second observer.
    static const bool installed = [] {
        UploadFlow::observeEveryFlow(&HistoryRecorder::attach);
        return true;
    }();
    Q_UNUSED(installed)
}
