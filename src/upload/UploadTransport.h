// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "service/ServiceReply.h"
#include "upload/Uploader.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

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

private:
    /** Emits @p signal with @p reply, the client that brought it dropped a turn later. */
    void pass(void (UploadTransport::*signal)(const ServiceReply&), const ServiceReply& reply);

    std::unique_ptr<CloudClient> m_cloudClient;
    std::unique_ptr<Uploader> m_uploader;
};
