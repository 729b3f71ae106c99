// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/TransferFailure.h"

#include "platform/Localization.h"

#include <curl/curl.h>

// Turns libcurl result codes into a cause and a localized sentence. cause() groups related codes,
// this overload picks a general sentence for the group, and the overload with a host passes cause
// and host to NetworkFailure where the host helps to explain the failure. No state is kept, so the
// calls need no order.
QString TransferFailure::text(int curlCode)
{
    const auto code = static_cast<CURLcode>(curlCode);
    // Tested before cause(), which files both codes under Other and would lose the hint at the
    // local file.
    if (code == CURLE_READ_ERROR || code == CURLE_FILE_COULDNT_READ_FILE) {
        return L("TransferFileUnreadable");
    }
    switch (cause(curlCode)) {
    case NetworkCause::UnknownHost:
        return L("TransferHostUnknown");
    case NetworkCause::Proxy:
        return L("TransferProxyFailed");
    case NetworkCause::ConnectionRefused:
        return L("TransferCannotConnect");
    case NetworkCause::TimedOut:
        return L("TransferTimedOut");
    case NetworkCause::UntrustedCertificate:
    case NetworkCause::SecureConnection:
        return L("TransferInsecure");
    case NetworkCause::Cut:
        return L("TransferCut");
    default:
        return L("TransferFailed");
    }
}

NetworkCause TransferFailure::cause(int curlCode)
{
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return NetworkCause::UnknownHost;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return NetworkCause::Proxy;
    case CURLE_COULDNT_CONNECT:
        return NetworkCause::ConnectionRefused;
    case CURLE_OPERATION_TIMEDOUT:
        return NetworkCause::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return NetworkCause::UntrustedCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
        return NetworkCause::SecureConnection;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return NetworkCause::Cut;
    // libcurl reports this when the receiving callback takes fewer bytes than it was handed, so
    // the answer was cut short on this side.
    case CURLE_WRITE_ERROR:
        return NetworkCause::AnswerTooLarge;
    default:
        return NetworkCause::Other;
    }
}

QString TransferFailure::text(int curlCode, const QString& host)
{
    const NetworkCause why = cause(curlCode);
    // A proxy failure does not lie with the host, so naming the host would mislead. An unreadable
    // local file has the cause Other and so keeps its own sentence.
    if (host.isEmpty() || why == NetworkCause::Other || why == NetworkCause::Proxy) {
        return text(curlCode);
    }
    return NetworkFailure::text(why, host);
}
