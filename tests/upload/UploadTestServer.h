// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>

/** One part of a received multipart body. */
struct ReceivedPart
{
    QString name;
    QString fileName;
    QString contentType;
    QByteArray value; ///< text parts only
    qint64 size = 0; ///< bytes of the part's content
    QByteArray sha256;
};

/**
 * @brief A small upload endpoint on 127.0.0.1 for the upload client's own cases: it reads
 * "/apiv1/app/upload" as a stream, keeps what it received and answers as told.
 */
class UploadTestServer final
{
public:
    /** Plain HTTP without @p certificate; HTTPS with it and @p key. */
    explicit UploadTestServer(const QString& certificate = {}, const QString& key = {});
    ~UploadTestServer();

    int port() const { return m_port; }
    void answer(int status, const QByteArray& body, const QByteArray& contentType = "application/json");
    /** Answers the next request so, once, with a Retry-After of @p retryAfter when it is not empty. */
    void answerNext(int status, const QByteArray& body, const QByteArray& retryAfter = {});
    /** When each request came, in milliseconds of a steady clock. */
    QList<qint64> requestTimes() const;

    QList<ReceivedPart> parts() const;
    int requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int m_port = 0;
};

/** A self-signed certificate for 127.0.0.1 made with openssl; false when openssl failed. */
bool makeCertificate(const QString& folder, QString* certificate, QString* key);
