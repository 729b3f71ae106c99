// SPDX-License-Identifier: GPL-3.0-or-later
#include "UploadTestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <chrono>
#include <deque>
#include <httplib.h>
#include <thread>

// Runs an HTTP or HTTPS server on a thread of its own and answers uploads from settings made by
// the test thread. The handler takes the multipart body in pieces, hashing each part as it passes,
// and then, under the mutex, records the request and picks the answer. Answers queued by
// answerNext() go first, and the standing one from answer() serves once the queue is empty. The
// accessors take the same mutex and return copies. The constructor returns only when the server is
// running; the destructor stops it and joins the thread before this state goes away.
struct UploadTestServer::Impl
{
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // Guards the fields below, which the server's threads and the test thread both use.
    mutable std::mutex mutex;
    QList<ReceivedPart> parts;
    int requests = 0;
    int status = 200;
    std::string body = R"({"code":0,"message":"ok","data":{"appShortcutUrl":"abc"}})";
    std::string contentType = "application/json";
    struct Next
    {
        int status;
        std::string body;
        std::string retryAfter;
    };
    std::deque<Next> next;
    QList<qint64> times;
};

UploadTestServer::UploadTestServer(const QString& certificate, const QString& key)
    : d(std::make_unique<Impl>())
{
    if (certificate.isEmpty()) {
        d->server = std::make_unique<httplib::Server>();
    } else {
        d->server = std::make_unique<httplib::SSLServer>(certificate.toStdString().c_str(), key.toStdString().c_str());
    }
    // The handler and the thread keep this plain pointer. It stays valid because the destructor
    // joins the thread before the Impl is destroyed.
    Impl* impl = d.get();
    d->server->Post("/apiv1/app/upload",
        [impl](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
            QList<ReceivedPart> parts;
            std::unique_ptr<QCryptographicHash> hash;
            // Any other content type leaves the part list empty, but the request is still counted
            // and answered.
            if (request.is_multipart_form_data()) {
                reader(
                    [&](const httplib::MultipartFormData& part) {
                        // Nothing signals the end of a part, so the start of the next one finishes
                        // the hash of the one before. With parts A and B, B's header completes A,
                        // and the check after the reader completes B.
                        if (!parts.isEmpty() && hash) {
                            parts.last().sha256 = hash->result().toHex();
                        }
                        parts.append({ QString::fromStdString(part.name), QString::fromStdString(part.filename),
                            QString::fromStdString(part.content_type), {}, 0, {} });
                        hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
                        return true;
                    },
                    [&](const char* data, size_t length) {
                        ReceivedPart& part = parts.last();
                        part.size += static_cast<qint64>(length);
                        hash->addData(QByteArrayView(data, static_cast<qsizetype>(length)));
                        // A part with a file name is only counted and hashed, so a large package
                        // is not held in memory.
                        if (part.fileName.isEmpty()) {
                            part.value.append(data, static_cast<qsizetype>(length));
                        }
                        return true;
                    });
                if (!parts.isEmpty() && hash) {
                    parts.last().sha256 = hash->result().toHex();
                }
            }
            // Taken only after the body has been read, so the accessors do not block during a long
            // upload. The list is replaced, so parts() shows the latest request alone.
            std::lock_guard lock(impl->mutex);
            impl->parts = parts;
            ++impl->requests;
            // A steady clock has no meaningful zero: only the differences between two entries
            // count, such as the pause between retries.
            impl->times.append(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
            if (!impl->next.empty()) {
                // Copied before the pop, which destroys the queued entry.
                const Impl::Next next = impl->next.front();
                impl->next.pop_front();
                response.status = next.status;
                if (!next.retryAfter.empty()) {
                    response.set_header("Retry-After", next.retryAfter);
                }
                response.set_content(next.body, "application/json");
                return;
            }
            response.status = impl->status;
            response.set_content(impl->body, impl->contentType.c_str());
        });
    // Bound before the thread starts, so the port is known as soon as the constructor returns.
    m_port = d->server->bind_to_any_port("127.0.0.1");
    d->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // Waits for the accept loop, so that both the first request and an early destructor meet a
    // running server.
    while (!d->server->is_running()) {
        std::this_thread::yield();
    }
}

UploadTestServer::~UploadTestServer()
{
    // stop() makes listen_after_bind() return, which lets the join end. Destroying a thread that
    // is still joinable would terminate the process.
    d->server->stop();
    d->thread.join();
}

// Holds for all later requests until it is called again, except those that take a queued answer.
void UploadTestServer::answer(int status, const QByteArray& body, const QByteArray& contentType)
{
    std::lock_guard lock(d->mutex);
    d->status = status;
    d->body = body.toStdString();
    d->contentType = contentType.toStdString();
}

void UploadTestServer::answerNext(int status, const QByteArray& body, const QByteArray& retryAfter)
{
    std::lock_guard lock(d->mutex);
    d->next.push_back({ status, body.toStdString(), retryAfter.toStdString() });
}

QList<qint64> UploadTestServer::requestTimes() const
{
    std::lock_guard lock(d->mutex);
    return d->times;
}

QList<ReceivedPart> UploadTestServer::parts() const
{
    std::lock_guard lock(d->mutex);
    return d->parts;
}

int UploadTestServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

bool makeCertificate(const QString& folder, QString* certificate, QString* key)
{
    *certificate = QDir(folder).filePath("cert.pem");
    *key = QDir(folder).filePath("key.pem");
    // The subjectAltName lists the IP address because clients match an address against it. Without
    // a passphrase on the key (-nodes) the server can load it unattended. A missing openssl, a run
    // over 60 seconds and a non-zero exit all give false; the two paths are set in any case.
    QProcess openssl;
    openssl.start("openssl",
        { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
            "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", *key, "-out", *certificate });
    return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
}
