// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/UploadTransport.h"

#include "service/CloudClient.h"
#include "service/NetworkAccess.h"
#include "upload/RetryPolicy.h"

#include <QTimer>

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
    m_cloudClient->prepareUploadWithPackageName(
        packageName, type, userKey, this, "prepareUploadSuccess", "prepareUploadError");
}

void ServiceTransport::checkShortcut(const QString& shortcut)
{
    m_cloudClient = CloudClient::getInstance();
    m_cloudClient->getApplicationKeyByShortcut(shortcut, this, "getAppKeySuccess", "getAppKeyError");
}

bool ServiceTransport::upload(const UploadRequest& request)
{
    return m_uploader->start(request);
}

void ServiceTransport::cancel()
{
    // Dropping the client silences its request; a failure waiting for the proxy's word is
    // dropped with it, since the context object goes too.
    m_cloudClient.reset();
    m_uploader->cancel();
}

ServiceReply ServiceTransport::failureReply(const QVariantMap& failure)
{
    if (!RetryPolicy::isTransportFailure(failure)) {
        return ServiceReply::refused(failure);
    }
    return ServiceReply::noAnswer(failure, NetworkAccess::lastProxyFailure());
}

void ServiceTransport::prepareUploadSuccess(const QVariant& data)
{
    Q_EMIT prepareFinished(ServiceReply::answer(data));
}

void ServiceTransport::getAppKeySuccess(const QVariant& data)
{
    Q_EMIT shortcutChecked(ServiceReply::answer(data));
}

// The network layer learns how a request through a proxy ended just after the service client
// delivers its failure: the reply is made a turn of the event loop later. The client is the
// timer's context, so a cancel() in between drops the reply with it.
void ServiceTransport::deferFailure(void (UploadTransport::*signal)(const ServiceReply&), const QVariantMap& failure)
{
    QTimer::singleShot(0, m_cloudClient.get(), [this, signal, failure] {
        // Not deleted under its own call: whatever the receiver does next may replace it.
        m_cloudClient.release()->deleteLater();
        Q_EMIT(this->*signal)(failureReply(failure));
    });
}

void ServiceTransport::prepareUploadError(const QVariantMap& failure)
{
    deferFailure(&UploadTransport::prepareFinished, failure);
}

void ServiceTransport::getAppKeyError(const QVariantMap& failure)
{
    deferFailure(&UploadTransport::shortcutChecked, failure);
}
