// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVariantMap>

struct UploadResult;

/**
 * @brief When a failed request is sent again, and after how long.
 *
 * A request that changes nothing on the service (prepare, short-link check) is sent again
 * after a transport failure (refused or reset connections, time-outs, HTTP 5xx without an
 * answer of the service), up to maxRetries times, with pauses that double; never after an
 * untrusted certificate, a redirect to another origin or a setting that cannot work. The upload is sent
 * again only while the service cannot have received all of it; see forUpload(). A refusal by
 * the service is never sent again.
 */
struct RetryPolicy
{
    static constexpr int kMaxPauseMs = 60000;

    int maxRetries = 3;
    int firstPauseMs = 1000;

    /** The per-user setting "uploadRetries" (default 3) and ZEPH_RETRY_PAUSE_MS for the first pause. */
    static RetryPolicy fromSettings();

    /** The pause before retry @p retry (1 for the first). */
    int pauseMs(int retry) const;

    /** A failure record of the service client that came from the way there, not from the service. */
    static bool isTransportFailure(const QVariantMap& failure);
    /** A failure of the way there that sending again could mend (not a certificate, a redirect or a setting). */
    static bool isRetryable(const QVariantMap& failure);

    enum class UploadRetry {
        No, ///< an answer to show, or a failure that sending again would not mend
        Resend, ///< the service cannot have the whole package, or asked to be asked again
        MayBePublished, ///< all of it went out and no answer came: sending again could publish it twice
    };
    static UploadRetry forUpload(const UploadResult& result);

    /**
     * The pause before resending the upload for the @p retry-th time: the answer's Retry-After
     * when it gave one, else pauseMs(). -1 when the Retry-After is longer than kMaxPauseMs.
     */
    int uploadPauseMs(const UploadResult& result, int retry) const;
};
