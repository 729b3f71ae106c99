// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/CloudClientRequest.h"

#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "service/NetworkAccess.h"
#include "service/ServiceCredentials.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <limits>
#include <optional>

Q_LOGGING_CATEGORY(lcService, "zeph.service")

const QString CloudClientRequest::kEmptyAnswerMessage = QStringLiteral("服务器返回为空内容");
const QString CloudClientRequest::kMalformedAnswerMessage = QStringLiteral("服务器返回数据格式错误");
const QString CloudClientRequest::kNetworkErrorMessage = QStringLiteral("网络请求错误，请稍后重试");

namespace {
constexpr qint64 kCookieLifetimeSeconds = 94'608'000; // 1,095 days

// Works on UTF-8 bytes, so one character may become several escapes: "é" gives "%C3%A9". A space
// becomes "%20", not the "+" that some form encoders write.
QByteArray percentEncode(const QString& text)
{
    // QByteArray::toPercentEncoding keeps exactly the letters, digits and "-._~".
    return text.toUtf8().toPercentEncoding();
}

// Builds an URL-encoded form body in the map's key order: { a: "x y", b: "1" } gives
// "a=x%20y&b=1". A value that has no text form still sends its key, followed by "=" and nothing.
QByteArray formBody(const QVariantMap& fields)
{
    QByteArray body;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        // Each pair adds at least its "=", so an empty body means that no pair has been written
        // yet.
        if (!body.isEmpty()) {
            body += '&';
        }
        body += percentEncode(it.key()) + '=' + percentEncode(it.value().toString());
    }
    return body;
}

QString decodeText(const QByteArray& body, const QByteArray& contentType)
{
    // UTF-8 unless the answer names another character set that we know.
    for (const QByteArray& piece : contentType.split(';')) {
        const QByteArray parameter = piece.trimmed();
        // The lower-case copy serves only the comparison. The name itself is cut from the original
        // text, 8 being the length of "charset=".
        if (parameter.toLower().startsWith("charset=")) {
            QByteArray name = parameter.mid(8).trimmed();
            // A single quotation mark both starts and ends with a quote, hence the length test
            // before two characters are taken off.
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"')) {
                name = name.mid(1, name.size() - 2);
            }
            QStringDecoder decoder(name.constData());
            if (decoder.isValid()) {
                return decoder.decode(body);
            }
            // Only the first charset parameter counts. If its name is unknown, the search ends and
            // the body is read as UTF-8.
            break;
        }
    }
    return QString::fromUtf8(body);
}

/** Clamps a whole number to 64 bits (converting one beyond them would be undefined), keeping its sign. */
qint64 clampWhole(double number)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (number >= limit) {
        return std::numeric_limits<qint64>::max();
    }
    if (number <= -limit) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(number);
}

/**
 * "code" as an integer: a number or a numeric string; text that is no number reads as 0.
 * A number that is not whole ("1.5") is no code at all: nothing is returned.
 */
std::optional<qint64> readCode(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number) {
            return std::nullopt;
        }
        return clampWhole(number);
    }
    // A true code becomes 1, which decodeAnswer() treats as a failure; false becomes 0, a success.
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::String: {
        const QString text = value.toString().trimmed();
        bool ok = false;
        // The integer reading comes first because a double is exact only up to 2^53. Text it
        // cannot take, such as "1e2", "7.0" or a number past 64 bits, goes through the double
        // below and gives 100, 7 or the clamped limit.
        const qint64 code = text.toLongLong(&ok);
        if (ok) {
            return code;
        }
        const double number = text.toDouble(&ok);
        if (!ok) {
            return 0;
        }
        if (!std::isfinite(number) || std::trunc(number) != number) {
            return std::nullopt;
        }
        return clampWhole(number);
    }
    default:
        return 0;
    }
}

/**
 * Whether the reply ended without an answer to decode. Qt turns HTTP error statuses into
 * errors of its own; those still carry the whole body, which decides. Everything else (no
 * status line, a cut or timed-out body, TLS, a proxy) is a failure of the transport.
 */
bool isTransportFailure(QNetworkReply* reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) {
        return false;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Below 400 no error comes from the status: the body did not arrive whole or readable.
    if (!status.isValid() || status.toInt() < 400) {
        return true;
    }
    // ContentReSendError lies inside the range of content errors but means that Qt could not send
    // the upload a second time, so it is taken out. The two protocol errors are included because
    // Qt reports status 400, among others, through them.
    const bool fromStatus = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError
                                && error != QNetworkReply::ContentReSendError)
        || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    return !fromStatus;
}

// Manual cookie control keeps the manager from adding cookies of its jar to the request or storing
// those of the answer; callMethodWithMod() sets the cookie header itself. The two cache attributes
// make each call go to the network and leave no copy behind.
void applyClientSettings(QNetworkRequest& request)
{
    NetworkAccess::prepare(request);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
}

/** "host" or "host:port" of @p url, as the failure messages name it. */
QString hostOf(const QUrl& url)
{
    // QUrl gives -1 when the address names no port, so the default port is not shown.
    const int port = url.port();
    return port > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(port) : url.host();
}

// Bytes Qt keeps for us before it stops reading the socket: the answer is taken in as it comes.
constexpr qint64 kReadChunk = qint64(64) * 1024;
} // namespace

// A null message leaves the key out, while an empty but non-null one is stored, so readers can
// tell "no message" from a blank one. The code is kept as decimal text: 2 becomes "2".
QVariantMap cloudFailureRecord(qint64 code, const QString& message)
{
    QVariantMap failure { { QStringLiteral("code"), QString::number(code) } };
    if (!message.isNull()) {
        failure.insert(QStringLiteral("message"), message);
    }
    return failure;
}

CloudClientRequest::CloudClientRequest(QObject* parent)
    : QObject(parent)
{
}

CloudClientRequest::~CloudClientRequest()
{
    // The network manager is the parent of its replies, so a running one would outlive this object
    // unless it is dropped here.
    cancel();
}

QString CloudClientRequest::md5Hash(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString CloudClientRequest::urlEncodeValue(const QString& value)
{
    if (!DataCheck::isValidString(value)) {
        return value;
    }
    return QString::fromLatin1(percentEncode(value));
}

// A value that fails the string test comes back with its original type, so callers that need text
// still have to convert the result, as genSig() does.
QVariant CloudClientRequest::urlEncodeValue(const QVariant& value)
{
    if (!DataCheck::isValidString(value)) {
        return value;
    }
    return urlEncodeValue(value.toString());
}

// Values are encoded and keys are not: { b: "x y", a: "1" } gives "a=1&b=x%20y" before the salt is
// added. The pairs have to be in key order, because any other order changes the hash.
QString CloudClientRequest::genSig(const QVariantMap& parameters)
{
    // QVariantMap keeps its keys sorted by plain, case-sensitive comparison.
    QStringList pairs;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        // Both texts go into one arg() call, which does not scan inserted text again. With chained
        // calls, a "%2" inside a key would be taken for a placeholder.
        pairs << QStringLiteral("%1=%2").arg(it.key(), urlEncodeValue(it.value()).toString());
    }
    const QString text = pairs.join(QLatin1Char('&')) + Configuration::instance().signatureSalt;
    return md5Hash(text.toUtf8());
}

QVariantMap CloudClientRequest::commonParameters()
{
    // One snapshot supplies all three values, so they belong to the same set of credentials. The
    // references below point into this local copy.
    const ServiceCredentials credentials = ServiceCredentials::current();
    const QVariant& uid = credentials.uid;
    const QString& apiKey = credentials.apiKey;
    const QVariant& token = credentials.token;
    return {
        { QStringLiteral("_uId"), DataCheck::isValidString(uid) ? uid.toString() : QString(QLatin1String("")) },
        { QStringLiteral("_api_key"),
            DataCheck::isValidString(apiKey) ? apiKey : Configuration::instance().defaultApiKey },
        { QStringLiteral("_token"), DataCheck::isValidString(token) ? token.toString() : QString(QLatin1String("")) },
    };
}

// Sends nothing until address, context, cookies and headers are ready, then takes one of three
// ways: GET without a form, URL-encoded POST, or multipart POST. Each hands its reply to start(),
// which drops the previous request. A refused host goes to failSoon() instead.
void CloudClientRequest::callMethodWithMod(const QString& mod, const std::optional<QVariantMap>& query,
    const std::optional<QVariantMap>& form, const QStringList& files, const QVariantMap& cookies,
    const QVariantMap& headers, QObject* target, const QByteArray& successSelector, const QByteArray& failureSelector)
{
    Q_UNUSED(query) // operation parameters travel in the form body only
    const Configuration& config = Configuration::instance();
    const QUrl url(QStringLiteral("https://%1/apiv1").arg(config.serviceHost) + QLatin1Char('/') + mod);

    // The target is held as a QPointer, so if it is destroyed while the request runs, the context
    // yields null and not a dangling address.
    QVariantMap context {
        { QLatin1String(kContextTarget), QVariant::fromValue(QPointer<QObject>(target)) },
        { QLatin1String(kContextSuccess), successSelector },
        { QLatin1String(kContextFailure), failureSelector },
    };
    if (!customUserInfo.isEmpty()) {
        context.insert(QLatin1String(kContextUserInfo), customUserInfo);
    }

    // A service host that cannot work is said as such, without trying it.
    if (const Configuration::Problem* problem = config.problemOf(QStringLiteral("service_host"))) {
        // The configuration's own explanation replaces the general message of this failure.
        // Delivery waits for the event loop, so the delegate is not called before this method has
        // returned, just as with a real request.
        ServiceReply refusal = ServiceReply::transportFailure(NetworkCause::Configuration, config.serviceHost);
        refusal.failure.insert(QStringLiteral("message"), problem->text());
        failSoon(refusal, context);
        return;
    }

    QNetworkRequest request(url);
    applyClientSettings(request);

    if (!cookies.isEmpty()) {
        QList<QNetworkCookie> list;
        const QDateTime expiry = QDateTime::currentDateTimeUtc().addSecs(kCookieLifetimeSeconds);
        for (auto it = cookies.cbegin(); it != cookies.cend(); ++it) {
            // Encoding keeps a semicolon in a value from ending the cookie early: "a;b" is sent as
            // "a%3Bb".
            QNetworkCookie cookie(it.key().toUtf8(), urlEncodeValue(it.value()).toString().toUtf8());
            cookie.setDomain(QLatin1Char('.') + url.host());
            cookie.setPath(QStringLiteral("/"));
            cookie.setExpirationDate(expiry);
            list << cookie;
        }
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(list));
    }

    // The caller's headers are laid over the default one, so the same key replaces it. A key
    // spelled "host" sorts after "Host" and replaces it too, since header names ignore case. These
    // headers are set after the cookies, so a caller's "Cookie" header wins over the list built
    // above.
    QVariantMap allHeaders { { QStringLiteral("Host"), config.serviceHost } };
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        allHeaders.insert(it.key(), it.value());
    }
    for (auto it = allHeaders.cbegin(); it != allHeaders.cend(); ++it) {
        request.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());
    }

    QNetworkAccessManager* manager = NetworkAccess::manager();
    // An absent form differs from an empty one: an empty form is still posted, with the three
    // common parameters. On this way files and images are not looked at.
    if (!form) {
        start(manager->get(request), context);
        return;
    }

    QVariantMap fields = *form;
    const QVariantMap common = commonParameters();
    // Inserted after the caller's fields, so a "_token" given in the form is overwritten by the
    // current one.
    for (const char* key : { "_uId", "_api_key", "_token" }) {
        fields.insert(QLatin1String(key), common.value(QLatin1String(key)));
    }

    QStringList existingFiles;
    // Missing paths and directories are dropped before the format is chosen. If none remains and
    // no image is set, the request goes out URL-encoded.
    for (const QString& path : files) {
        if (QFileInfo(path).isFile()) {
            existingFiles << path;
        }
    }

    if (existingFiles.isEmpty() && images.isEmpty()) {
        // Set after the caller's headers, so it replaces a "Content-Type" given there.
        request.setHeader(
            QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
        start(manager->post(request, formBody(fields)), context);
        return;
    }

    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QHttpPart part;
        part.setHeader(
            QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toString().toUtf8());
        multipart->append(part);
    }
    for (const QString& path : existingFiles) {
        // The multipart owns the file, which is read while the request is being sent and must stay
        // open until then.
        auto* file = new QFile(path, multipart);
        // A file that exists but cannot be opened is skipped, and the request goes on without it,
        // still as multipart.
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            continue;
        }
        QHttpPart part;
        QString name = QFileInfo(path).fileName();
        // A quotation mark would end the filename parameter early, so a"b.png is sent as a_b.png.
        name.replace(QLatin1Char('"'), QLatin1Char('_'));
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
            QStringLiteral("form-data; name=\"Filedata\"; filename=\"%1\"").arg(name));
        part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        part.setBodyDevice(file);
        multipart->append(part);
    }
    for (const QImage& image : std::as_const(images)) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG")) {
            qCWarning(lcService) << "An image could not be encoded as JPEG and is left out";
            continue;
        }
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
            QByteArrayLiteral("form-data; name=\"image[]\"; filename=\"image.jpg\""));
        part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("image/jpeg"));
        part.setBody(jpeg);
        multipart->append(part);
    }
    QNetworkReply* reply = manager->post(request, multipart);
    // The reply exists only after post(), so ownership passes here. Deleting the reply then
    // deletes the multipart and its open files, and not before Qt has finished reading them.
    multipart->setParent(reply);
    start(reply, context);
}

// Skips applyClientSettings(), so the cookie and cache attributes stay as prepare() leaves them.
// The context is passed through to the delegate as given.
void CloudClientRequest::requestWithUrl(const QString& url, const QVariantMap& context)
{
    QNetworkRequest request { QUrl(url) };
    NetworkAccess::prepare(request);
    start(NetworkAccess::manager()->get(request), context);
}

void CloudClientRequest::failSoon(const ServiceReply& reply, const QVariantMap& context)
{
    // Must come before the generation is read, since it raises it. If it becomes 5 here and
    // cancel() or a new request makes it 6 before the timer fires, 5 no longer matches and nothing
    // is delivered.
    dropReply();
    m_context = context;
    m_pendingFailure = true;
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, reply, generation] {
        if (generation == m_generation && m_pendingFailure) {
            deliver(reply);
        }
    });
}

// Makes this reply the current one and connects the ways it can end: the deadline timer, a limit
// reached in readSome(), or the finished signal. Each leads to deliver(), which drops the reply,
// so one request gives at most one result.
void CloudClientRequest::start(QNetworkReply* reply, const QVariantMap& context)
{
    // Has to run first, because it also clears the context, the answer buffer and the timer that
    // are set up below.
    dropReply();
    m_request = reply;
    m_context = context;
    m_certificateErrors = false;
    m_answer.emplace(answerLimit, deadline);
    // Once this buffer is full, Qt stops reading the socket until readSome() empties it, which
    // bounds what an oversized answer can occupy.
    reply->setReadBufferSize(kReadChunk);
    if (!m_deadlineTimer) {
        m_deadlineTimer = std::make_unique<QTimer>();
        m_deadlineTimer->setSingleShot(true);
        connect(m_deadlineTimer.get(), &QTimer::timeout, this, [this] {
            if (m_request) {
                fail(NetworkCause::TimedOut);
            }
        });
    }
    // The timer is not restarted when data arrives, so a slow trickle of bytes does not extend the
    // deadline.
    m_deadlineTimer->start(deadline);
    // Certificate errors are signalled before the reply finishes, and the final error says only
    // that the handshake failed. The flag carries the difference to causeOf().
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError>& errors) {
        if (reply == m_request && !errors.isEmpty()) {
            m_certificateErrors = true;
        }
    });
    connect(reply, &QIODevice::readyRead, this, [this, reply] {
        if (reply == m_request) {
            readSome(reply);
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply != m_request) {
            return;
        }
        if (isTransportFailure(reply)) {
            requestFailed(reply);
        } else {
            requestFinished(reply);
        }
    });
}

// Runs for each readyRead and once more from requestFinished(). It may end the request through
// fail(), so callers must check m_request again before using the answer.
void CloudClientRequest::readSome(QNetworkReply* reply)
{
    // Taken in as it comes, so that an answer past the limit never sits whole in memory.
    char chunk[16 * 1024];
    while (m_answer && reply->bytesAvailable() > 0) {
        const qint64 length = reply->read(chunk, sizeof chunk);
        if (length <= 0) {
            break;
        }
        // A refused chunk ends the request. fail() has already dropped the answer buffer and
        // called the delegate, so the loop is left at once.
        if (!m_answer->add(chunk, static_cast<qsizetype>(length))) {
            fail(m_answer->state() == AnswerBuffer::State::TooLarge ? NetworkCause::AnswerTooLarge
                                                                    : NetworkCause::TimedOut);
            return;
        }
    }
}

void CloudClientRequest::fail(NetworkCause cause)
{
    // The host is read before deliver(), which clears m_request.
    const QString host = m_request ? hostOf(m_request->url()) : QString();
    qCInfo(lcService).noquote() << "Request to" << host << "ended:" << NetworkFailure::name(cause);
    deliver(ServiceReply::transportFailure(cause, host));
}

NetworkCause CloudClientRequest::causeOf(QNetworkReply* reply, bool sawCertificateErrors)
{
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return NetworkCause::ConnectionRefused;
    case QNetworkReply::RemoteHostClosedError:
        return NetworkCause::Cut;
    case QNetworkReply::HostNotFoundError:
        return NetworkCause::UnknownHost;
    case QNetworkReply::TimeoutError:
    // Qt reports its own transfer timeout as a cancelled operation. An abort made by dropReply()
    // is disconnected first and does not get here.
    case QNetworkReply::OperationCanceledError:
        return NetworkCause::TimedOut;
    case QNetworkReply::SslHandshakeFailedError:
        // With certificate errors seen earlier, the certificate is the cause; without them, the
        // secure connection itself failed.
        return sawCertificateErrors ? NetworkCause::UntrustedCertificate : NetworkCause::SecureConnection;
    case QNetworkReply::UnknownContentError:
        // Qt refuses to inflate an answer that grows past its own bound (or is no gzip at all).
        return reply->hasRawHeader("Content-Encoding") ? NetworkCause::AnswerTooLarge : NetworkCause::Other;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return NetworkCause::Redirected;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return NetworkCause::Proxy;
    default:
        return NetworkCause::Other;
    }
}

// Sets data on success or failure otherwise, leaving the other untouched; both pointers are
// required. {"code":0,"data":[1]} succeeds with the list, while {"code":"7","message":"no"} fails
// with code "7" and message "no".
bool CloudClientRequest::decodeAnswer(
    const QByteArray& body, const QByteArray& contentType, QVariant* data, QVariantMap* failure, bool* noServiceAnswer)
{
    const QString text = decodeText(body, contentType).trimmed();
    const bool empty = !DataCheck::isValidString(text);
    // Looks only at the first character after trimming, so an HTML page and a bare JSON number or
    // string all count as not JSON.
    const bool notJson = !empty && !text.startsWith(QLatin1Char('{')) && !text.startsWith(QLatin1Char('['));
    if (noServiceAnswer) {
        *noServiceAnswer = empty || notJson;
    }
    if (empty) {
        *failure = cloudFailureRecord(1, kEmptyAnswerMessage);
        return false;
    }
    if (notJson) {
        *failure = cloudFailureRecord(2, kMalformedAnswerMessage);
        return false;
    }
    QJsonParseError error {};
    // The text is encoded again because the parser takes UTF-8, while the body may have come in
    // another character set.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    const QJsonObject envelope = document.object(); // empty for a list or an unreadable body
    const std::optional<qint64> code = readCode(envelope.value(QLatin1String("code")));
    if (!code) {
        *failure = cloudFailureRecord(2, kMalformedAnswerMessage);
        return false;
    }
    // Zero and negative codes both mean success, and so does an object without a code, which reads
    // as 0.
    if (*code <= 0) {
        const QJsonValue value = envelope.value(QLatin1String("data"));
        *data = value.isUndefined() ? QVariant() : value.toVariant();
        return true;
    }
    // A message that is not a string is passed on as null, so the failure record has no "message"
    // key.
    const QJsonValue message = envelope.value(QLatin1String("message"));
    *failure = cloudFailureRecord(*code, message.isString() ? message.toString() : QString());
    return false;
}

// A 502 with an HTML page becomes "no answer" with httpStatus "502"; a 502 with {"code":5} is a
// refusal with code "5". A 404 with an HTML page is also a refusal, with code "2", because only
// statuses from 500 up get the special treatment.
ServiceReply CloudClientRequest::replyFor(const QByteArray& body, const QByteArray& contentType, int httpStatus)
{
    QVariant data;
    QVariantMap failure;
    bool noServiceAnswer = false;
    if (decodeAnswer(body, contentType, &data, &failure, &noServiceAnswer)) {
        ServiceReply reply = ServiceReply::answer(data);
        reply.httpStatus = httpStatus;
        return reply;
    }
    // A server error whose body is no answer of the service (a gateway's page, nothing) keeps
    // its status, so that callers can tell it from a refusal by the service.
    if (noServiceAnswer && httpStatus >= 500) {
        failure.insert(QString::fromLatin1(kFailureHttpStatus), QString::number(httpStatus));
        ServiceReply reply = ServiceReply::noAnswer(failure);
        reply.cause = NetworkCause::ServerError;
        reply.httpStatus = httpStatus;
        return reply;
    }
    ServiceReply reply = ServiceReply::refused(failure);
    reply.httpStatus = httpStatus;
    return reply;
}

void CloudClientRequest::requestFinished(QNetworkReply* reply)
{
    // Bytes may still wait in the reply when it finishes; without this last read the answer would
    // lose its end.
    readSome(reply);
    if (reply != m_request || !m_answer) {
        return; // ended while reading
    }
    if (!m_answer->check()) {
        fail(NetworkCause::TimedOut);
        return;
    }
    ServiceReply result = replyFor(m_answer->bytes(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    result.host = hostOf(reply->url());
    deliver(result);
}

void CloudClientRequest::requestFailed(QNetworkReply* reply)
{
    // Cause and proxy details are gathered while the reply is still current, because deliver()
    // drops it.
    const NetworkCause cause = causeOf(reply, m_certificateErrors);
    const QString proxy = NetworkAccess::proxyFailure(reply);
    const QString proxyName = NetworkAccess::proxyName(NetworkAccess::proxyFor(reply->url()));
    qCInfo(lcService).noquote() << "Request to" << hostOf(reply->url()) << "failed:" << reply->errorString();
    // A proxy failure takes precedence over the general cause and names the proxy, not the service
    // host, as the place that failed.
    if (!proxy.isEmpty()) {
        deliver(ServiceReply::transportFailure(NetworkCause::Proxy, proxyName, proxy));
        return;
    }
    deliver(ServiceReply::transportFailure(cause, hostOf(reply->url())));
}

void CloudClientRequest::deliver(const ServiceReply& reply)
{
    // Free the request before calling out: the delegate may start a new request on this
    // object, or destroy it.
    const QVariantMap context = m_context;
    // Runs even without a delegate, so the request is released in any case. It clears m_context,
    // which is why a copy was taken above.
    dropReply();
    if (!delegate) {
        return;
    }
    // A set replySelector takes successes and failures alike, and the other two are then ignored.
    // Without it, a result whose selector is null is dropped silently.
    if (replySelector) {
        (delegate->*replySelector)(context, reply);
    } else if (reply.kind == ServiceReply::Kind::Answer) {
        if (finishSelector) {
            (delegate->*finishSelector)(context, reply.data);
        }
    } else if (finishErrorSelector) {
        (delegate->*finishErrorSelector)(context, reply.failureRecord());
    }
}

// Brings the object back to its idle state, and may be called when nothing is running. It calls no
// delegate, so deliver() and cancel() can share it.
void CloudClientRequest::dropReply()
{
    // Makes a failure still queued by failSoon() stale, as its captured number no longer matches.
    ++m_generation;
    m_pendingFailure = false;
    m_answer.reset();
    if (m_deadlineTimer) {
        m_deadlineTimer->stop();
    }
    if (m_request) {
        QNetworkReply* reply = m_request;
        // Cleared and disconnected before the abort, because abort() emits finished at once and
        // would otherwise re-enter the handler and report a failure for a dropped request.
        m_request = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        if (reply->isRunning()) {
            reply->abort();
        }
        // Deletion is put off because this often runs inside a signal of the same reply.
        reply->deleteLater();
    }
    m_context.clear();
}

void CloudClientRequest::cancel()
{
    dropReply();
}

bool CloudClientRequest::isRunning() const
{
    // A failure waiting in failSoon() counts as running although nothing was sent. When the
    // delegate is called, dropReply() has already run, so this is false again unless a new request
    // was started.
    return m_pendingFailure || (m_request && m_request->isRunning());
}
