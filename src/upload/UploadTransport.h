// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "upload/Uploader.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

/** @brief How a request to the service (prepare, short-link check) ended. */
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

    static ServiceReply answer(const QVariant& data) { return { Kind::Answer, data, {}, {} }; }
    static ServiceReply refused(const QVariantMap& failure) { return { Kind::Refused, {}, failure, {} }; }
    static ServiceReply noAnswer(const QVariantMap& failure, const QString& proxyFailure = {})
    {
        return { Kind::NoAnswer, {}, failure, proxyFailure };
    }
};
Q_DECLARE_METATYPE(ServiceReply)

/**
 * @brief The three requests of an upload: prepare and short-link check to the service, the
 * package to the upload endpoint.
 *
 * One request at a time; each ends in exactly one of the finished signals, on the thread that
 * owns the transport, unless cancel() came first. UploadFlow drives it; ServiceTransport is the
 * real one, tests give the flow a fake.
 */
class UploadTransport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void prepare(const QString& packageName, const QString& type, const QString& userKey) = 0;
    virtual void checkShortcut(const QString& shortcut) = 0;
    /** False (and nothing emitted) when the upload cannot start. */
    virtual bool upload(const UploadRequest& request) = 0;
    /** Drops the request in flight; nothing is emitted for it any more. */
    virtual void cancel() = 0;

Q_SIGNALS:
    void prepareFinished(const ServiceReply& reply);
    void shortcutChecked(const ServiceReply& reply);
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void uploadFinished(const UploadResult& result);
};

class CloudClient;

/** @brief The transport of the program: the service client for the requests, Uploader for the package. */
class ServiceTransport final : public UploadTransport
{
    Q_OBJECT
public:
    explicit ServiceTransport(QObject* parent = nullptr);
    ~ServiceTransport() override;

    void prepare(const QString& packageName, const QString& type, const QString& userKey) override;
    void checkShortcut(const QString& shortcut) override;
    bool upload(const UploadRequest& request) override;
    void cancel() override;

    Uploader* uploader() const { return m_uploader.get(); }

    Q_INVOKABLE void prepareUploadSuccess(const QVariant& data);
    Q_INVOKABLE void prepareUploadError(const QVariantMap& failure);
    Q_INVOKABLE void getAppKeySuccess(const QVariant& data);
    Q_INVOKABLE void getAppKeyError(const QVariantMap& failure);

private:
    /** The reply for a failure record: no answer when the record says the way there failed. */
    static ServiceReply failureReply(const QVariantMap& failure);
    void deferFailure(void (UploadTransport::*signal)(const ServiceReply&), const QVariantMap& failure);

    std::unique_ptr<CloudClient> m_cloudClient;
    std::unique_ptr<Uploader> m_uploader;
};
