// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/Uploader.h"

#include "platform/Localization.h"
#include "service/Configuration.h"
#include "service/NetworkAccess.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkProxy>
#include <chrono>
#include <curl/curl.h>
#include <mutex>

Q_LOGGING_CATEGORY(lcUploader, "zeph.upload.client")

namespace {
constexpr qsizetype kMaxAnswerBytes = 1 << 20;

void initialiseCurl()
{
    // The program calls curl_global_init in main() before any thread; this covers tests and tools.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
    quint64 generation = 0;
    UploadRequest request;
    QString caCertificates;
    QByteArray userAgent;
    int progressInterval = 100;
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

    ~Run()
    {
        if (multi) {
            curl_multi_cleanup(multi);
        }
    }
};

Uploader::Uploader(QObject* parent)
    : QObject(parent)
    , m_caCertificates(Configuration::instance().caCertificates)
{
    initialiseCurl();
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
    run->multi = curl_multi_init();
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
    curl_multi_wakeup(m_run->multi);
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

void Uploader::work(std::shared_ptr<Run> run)
{
    const UploadRequest& request = run->request;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* easy = curl_easy_init();
    curl_mime* mime = curl_mime_init(easy);
    for (const auto& [name, value] : request.fields) {
        curl_mimepart* part = curl_mime_addpart(mime);
        const QByteArray bytes = value.toUtf8();
        curl_mime_name(part, name.toUtf8().constData());
        curl_mime_data(part, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    curl_mimepart* filePart = curl_mime_addpart(mime);
    curl_mime_name(filePart, request.fileFieldName.toUtf8().constData());
    const CURLcode fileStatus = curl_mime_filedata(filePart, QFile::encodeName(request.filePath).constData());
    // curl_mime_filedata names the part after the path: the file name comes after it.
    curl_mime_filename(filePart, request.fileName.toUtf8().constData());
    curl_mime_type(filePart, request.contentType.toUtf8().constData());

    const QByteArray url = request.url.toEncoded();
    const QByteArray caFile = QFile::encodeName(run->caCertificates);
    const QByteArray& userAgent = run->userAgent;
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        // Added to the system's certificates, which stay in the CA path.
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    }
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.constData());
    curl_easy_setopt(easy, CURLOPT_PROXY, run->proxyUrl.constData());
    if (!run->proxyUser.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, run->proxyUser.constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, run->proxyPassword.constData());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    // Nothing moving for 60 s ends the transfer, like the service requests' inactivity time-out.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, run.get());
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto* r = static_cast<Run*>(user);
            const size_t length = size * count;
            if (r->body.size() + static_cast<qsizetype>(length) > kMaxAnswerBytes) {
                r->bodyTooLarge = true;
            } else {
                r->body.append(data, static_cast<qsizetype>(length));
            }
            return length;
        });
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, run.get());
    curl_easy_setopt(
        easy, CURLOPT_XFERINFOFUNCTION,
        +[](void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) -> int {
            auto* r = static_cast<Run*>(user);
            if (r->cancelled) {
                return 1;
            }
            const qint64 now = Clock::nowMs();
            if (ulnow <= r->sent || now - r->lastReport < r->progressInterval) {
                return 0;
            }
            r->lastReport = now;
            r->sent = ulnow;
            r->total = ultotal;
            if (!r->progressPending.exchange(true)) {
                Uploader* owner = r->owner;
                const quint64 generation = r->generation;
                Run* raw = r;
                // The run outlives every posted call: the owner joins the thread before
                // it goes, and a stale generation is never read.
                QMetaObject::invokeMethod(
                    owner,
                    [owner, generation, raw] {
                        if (owner->m_generation != generation || !owner->m_running) {
                            return;
                        }
                        raw->progressPending = false;
                        Q_EMIT owner->progress(raw->sent, raw->total);
                    },
                    Qt::QueuedConnection);
            }
            return 0;
        });

    CURLcode result = fileStatus;
    if (result == CURLE_OK) {
        curl_multi_add_handle(run->multi, easy);
        int running = 1;
        result = CURLE_FAILED_INIT;
        while (!run->cancelled) {
            const CURLMcode code = curl_multi_perform(run->multi, &running);
            if (code != CURLM_OK || running == 0) {
                break;
            }
            curl_multi_poll(run->multi, nullptr, 0, 1000, nullptr);
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(run->multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
            }
        }
        curl_multi_remove_handle(run->multi, easy);
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const bool proxyFailure = result == CURLE_COULDNT_RESOLVE_PROXY
#if LIBCURL_VERSION_NUM >= 0x074900
        || result == CURLE_PROXY
#endif
        || (!run->proxy.isEmpty()
            && (result == CURLE_COULDNT_CONNECT || QByteArray(errorBuffer).contains("CONNECT")
                || QByteArray(errorBuffer).contains("roxy")));
    const QString transportError = result == CURLE_OK ? QString()
        : errorBuffer[0]                              ? QString::fromUtf8(errorBuffer).trimmed()
                                                      : QString::fromUtf8(curl_easy_strerror(result));
    curl_easy_cleanup(easy);
    curl_mime_free(mime);
    if (run->cancelled) {
        return;
    }

    QVariantMap answer;
    const bool isJsonObject = !run->bodyTooLarge && decodeAnswer(run->body, &answer);
    if (!transportError.isEmpty()) {
        qCInfo(lcUploader).noquote() << "upload failed:" << transportError;
    } else if (status < 200 || status > 299 || !isJsonObject) {
        qCInfo(lcUploader).noquote() << "upload answered with status" << status
                                     << (isJsonObject ? "" : "and no JSON object");
    }

    Uploader* owner = run->owner;
    const quint64 generation = run->generation;
    QMetaObject::invokeMethod(
        owner,
        [owner, generation, answer, transportError, status, isJsonObject, proxyFailure, proxy = run->proxy] {
            if (owner->m_generation != generation || !owner->m_running) {
                return;
            }
            QString error = transportError;
            Failure failure = Failure::None;
            if (!error.isEmpty()) {
                failure = proxyFailure ? Failure::Proxy : Failure::Transport;
                if (proxyFailure) {
                    error = L("UploadProxyFailed").arg(proxy, transportError);
                }
            } else if (status < 200) {
                // Also a 100 that libcurl reports after the connection dropped.
                error = L("UploadNoAnswer");
                failure = Failure::Transport;
            } else if (status > 299) {
                error = L("UploadHttpStatus").arg(status);
                failure = Failure::HttpStatus;
            } else if (!isJsonObject) {
                error = L("UploadBadAnswer");
                failure = Failure::BadAnswer;
            }
            owner->m_lastFailure = failure;
            owner->m_lastStatus = status;
            owner->m_running = false;
            owner->join();
            Q_EMIT owner->finished(answer, error);
        },
        Qt::QueuedConnection);
}
