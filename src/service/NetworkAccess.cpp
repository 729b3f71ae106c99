// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/NetworkAccess.h"

#include "service/Configuration.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QThreadStorage>
#include <optional>

Q_LOGGING_CATEGORY(lcNetwork, "zeph.network")

namespace {
QMutex g_mutex;
NetworkAccess::Factory g_factory;
struct Holder
{
    ~Holder() { delete manager.data(); }
    QPointer<QNetworkAccessManager> manager;
};
QThreadStorage<Holder*> g_managers; // each thread's holder is deleted with its thread

struct CaCache
{
    QString path;
    QList<QSslCertificate> certificates;
    std::optional<QSslConfiguration> systemDefault;
};
CaCache g_ca;

QList<QSslCertificate> extraCertificates()
{
    const QString path = Configuration::instance().caCertificates;
    QMutexLocker lock(&g_mutex);
    if (path != g_ca.path) {
        g_ca.path = path;
        g_ca.certificates.clear();
        if (!path.isEmpty()) {
            g_ca.certificates = QSslCertificate::fromPath(path, QSsl::Pem);
            if (g_ca.certificates.isEmpty()) {
                qCWarning(lcNetwork).noquote() << "No CA certificate could be read from" << path;
            }
        }
        // Also in the default configuration: a kept-alive connection keeps the settings of the
        // request that opened it.
        if (!g_ca.systemDefault) {
            g_ca.systemDefault = QSslConfiguration::defaultConfiguration();
        }
        QSslConfiguration configuration = *g_ca.systemDefault;
        if (!g_ca.certificates.isEmpty()) {
            configuration.addCaCertificates(g_ca.certificates);
        }
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    return g_ca.certificates;
}
} // namespace

QNetworkAccessManager* NetworkAccess::manager()
{
    if (!g_managers.hasLocalData()) {
        g_managers.setLocalData(new Holder);
    }
    Holder* holder = g_managers.localData();
    if (!holder->manager) {
        Factory factory;
        {
            QMutexLocker lock(&g_mutex);
            factory = g_factory;
        }
        holder->manager = factory ? factory() : new QNetworkAccessManager;
        // The main thread's manager goes while the application object still exists: its
        // network thread closes connections through it.
        if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread()) {
            static bool routineAdded = false;
            if (!routineAdded) {
                routineAdded = true;
                qAddPostRoutine([] {
                    if (g_managers.hasLocalData()) {
                        delete g_managers.localData()->manager.data();
                    }
                });
            }
        }
    }
    return holder->manager;
}

void NetworkAccess::setFactory(Factory factory)
{
    {
        QMutexLocker lock(&g_mutex);
        g_factory = std::move(factory);
    }
    if (g_managers.hasLocalData()) {
        Holder* holder = g_managers.localData();
        if (holder->manager) {
            holder->manager->deleteLater(); // replies in flight may still be answering
            holder->manager = nullptr;
        }
    }
}

QSslConfiguration NetworkAccess::sslConfiguration()
{
    const QList<QSslCertificate> extra = extraCertificates();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extra.isEmpty()) {
        configuration.addCaCertificates(extra);
    }
    return configuration;
}

void NetworkAccess::prepare(QNetworkRequest& request)
{
    request.setSslConfiguration(sslConfiguration());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
}
