// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/Uploader.h"

#include "formats/Sha256.h"
#include "platform/Localization.h"
#include "service/AnswerBuffer.h"
#include "service/Configuration.h"
#include "service/NetworkAccess.h"
#include "upload/CurlLibrary.h"
#include "upload/TransferFailure.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkProxy>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <limits>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcUploader, "zeph.upload.client")

static_assert(LIBCURL_VERSION_NUM >= 0x074900, "CURLE_PROXY and CURLINFO_HTTP_CONNECTCODE");

namespace {
constexpr qsizetype kMaxAnswerBytes = AnswerBuffer::kUploadAnswerLimit;

struct Clock
{
    using clock = std::chrono::steady_clock;
    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch()).count();
    }
};
} // namespace

struct Uploader::Run
{
    Uploader* owner = nullptr;
    const CurlLibrary* curl = nullptr; ///< nullptr only with a refusal
    quint64 generation = 0;
    UploadRequest request;
    QString caCertificates;
    QByteArray userAgent;
    int progressInterval = 100;
    int answerDeadline = 60000;
    /** Set when the upload is not to be sent at all: what the user reads. */
    QString refusal;
    qint64 bodyDoneAt = 0; ///< when the body's last byte went out; 0 before
    bool answerTimedOut = false;
    CURLM* multi = nullptr;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> progressPending { false };
    std::atomic<qint64> sent { 0 };
    std::atomic<qint64> total { 0 };
    qint64 lastReport = 0;
    QByteArray body;
    bool bodyTooLarge = false;
    /** The proxy the request goes through (its address without the user part), "" for none. */
    QString proxy;
    QByteArray proxyUrl; ///< for CURLOPT_PROXY; "" turns libcurl's own look at the variables off
    QByteArray proxyUser;
    QByteArray proxyPassword;

    std::FILE* file = nullptr;
    /** SHA-256 of the file bytes handed to libcurl. */
    Sha256 hash;
    qint64 fileBytes = 0;
    bool retryAfterSeen = false; ///< the answer (not a 100 or a proxy's) has a Retry-After
    UploadResult result;

    ~Run()
    {
        if (file) {
            std::fclose(file);
        }
        if (multi) {
            curl->multi_cleanup(multi);
        }
    }

    curl_mime* buildBody(CURL* easy);
    void configure(CURL* easy, char* errorBuffer);
    CURLcode transfer(CURL* easy);
    void reportProgress(curl_off_t ulnow, curl_off_t ultotal);
    void noteHeader(const char* data, size_t length);

    static size_t readFile(char* buffer, size_t size, size_t count, void* user);
    static int seekFile(void* user, curl_off_t offset, int origin);
};

curl_mime* Uploader::Run::buildBody(CURL* easy)
{
    curl_mime* mime = curl->mime_init(easy);
    for (const auto& [name, value] : request.fields) {
        curl_mimepart* part = curl->mime_addpart(mime);
        const QByteArray bytes = value.toUtf8();
        curl->mime_name(part, name.toUtf8().constData());
        curl->mime_data(part, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    // The file is streamed through our own read callback, which hashes what it hands over.
    hash.reset();
    file = std::fopen(QFile::encodeName(request.filePath).constData(), "rb");
    if (!file) {
        return mime;
    }
    struct stat info
    {
    };
    const curl_off_t size = fstat(fileno(file), &info) == 0 ? static_cast<curl_off_t>(info.st_size) : -1;
    curl_mimepart* filePart = curl->mime_addpart(mime);
    curl->mime_name(filePart, request.fileFieldName.toUtf8().constData());
    curl->mime_data_cb(filePart, size, &Run::readFile, &Run::seekFile, nullptr, this);
    curl->mime_filename(filePart, request.fileName.toUtf8().constData());
    curl->mime_type(filePart, request.contentType.toUtf8().constData());
    return mime;
}

size_t Uploader::Run::readFile(char* buffer, size_t size, size_t count, void* user)
{
    auto* r = static_cast<Run*>(user);
    const size_t length = std::fread(buffer, 1, size * count, r->file);
    if (length == 0 && std::ferror(r->file)) {
        return CURL_READFUNC_ABORT;
    }
    r->hash.add(buffer, length);
    r->fileBytes += static_cast<qint64>(length);
    return length;
}

int Uploader::Run::seekFile(void* user, curl_off_t offset, int origin)
{
    // libcurl rewinds the body when it has to send it again on the same transfer (an
    // authentication round); the hash starts over with it. Any other seek is refused.
    auto* r = static_cast<Run*>(user);
    if (offset != 0 || origin != SEEK_SET || std::fseek(r->file, 0, SEEK_SET) != 0) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    r->hash.reset();
    r->fileBytes = 0;
    return CURL_SEEKFUNC_OK;
}

void Uploader::Run::noteHeader(const char* data, size_t length)
{
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        retryAfterSeen = false; // a new answer (after a 100 or a proxy's) starts
        return;
    }
    // The value, in seconds or as an HTTP date, is libcurl's to read (CURLINFO_RETRY_AFTER).
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == "retry-after"
        && !line.mid(colon + 1).trimmed().isEmpty()) {
        retryAfterSeen = true;
    }
}

void Uploader::Run::configure(CURL* easy, char* errorBuffer)
{
    curl->easy_setopt(easy, CURLOPT_URL, request.url.toEncoded().constData());
    curl->easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The package goes to the upload host and nowhere else.
    curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caCertificates.isEmpty()) {
        // Added to the system's certificates, which stay in the CA path.
        curl->easy_setopt(easy, CURLOPT_CAINFO, QFile::encodeName(caCertificates).constData());
    }
    curl->easy_setopt(easy, CURLOPT_USERAGENT, userAgent.constData());
    curl->easy_setopt(easy, CURLOPT_PROXY, proxyUrl.constData());
    if (!proxyUser.isEmpty()) {
        curl->easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser.constData());
        curl->easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        curl->easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    // Nothing moving for 60 s ends the transfer, like the service requests' inactivity time-out.
    curl->easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl->easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl->easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    curl->easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl->easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto* r = static_cast<Run*>(user);
            const size_t length = size * count;
            if (r->body.size() + static_cast<qsizetype>(length) > kMaxAnswerBytes) {
                r->bodyTooLarge = true;
                r->body.clear();
                return 0; // ends the transfer: no answer of the service is this long
            }
            r->body.append(data, static_cast<qsizetype>(length));
            return length;
        });
    curl->easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl->easy_setopt(
        easy, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            static_cast<Run*>(user)->noteHeader(data, size * count);
            return size * count;
        });
    curl->easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl->easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl->easy_setopt(
        easy, CURLOPT_XFERINFOFUNCTION,
        +[](void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) -> int {
            auto* r = static_cast<Run*>(user);
            if (r->cancelled) {
                return 1;
            }
            // Once the body is out, the answer has a deadline of its own (an answer dripped
            // a byte at a time would never trip the low-speed limit).
            if (ultotal > 0 && ulnow >= ultotal) {
                const qint64 now = Clock::nowMs();
                if (r->bodyDoneAt == 0) {
                    r->bodyDoneAt = now;
                } else if (now - r->bodyDoneAt > r->answerDeadline) {
                    r->answerTimedOut = true;
                    return 1;
                }
            }
            r->reportProgress(ulnow, ultotal);
            return 0;
        });
}

void Uploader::Run::reportProgress(curl_off_t ulnow, curl_off_t ultotal)
{
    const qint64 now = Clock::nowMs();
    // Kept whatever the throttle: the body's size decides whether all of it went out.
    if (ultotal > 0) {
        total = ultotal;
    }
    if (ulnow <= sent || now - lastReport < progressInterval) {
        return;
    }
    lastReport = now;
    sent = ulnow;
    if (progressPending.exchange(true)) {
        return;
    }
    Uploader* target = owner;
    const quint64 current = generation;
    Run* raw = this;
    // The run outlives every posted call: the owner joins the thread before it goes, and a
    // stale generation is never read.
    QMetaObject::invokeMethod(
        target,
        [target, current, raw] {
            if (target->m_generation != current || !target->m_running) {
                return;
            }
            raw->progressPending = false;
            Q_EMIT target->progress(raw->sent, raw->total);
        },
        Qt::QueuedConnection);
}

CURLcode Uploader::Run::transfer(CURL* easy)
{
    curl->multi_add_handle(multi, easy);
    int running = 1;
    CURLcode code = CURLE_FAILED_INIT;
    while (!cancelled) {
        const CURLMcode step = curl->multi_perform(multi, &running);
        if (step != CURLM_OK || running == 0) {
            break;
        }
        curl->multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    int queued = 0;
    while (CURLMsg* message = curl->multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            code = message->data.result;
        }
    }
    curl->multi_remove_handle(multi, easy);
    return code;
}

Uploader::Uploader(QObject* parent)
    : QObject(parent)
    , m_caCertificates(Configuration::instance().caCertificates)
{
    CurlLibrary::loadSoon();
}

Uploader::~Uploader()
{
    cancel();
    join();
}

void Uploader::join()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool Uploader::start(const UploadRequest& request)
{
    if (m_running) {
        return false;
    }
    join();
    auto run = std::make_shared<Run>();
    run->owner = this;
    run->generation = ++m_generation;
    run->request = request;
    run->caCertificates = m_caCertificates;
    run->userAgent = "zeph-uploader/" + QCoreApplication::applicationVersion().toUtf8();
    run->progressInterval = m_progressInterval;
    run->answerDeadline = m_answerDeadline;
    if (const Configuration::Problem* problem = Configuration::instance().problemOf(QStringLiteral("upload_host"))) {
        run->refusal = problem->text();
    }
    // Loaded by now, as a rule (see the constructor); waited for if not.
    QString missingCurl;
    run->curl = CurlLibrary::standard(&missingCurl);
    if (!run->curl) {
        qCWarning(lcUploader).noquote() << "libcurl cannot be loaded:" << missingCurl;
        run->refusal = L("UploadCurlMissing");
    }
    // The same proxy as the service requests take, from the system's settings.
    const QNetworkProxy proxy = NetworkAccess::proxyFor(request.url);
    run->proxy = NetworkAccess::proxyName(proxy);
    qCDebug(lcUploader).noquote() << "upload to" << request.url.host() << "through"
                                  << (run->proxy.isEmpty() ? QStringLiteral("no proxy") : run->proxy);
    if (!run->proxy.isEmpty()) {
        const char* scheme = proxy.type() == QNetworkProxy::Socks5Proxy ? "socks5h://" : "http://";
        QUrl address;
        address.setHost(proxy.hostName());
        run->proxyUrl
            = scheme + address.toString(QUrl::RemoveScheme).mid(2).toUtf8() + ':' + QByteArray::number(proxy.port());
        run->proxyUser = proxy.user().toUtf8();
        run->proxyPassword = proxy.password().toUtf8();
    }
    if (run->curl) {
        run->multi = run->curl->multi_init();
    }
    m_run = run;
    m_running = true;
    m_thread = std::thread(&Uploader::work, run);
    return true;
}

void Uploader::cancel()
{
    if (!m_running || !m_run) {
        return;
    }
    m_running = false;
    ++m_generation; // results already posted by the worker are dropped
    m_run->cancelled = true;
    if (m_run->multi) {
        m_run->curl->multi_wakeup(m_run->multi);
    }
}

bool Uploader::decodeAnswer(const QByteArray& body, QVariantMap* answer)
{
    answer->clear();
    if (body.isEmpty()) {
        return false;
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    *answer = document.object().toVariantMap();
    return true;
}

void Uploader::work(const std::shared_ptr<Run>& run)
{
    if (!run->refusal.isEmpty()) {
        // A setting that cannot work, or no libcurl: said as it is, and nothing is sent.
        run->result.failure = UploadResult::Failure::Transport;
        run->result.cause = NetworkCause::Configuration;
        run->result.error = run->refusal;
        Uploader* owner = run->owner;
        QMetaObject::invokeMethod(
            owner, [owner, run] { owner->deliver(run); }, Qt::QueuedConnection);
        return;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* easy = run->curl->easy_init();
    curl_mime* mime = run->buildBody(easy);
    run->configure(easy, errorBuffer);
    run->curl->easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    const CURLcode code = run->file ? run->transfer(easy) : CURLE_READ_ERROR;
    if (!run->file) {
        std::snprintf(errorBuffer, sizeof errorBuffer, "cannot read %s: %s",
            QFile::encodeName(run->request.filePath).constData(), std::strerror(errno));
    }
    describe(*run, easy, code, errorBuffer);
    run->curl->easy_cleanup(easy);
    run->curl->mime_free(mime);
    if (run->cancelled) {
        return;
    }
    Uploader* owner = run->owner;
    QMetaObject::invokeMethod(
        owner, [owner, run] { owner->deliver(run); }, Qt::QueuedConnection);
}

void Uploader::describe(Run& run, void* handle, int code, const char* errorBuffer)
{
    auto* easy = static_cast<CURL*>(handle);
    const auto result = static_cast<CURLcode>(code);
    UploadResult& out = run.result;
    run.curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.httpStatus);
    curl_off_t uploaded = 0;
    curl_off_t length = -1;
    run.curl->easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    run.curl->easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &length);
    if (length < 0) {
        length = run.total;
    }
    out.bodyBytesSent = uploaded;
    out.bodySent = run.file && length > 0 && uploaded >= length;
    if (run.retryAfterSeen) {
        curl_off_t retryAfter = 0;
        run.curl->easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter);
        out.retryAfterSeconds
            = static_cast<int>(std::clamp<curl_off_t>(retryAfter, 0, std::numeric_limits<int>::max()));
    }
    out.sha256 = run.hash.result();
    out.fileBytes = run.fileBytes;

    // A failure at the proxy is told by curl's code or by the proxy's answer to the tunnel.
    long connectCode = 0;
    run.curl->easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    const bool throughProxy = !run.proxy.isEmpty();
    const bool proxyFailure = result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_PROXY
        || (throughProxy && result == CURLE_COULDNT_CONNECT)
        || (throughProxy && result != CURLE_OK && connectCode != 0 && (connectCode < 200 || connectCode > 299));
    const QString transportError = result == CURLE_OK ? QString()
        : errorBuffer[0]                              ? QString::fromUtf8(errorBuffer).trimmed()
                                                      : QString::fromUtf8(run.curl->easy_strerror(result));
    out.hasAnswer = !run.bodyTooLarge && decodeAnswer(run.body, &out.answer);
    const QString host = run.request.url.port() > 0
        ? QStringLiteral("%1:%2").arg(run.request.url.host()).arg(run.request.url.port())
        : run.request.url.host();
    if (run.answerTimedOut || run.bodyTooLarge) {
        out.hasAnswer = false;
        out.answer.clear();
        out.failure = UploadResult::Failure::Transport;
        out.cause = run.answerTimedOut ? NetworkCause::TimedOut : NetworkCause::AnswerTooLarge;
        out.detail = transportError;
        out.error = NetworkFailure::text(out.cause, host);
        qCInfo(lcUploader).noquote() << "upload answer" << NetworkFailure::name(out.cause) << "after" << uploaded
                                     << "of" << length;
    } else if (!transportError.isEmpty()) {
        out.failure = proxyFailure ? UploadResult::Failure::Proxy : UploadResult::Failure::Transport;
        out.cause = proxyFailure ? NetworkCause::Proxy : TransferFailure::cause(result);
        // The user reads our words; curl's own, which name hosts, ports and system calls, go to the log.
        out.detail = transportError;
        out.error = proxyFailure ? L("UploadProxyFailed").arg(run.proxy, TransferFailure::text(result))
                                 : TransferFailure::text(result, host);
        qCInfo(lcUploader).noquote() << "upload failed:" << transportError << "after" << uploaded << "of" << length;
    } else if (out.httpStatus < 200) {
        // Also a 100 that libcurl reports after the connection dropped.
        out.failure = UploadResult::Failure::Transport;
        out.error = L("UploadNoAnswer");
    } else if (out.httpStatus > 299) {
        out.failure = UploadResult::Failure::HttpStatus;
        out.error = L("UploadHttpStatus").arg(out.httpStatus);
    } else if (!out.hasAnswer) {
        out.failure = UploadResult::Failure::BadAnswer;
        out.error = L("UploadBadAnswer");
    }
    if (transportError.isEmpty() && out.failure != UploadResult::Failure::None) {
        qCInfo(lcUploader).noquote() << "upload answered with status" << out.httpStatus
                                     << (out.hasAnswer ? "" : "and no JSON object");
    }
}

void Uploader::deliver(const std::shared_ptr<Run>& run)
{
    if (m_generation != run->generation || !m_running) {
        return;
    }
    m_running = false;
    join();
    Q_EMIT finished(run->result);
}
