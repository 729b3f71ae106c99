// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVariantMap>

/**
 * @brief When a failed request is sent again: transport failures (refused or reset
 * connections, time-outs, HTTP 5xx) up to maxRetries times, with pauses that double.
 * A refusal by the service (a "code" other than 0, or an HTTP 4xx) is never retried.
 */
struct RetryPolicy
{
    int maxRetries = 3;
    int firstPauseMs = 1000;

    /** The per-user setting "uploadRetries" (default 3) and ZEPH_RETRY_PAUSE_MS for the first pause. */
    static RetryPolicy fromSettings();

    /** The pause before retry @p retry (1 for the first). */
    int pauseMs(int retry) const;

    /** A failure record of the service client that came from the way there, not from the service. */
    static bool isTransportFailure(const QVariantMap& failure);
};
