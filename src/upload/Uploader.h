// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "service/ServiceReply.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

/** @brief One multipart POST: text fields in the given order, then one file part streamed from disk. */
struct UploadRequest
{
    QUrl url;
    QList<std::pair<QString, QString>> fields;
    QString fileFieldName = QStringLiteral("file");
    QString filePath;
    QString fileName;
    QString contentType;
};

/** @brief How one upload ended, as the retry rule and the outcome need it. */
struct UploadResult
{
    enum class Failure {
        None,
        Transport, ///< the connection failed, was cut or timed out
        Proxy, ///< the proxy could not be reached or refused the tunnel
        HttpStatus, ///< an HTTP status outside 200-299
        BadAnswer, ///< a 2xx whose body is not a JSON object
    };
    Failure failure = Failure::None;
    long httpStatus = 0; ///< 0 without an answer
    bool bodySent = false; ///< the last byte of the body went out, so the service may have all of it
    int retryAfterSeconds = -1; ///< the answer's Retry-After in seconds (either form), -1 without one
    NetworkCause cause = NetworkCause::None; ///< for Transport and Proxy: what went wrong on the way
    QVariantMap answer; ///< the decoded JSON object, empty when there was none
    bool hasAnswer = false; ///< the body was a JSON object
    QString error; ///< what went wrong, for the user; "" on success
    QString detail; ///< the transfer library's own words for it, for the log
    QByteArray sha256; ///< of the file bytes that were streamed, in the last attempt
    qint64 fileBytes = 0; ///< file bytes streamed in the last attempt
    qint64 bodyBytesSent = 0;
};
Q_DECLARE_METATYPE(UploadResult)

/**
 * @brief The multipart upload client: libcurl over HTTP/1.1 on a worker thread.
 *
 * The file is read from disk while it is sent, never held in memory. No redirect is followed.
 * The answer is read to AnswerBuffer::kUploadAnswerLimit, and it must come within
 * answerDeadline() of the body's last byte. Certificates are always
 * verified, against the system's and the extra CA file of the settings. Progress and the
 * result are delivered on the thread that owns this object, progress at most once per
 * progressInterval(). An HTTP status outside 200-299 or a body that is not a JSON object
 * is a failure; a JSON body is handed over also then. The SHA-256 of the file is computed from
 * the bytes as they are streamed, without a pass of its own over the file.
 */
class Uploader final : public QObject
{
    Q_OBJECT
public:
    explicit Uploader(QObject* parent = nullptr);
    /** Cancels a running upload and waits for its thread (which stops at once). */
    ~Uploader() override;

    /** Starts @p request; false (and nothing emitted) when an upload is already running. */
    bool start(const UploadRequest& request);
    /** Stops the running upload at once; neither progress nor finished is emitted for it any more. */
    void cancel();
    bool isRunning() const { return m_running; }

    /** Extra trusted CA certificates (PEM); defaults to the setting. */
    void setCaCertificates(const QString& path) { m_caCertificates = path; }
    void setProgressInterval(int milliseconds) { m_progressInterval = milliseconds; }
    int progressInterval() const { return m_progressInterval; }
    /** How long the answer may take once the whole body went out; 60 s unless changed. */
    void setAnswerDeadline(int milliseconds) { m_answerDeadline = milliseconds; }
    int answerDeadline() const { return m_answerDeadline; }

    /** True when @p body is a JSON object, which is then put in @p answer (cleared otherwise). */
    static bool decodeAnswer(const QByteArray& body, QVariantMap* answer);

Q_SIGNALS:
    /** Body bytes sent so far and the body's whole size. */
    void progress(qint64 bytesSent, qint64 bytesTotal);
    void finished(const UploadResult& result);

private:
    struct Run;
    static void work(const std::shared_ptr<Run>& run);
    static void describe(Run& run, void* easy, int code, const char* errorBuffer);
    void deliver(const std::shared_ptr<Run>& run);
    void join();

    std::shared_ptr<Run> m_run;
    std::thread m_thread;
    quint64 m_generation = 0;
    bool m_running = false;
    QString m_caCertificates;
    int m_progressInterval = 100;
    int m_answerDeadline = 60000;
};
