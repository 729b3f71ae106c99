// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

/**
 * @brief The multipart upload client: libcurl over HTTP/1.1 on a worker thread.
 *
 * The file is read from disk while it is sent, never held in memory. Certificates are always
 * verified, against the system's and the extra CA file of the settings. Progress and the
 * result are delivered on the thread that owns this object, progress at most once per
 * progressInterval(). An HTTP status outside 200-299 or a body that is not a JSON object
 * is a failure; a JSON body is handed over also then.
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

    /** How the last finished upload failed, for the retry rule. */
    enum class Failure { None, Transport, Proxy, HttpStatus, BadAnswer };
    Failure lastFailure() const { return m_lastFailure; }
    /** The HTTP status of the last finished upload (0 without one). */
    long lastHttpStatus() const { return m_lastStatus; }

    /** Extra trusted CA certificates (PEM); defaults to the setting. */
    void setCaCertificates(const QString& path) { m_caCertificates = path; }
    void setProgressInterval(int milliseconds) { m_progressInterval = milliseconds; }
    int progressInterval() const { return m_progressInterval; }

    /** True when @p body is a JSON object, which is then put in @p answer (cleared otherwise). */
    static bool decodeAnswer(const QByteArray& body, QVariantMap* answer);

Q_SIGNALS:
    /** Body bytes sent so far and the body's whole size. */
    void progress(qint64 bytesSent, qint64 bytesTotal);
    /** @p error is empty on success; @p answer is the decoded JSON object, empty when there was none. */
    void finished(const QVariantMap& answer, const QString& error);

private:
    struct Run;
    static void work(std::shared_ptr<Run> run);
    void join();

    std::shared_ptr<Run> m_run;
    std::thread m_thread;
    quint64 m_generation = 0;
    bool m_running = false;
    QString m_caCertificates;
    int m_progressInterval = 100;
    Failure m_lastFailure = Failure::None;
    long m_lastStatus = 0;
};
