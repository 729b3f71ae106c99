// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/UploadTransport.h"

#include "service/CloudClient.h"

ServiceTransport::ServiceTransport(QObject* parent)
    : UploadTransport(parent)
    , m_uploader(std::make_unique<Uploader>())
{
    connect(m_uploader.get(), &Uploader::progress, this, &UploadTransport::uploadProgress);
    connect(m_uploader.get(), &Uploader::finished, this, &UploadTransport::uploadFinished);
}

ServiceTransport::~ServiceTransport() = default;

void ServiceTransport::prepare(const QString& packageName, const QString& type, const QString& userKey)
{
    // A new client drops the one before it, and with it any request still in flight.
    m_cloudClient = CloudClient::getInstance();
    m_cloudClient->prepareUploadWithPackageName(packageName, type, userKey,
        [this](const ServiceReply& reply) { pass(&UploadTransport::prepareFinished, reply); });
}

void ServiceTransport::checkShortcut(const QString& shortcut)
{
    m_cloudClient = CloudClient::getInstance();
    m_cloudClient->getApplicationKeyByShortcut(
        shortcut, [this](const ServiceReply& reply) { pass(&UploadTransport::shortcutChecked, reply); });
}

bool ServiceTransport::upload(const UploadRequest& request)
{
    return m_uploader->start(request);
}

void ServiceTransport::cancel()
{
    // Dropping the client silences its request.
    m_cloudClient.reset();
    m_uploader->cancel();
}

void ServiceTransport::pass(void (UploadTransport::*signal)(const ServiceReply&), const ServiceReply& reply)
{
    // Not deleted under its own call: whatever the receiver does next may replace it.
    m_cloudClient.release()->deleteLater();
    Q_EMIT(this->*signal)(reply);
}
