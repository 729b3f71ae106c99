// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ServiceReply.h"

#include "platform/Localization.h"
#include "service/CloudClientRequest.h"

#include <array>

namespace {
// The code the request core gives to every failure of the way there.
constexpr int kNoAnswerCode = 100;

// One row pairs a cause with its name in failure records. name() reads the rows one way and
// fromName() the other, so a record written with one can be read back with the other.
struct CauseName
{
    NetworkCause cause;
    const char* name; ///< kept in failure records
};

// None has no row: name() gives an empty string for it, and fromName() gives None for whatever it
// does not find. A cause added to the enum needs a row here and a larger array size; without the
// row its name is empty, and a record that held it reads back as None.
constexpr std::array<CauseName, 12> kNames { {
    { NetworkCause::ConnectionRefused, "refused" },
    { NetworkCause::UntrustedCertificate, "certificate" },
    { NetworkCause::SecureConnection, "tls" },
    { NetworkCause::TimedOut, "timeout" },
    { NetworkCause::UnknownHost, "unknownHost" },
    { NetworkCause::Proxy, "proxy" },
    { NetworkCause::Cut, "cut" },
    { NetworkCause::AnswerTooLarge, "tooLarge" },
    { NetworkCause::Redirected, "redirected" },
    { NetworkCause::ServerError, "serverError" },
    { NetworkCause::Configuration, "configuration" },
    { NetworkCause::Other, "other" },
} };

// Returns a pointer into the static table, valid for the whole run, or nullptr for a cause without
// a row, so callers have to test it.
const CauseName* entryOf(NetworkCause cause)
{
    for (const CauseName& entry : kNames) {
        if (entry.cause == cause) {
            return &entry;
        }
    }
    return nullptr;
}
} // namespace

QString NetworkFailure::text(NetworkCause cause, const QString& host)
{
    // There is no default label, so a compiler that warns of unhandled enum values can point at a
    // cause added later. Such a cause would get the general message below.
    switch (cause) {
    case NetworkCause::ConnectionRefused:
        return L("NetworkConnectionRefused").arg(host);
    case NetworkCause::UntrustedCertificate:
        return L("NetworkUntrustedCertificate").arg(host);
    case NetworkCause::SecureConnection:
        return L("NetworkSecureConnectionFailed").arg(host);
    case NetworkCause::TimedOut:
        return L("NetworkTimedOut").arg(host);
    case NetworkCause::UnknownHost:
        return L("NetworkUnknownHost").arg(host);
    case NetworkCause::Proxy:
        return L("NetworkProxyFailed").arg(host);
    case NetworkCause::Cut:
        return L("NetworkCut").arg(host);
    case NetworkCause::AnswerTooLarge:
        return L("NetworkAnswerTooLarge").arg(host);
    case NetworkCause::Redirected:
        return L("NetworkRedirected").arg(host);
    case NetworkCause::Configuration:
        return L("NetworkUnusableSetting").arg(host);
    // These three share the general network message, which is returned as it stands and does not
    // name the host.
    case NetworkCause::ServerError:
    case NetworkCause::None:
    case NetworkCause::Other:
        break;
    }
    return CloudClientRequest::kNetworkErrorMessage;
}

// Mirrors text() case by case with fixed English sentences. Unlike text(), the fallback names the
// host too, so an empty host leaves a gap in whichever sentence is chosen; failureMessage() tests
// for that before it calls here.
QString NetworkFailure::englishText(NetworkCause cause, const QString& host)
{
    switch (cause) {
    case NetworkCause::ConnectionRefused:
        return QStringLiteral("%1 refused the connection").arg(host);
    case NetworkCause::UntrustedCertificate:
        return QStringLiteral("the certificate of %1 is not trusted (ZEPH_CA_CERTIFICATES names extra CA certificates)")
            .arg(host);
    case NetworkCause::SecureConnection:
        return QStringLiteral("no secure connection to %1").arg(host);
    case NetworkCause::TimedOut:
        return QStringLiteral("%1 did not answer in time").arg(host);
    case NetworkCause::UnknownHost:
        return QStringLiteral("the host %1 is unknown").arg(host);
    case NetworkCause::Proxy:
        return QStringLiteral("the proxy failed on the way to %1").arg(host);
    case NetworkCause::Cut:
        return QStringLiteral("the connection to %1 was cut").arg(host);
    case NetworkCause::AnswerTooLarge:
        return QStringLiteral("the answer of %1 is too large").arg(host);
    case NetworkCause::Redirected:
        return QStringLiteral("%1 sent the request to another host, which is not followed").arg(host);
    case NetworkCause::Configuration:
        return QStringLiteral("the settings for %1 cannot work").arg(host);
    case NetworkCause::ServerError:
    case NetworkCause::None:
    case NetworkCause::Other:
        break;
    }
    return QStringLiteral("no answer from %1").arg(host);
}

QString NetworkFailure::name(NetworkCause cause)
{
    const CauseName* entry = entryOf(cause);
    return entry ? QString::fromLatin1(entry->name) : QString();
}

// The comparison is exact and minds case: "timeout" gives TimedOut, "Timeout" gives None. A record
// without a "cause" arrives here as an empty string and gives None as well.
NetworkCause NetworkFailure::fromName(const QString& name)
{
    for (const CauseName& entry : kNames) {
        if (name == QLatin1String(entry.name)) {
            return entry.cause;
        }
    }
    return NetworkCause::None;
}

// Lists the causes that rule a retry out, so None and a cause added later count as retryable until
// they are named here.
bool NetworkFailure::isRetryable(NetworkCause cause)
{
    return cause != NetworkCause::UntrustedCertificate && cause != NetworkCause::Redirected
        && cause != NetworkCause::Configuration;
}

// The kind is not set here: a new ServiceReply starts as NoAnswer, with httpStatus 0.
ServiceReply ServiceReply::transportFailure(NetworkCause cause, const QString& host, const QString& proxyFailure)
{
    ServiceReply reply;
    reply.cause = cause;
    reply.host = host;
    reply.proxyFailure = proxyFailure;
    // The code goes in as the text "100" and the cause by its name, the forms fromFailureRecord()
    // and noAnswer() read back. The message is looked up now, so the record keeps the wording of
    // this moment.
    reply.failure = {
        { QStringLiteral("code"), QString::number(kNoAnswerCode) },
        { QStringLiteral("message"), NetworkFailure::text(cause, host) },
        { QStringLiteral("cause"), NetworkFailure::name(cause) },
        { QStringLiteral("host"), host },
    };
    // Without a proxy failure the key is left out rather than stored empty; reading it back gives
    // an empty string either way.
    if (!proxyFailure.isEmpty()) {
        reply.failure.insert(QStringLiteral("proxy"), proxyFailure);
    }
    return reply;
}

// Decides between NoAnswer and Refused from the record alone. Code "100" gives NoAnswer; an
// httpStatus of "502" does so whatever the code is; code "404" without an httpStatus gives
// Refused.
ServiceReply ServiceReply::fromFailureRecord(const QVariantMap& failure)
{
    // Going through toString() accepts a number as well as text. A missing or unreadable value
    // becomes 0, which meets neither condition.
    const bool noAnswer = failure.value(QStringLiteral("code")).toString().toInt() == kNoAnswerCode
        || failure.value(QStringLiteral("httpStatus")).toString().toInt() >= 500;
    if (!noAnswer) {
        return refused(failure);
    }
    // noAnswer() restores the cause from the record by itself, but not the host and the status, so
    // these are filled in afterwards.
    ServiceReply reply = ServiceReply::noAnswer(failure, failure.value(QStringLiteral("proxy")).toString());
    reply.host = failure.value(QStringLiteral("host")).toString();
    reply.httpStatus = failure.value(QStringLiteral("httpStatus")).toString().toInt();
    return reply;
}
