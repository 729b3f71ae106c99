// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/RetryPolicy.h"

#include "platform/DefaultsStore.h"
#include "service/ServiceReply.h"
#include "upload/Uploader.h"

#include <QtGlobal>
#include <algorithm>

namespace {
constexpr int kMaxSetting = 20;

bool isBusyStatus(long status)
{
    return status == 503 || status == 429;
}
} // namespace

RetryPolicy RetryPolicy::fromSettings()
{
    RetryPolicy policy;
    bool ok = false;
    const int retries = DefaultsStore::standard().value(QStringLiteral("uploadRetries")).toString().toInt(&ok);
    if (ok) {
        policy.maxRetries = std::clamp(retries, 0, kMaxSetting);
    }
    const int pause = qEnvironmentVariableIntValue("ZEPH_RETRY_PAUSE_MS", &ok);
    if (ok) {
        policy.firstPauseMs = std::clamp(pause, 0, kMaxPauseMs);
    }
    return policy;
}

int RetryPolicy::pauseMs(int retry) const
{
    const qint64 pause = static_cast<qint64>(firstPauseMs) << std::clamp(retry - 1, 0, 10);
    return static_cast<int>(std::min<qint64>(pause, kMaxPauseMs));
}

bool RetryPolicy::isTransportFailure(const QVariantMap& failure)
{
    return ServiceReply::fromFailureRecord(failure).kind == ServiceReply::Kind::NoAnswer;
}

bool RetryPolicy::isRetryable(const QVariantMap& failure)
{
    return ServiceReply::fromFailureRecord(failure).isRetryable();
}

RetryPolicy::UploadRetry RetryPolicy::forUpload(const UploadResult& result)
{
    using Failure = UploadResult::Failure;
    // "Not now" from the service or its gateway: nothing was taken in.
    if (result.failure == Failure::HttpStatus && isBusyStatus(result.httpStatus)) {
        return UploadRetry::Resend;
    }
    switch (result.failure) {
    case Failure::None:
        return UploadRetry::No;
    case Failure::BadAnswer:
        // A 2xx that is no envelope (a gateway's page) after the whole body: the service may
        // have taken it in behind the gateway.
        return result.bodySent ? UploadRetry::MayBePublished : UploadRetry::No;
    case Failure::Transport:
    case Failure::Proxy:
        if (!NetworkFailure::isRetryable(result.cause)) {
            return UploadRetry::No; // a certificate or a setting: sending again would not mend it
        }
        // Sent means the last byte went out: a cut before it leaves the service with part of it.
        return result.bodySent ? UploadRetry::MayBePublished : UploadRetry::Resend;
    case Failure::HttpStatus:
        if (result.answer.contains(QStringLiteral("code")) || result.httpStatus < 500) {
            return UploadRetry::No; // the service's own answer, or a refusal of the request
        }
        return result.bodySent ? UploadRetry::MayBePublished : UploadRetry::Resend;
    }
    return UploadRetry::No;
}

int RetryPolicy::uploadPauseMs(const UploadResult& result, int retry) const
{
    if (result.retryAfterSeconds < 0 || !isBusyStatus(result.httpStatus)) {
        return pauseMs(retry);
    }
    const qint64 pause = static_cast<qint64>(result.retryAfterSeconds) * 1000;
    return pause > kMaxPauseMs ? -1 : static_cast<int>(pause);
}
