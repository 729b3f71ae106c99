// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

/** @brief Why a request brought nothing from the service. */
enum class NetworkCause {
    None, ///< not known (or not a failure of the way there)
    ConnectionRefused,
    UntrustedCertificate, ///< the peer's certificate did not verify; never sent again
    SecureConnection, ///< TLS failed for another reason
    TimedOut, ///< the exchange did not end within its deadline
    UnknownHost,
    Proxy,
    Cut, ///< the connection closed before the answer was whole
    AnswerTooLarge, ///< the answer went past the limit for its kind
    Redirected, ///< sent to another origin, which is never followed; never sent again
    ServerError, ///< an HTTP 5xx whose body is no answer of the service
    Configuration, ///< a setting that cannot work; nothing was sent, never sent again
    Other,
};

namespace NetworkFailure {
/** The user's words for @p cause on the way to @p host (through the string table). */
QString text(NetworkCause cause, const QString& host);
/** The same in English, for the command line, which speaks one language. */
QString englishText(NetworkCause cause, const QString& host);
/** Short stable name of @p cause, kept in failure records ("refused", "certificate", ...). */
QString name(NetworkCause cause);
/** The cause named @p name; None for an unknown one. */
NetworkCause fromName(const QString& name);
/** Whether sending again could mend it: not for certificates, redirects or settings. */
bool isRetryable(NetworkCause cause);
} // namespace NetworkFailure

/**
 * @brief How one request to the service ended: its data, its refusal, or why nothing came.
 *
 * Every call of CloudClient ends in one of these; the name-based completion targets get
 * `data` or failureRecord() from it.
 */
struct ServiceReply
{
    enum class Kind {
        Answer, ///< the service answered with success; `data` is its "data"
        Refused, ///< the service answered with a failure record
        NoAnswer, ///< nothing from the service: the way there failed, or a 5xx without an answer
    };
    Kind kind = Kind::NoAnswer;
    QVariant data;
    QVariantMap failure; ///< "code" and "message", as the service client gives them
    QString proxyFailure; ///< what a failed proxy said, with its name; "" otherwise
    NetworkCause cause = NetworkCause::None; ///< for NoAnswer: why
    QString host; ///< the host the request went to
    int httpStatus = 0; ///< the answer's status, 0 without one

    static ServiceReply answer(const QVariant& data)
    {
        ServiceReply reply;
        reply.kind = Kind::Answer;
        reply.data = data;
        return reply;
    }
    static ServiceReply refused(const QVariantMap& failure)
    {
        ServiceReply reply;
        reply.kind = Kind::Refused;
        reply.failure = failure;
        return reply;
    }
    static ServiceReply noAnswer(const QVariantMap& failure, const QString& proxyFailure = {})
    {
        ServiceReply reply;
        reply.failure = failure;
        reply.proxyFailure = proxyFailure;
        reply.cause = NetworkFailure::fromName(failure.value(QStringLiteral("cause")).toString());
        return reply;
    }
    /** A failure of the way there: code "100", the cause's text as the message. */
    static ServiceReply transportFailure(NetworkCause cause, const QString& host, const QString& proxyFailure = {});

    /** A failure that sending again could mend. */
    bool isRetryable() const { return kind == Kind::NoAnswer && NetworkFailure::isRetryable(cause); }
    QString message() const { return failure.value(QStringLiteral("message")).toString(); }

    /**
     * The failure record as completion targets get it: "code", "message" when known, and for
     * failures of the way there "cause", "host" and "proxy" (when a proxy failed).
     */
    QVariantMap failureRecord() const { return failure; }
    /** The reply a failure record given by failureRecord() stands for. */
    static ServiceReply fromFailureRecord(const QVariantMap& failure);
};
Q_DECLARE_METATYPE(ServiceReply)
