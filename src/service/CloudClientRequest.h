// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "service/AnswerBuffer.h"
#include "service/ServiceReply.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;
class QSslError;
class QTimer;

/**
 * @brief Receives the results of a CloudClientRequest; CloudClient is the one implementation.
 *
 * Both operations get the request context first (see CloudClientRequest::kContext*).
 */
class CloudClientRequestDelegate
{
public:
    virtual ~CloudClientRequestDelegate() = default;
    /** Success: @p data is the answer's "data" (invalid when absent). */
    virtual void finish(const QVariantMap& context, const QVariant& data) = 0;
    /** Failure: @p failure holds "code" (decimal text) and, when known, "message". */
    virtual void finishError(const QVariantMap& context, const QVariantMap& failure) = 0;
    /**
     * The whole reply, for a request whose replySelector is set: by default passed on to
     * finish() or finishError().
     */
    virtual void finishReply(const QVariantMap& context, const ServiceReply& reply)
    {
        if (reply.kind == ServiceReply::Kind::Answer) {
            finish(context, reply.data);
        } else {
            finishError(context, reply.failureRecord());
        }
    }
};

/**
 * @brief One request to the service API at a time: address, common parameters, answer envelope.
 *
 * Requests are form POSTs to https://<service host>/apiv1/<method path> carrying "_uId",
 * "_api_key" and "_token" besides the given fields; the JSON envelope ("code", "message",
 * "data") is decoded into a success or a failure record for the delegate. Results arrive on
 * the thread that started the request (the main thread in this program). Destroying the
 * object, or cancel(), aborts the request in flight and calls nothing.
 *
 * Every answer is read to a size limit (answerLimit) within a deadline for the whole exchange
 * (deadline); past either it is a failure of the way there with its own message. Redirects
 * are followed only within the same origin: nothing is sent to a host the configuration does
 * not name. A service host that the configuration check refused is not asked at all.
 */
class CloudClientRequest final : public QObject
{
    Q_OBJECT

public:
    using Selector = void (CloudClientRequestDelegate::*)(const QVariantMap&, const QVariant&);
    using ErrorSelector = void (CloudClientRequestDelegate::*)(const QVariantMap&, const QVariantMap&);
    using ReplySelector = void (CloudClientRequestDelegate::*)(const QVariantMap&, const ServiceReply&);

    /** Keys of the request context. */
    static constexpr auto kContextTarget = "target"; ///< QPointer<QObject> of the completion target
    static constexpr auto kContextSuccess = "successSelector"; ///< QByteArray: name of the success operation
    static constexpr auto kContextFailure = "failureSelector"; ///< QByteArray: name of the failure operation
    static constexpr auto kContextUserInfo = "customUserInfo"; ///< copy of customUserInfo when not empty

    /** Key of a failure record made for a server error (HTTP 5xx) whose body was no answer of the service. */
    static constexpr auto kFailureHttpStatus = "httpStatus";

    /** Fixed failure messages made by the request core. */
    static const QString kEmptyAnswerMessage; ///< code "1"
    static const QString kMalformedAnswerMessage; ///< code "2"
    static const QString kNetworkErrorMessage; ///< code "100" when the cause is not known

    explicit CloudClientRequest(QObject* parent = nullptr);
    ~CloudClientRequest() override;

    CloudClientRequestDelegate* delegate = nullptr; ///< not owned
    Selector finishSelector = nullptr;
    ErrorSelector finishErrorSelector = nullptr;
    /** When set, the whole reply goes here instead of to the two selectors above. */
    ReplySelector replySelector = nullptr;
    QList<QImage> images; ///< sent as JPEG parts "image[]" with the next POST
    QVariantMap customUserInfo; ///< copied into the request context when not empty
    bool useCache = false; ///< kept for callers; answers are never cached
    bool enableCache = false; ///< kept for callers; answers are never cached

    /**
     * Starts one request and returns at once. @p query is accepted and ignored. With
     * @p form absent the request is a plain GET of the address without any field; otherwise
     * a POST of the fields plus the common parameters, URL-encoded, or multipart when
     * @p files names existing files ("Filedata" parts) or images are set. @p cookies are
     * sent explicitly (the shared cookie store is neither read nor written); @p headers are
     * added to the "Host" header (and may replace it).
     */
    void callMethodWithMod(const QString& mod, const std::optional<QVariantMap>& query,
        const std::optional<QVariantMap>& form, const QStringList& files, const QVariantMap& cookies,
        const QVariantMap& headers, QObject* target, const QByteArray& successSelector,
        const QByteArray& failureSelector);

    /** Plain GET of @p url (gzip accepted, UTF-8 by default), answered like any request. */
    void requestWithUrl(const QString& url, const QVariantMap& context);

    /** Aborts the request in flight; neither delegate operation is called for it. */
    void cancel();

    /** True while a request is in flight. */
    bool isRunning() const;

    /** Deadline of the whole exchange, connection to the answer's last byte; 60 s unless changed. */
    std::chrono::milliseconds deadline { std::chrono::seconds(60) };
    /** Most bytes of an answer (after inflating); a few MiB, enough for any envelope. */
    qsizetype answerLimit = AnswerBuffer::kEnvelopeLimit;

    /**
     * Percent-encodes the UTF-8 bytes of a string, keeping only ASCII letters, digits and
     * "-", "_", ".", "~" (a space becomes "%20"). A value that fails the string test of
     * DataCheck is returned unchanged.
     */
    static QVariant urlEncodeValue(const QVariant& value);
    static QString urlEncodeValue(const QString& value);

    /**
     * Request signature: keys sorted ascending, "key=encoded value" pairs joined with "&",
     * the signature salt appended, MD5 as 32 lowercase hex characters.
     */
    static QString genSig(const QVariantMap& parameters);

    /** MD5 of @p bytes as 32 lowercase hexadecimal characters. */
    static QString md5Hash(const QByteArray& bytes);

    /** The three common parameters as they would be sent now. */
    static QVariantMap commonParameters();

    /**
     * Decodes an answer body into success (returns true, @p data set) or failure (returns
     * false, @p failure set), exactly as for a received answer. @p noServiceAnswer, when
     * given, tells whether the body was no envelope at all (empty, or not JSON).
     */
    static bool decodeAnswer(const QByteArray& body, const QByteArray& contentType, QVariant* data,
        QVariantMap* failure, bool* noServiceAnswer = nullptr);

    /**
     * The reply for a finished answer body, as requestFinished() makes it: decoded, with a
     * server error's status when the body was no answer of the service.
     */
    static ServiceReply replyFor(const QByteArray& body, const QByteArray& contentType, int httpStatus);

    /** Why @p reply failed on the way, from Qt's error and the TLS errors seen before it. */
    static NetworkCause causeOf(QNetworkReply* reply, bool sawCertificateErrors);

private:
    void start(QNetworkReply* reply, const QVariantMap& context);
    /** Ends the request without sending it, a turn of the event loop later. */
    void failSoon(const ServiceReply& reply, const QVariantMap& context);
    void readSome(QNetworkReply* reply);
    void requestFinished(QNetworkReply* reply);
    void requestFailed(QNetworkReply* reply);
    void fail(NetworkCause cause);
    void deliver(const ServiceReply& reply);
    void dropReply();

    QPointer<QNetworkReply> m_request;
    QVariantMap m_context;
    std::optional<AnswerBuffer> m_answer;
    std::unique_ptr<QTimer> m_deadlineTimer;
    bool m_certificateErrors = false;
    bool m_pendingFailure = false;
    quint64 m_generation = 0;
};

/** The failure record of the request core for @p code and @p message (message omitted when null). */
QVariantMap cloudFailureRecord(qint64 code, const QString& message);
