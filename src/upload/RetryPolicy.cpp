// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/RetryPolicy.h"

#include "platform/DefaultsStore.h"
#include "service/CloudClientRequest.h"

#include <QtGlobal>
#include <algorithm>

namespace {
constexpr int kMaxSetting = 20;
constexpr int kMaxPauseMs = 60000;
// The code the service client gives to a request that brought no answer.
constexpr int kNoAnswerCode = 100;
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
    return failure.value(QStringLiteral("code")).toString().toInt() == kNoAnswerCode
        || failure.value(QString::fromLatin1(CloudClientRequest::kFailureHttpStatus)).toString().toInt() >= 500;
}
