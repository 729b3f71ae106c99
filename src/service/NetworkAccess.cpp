// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/NetworkAccess.h"

#include "service/Configuration.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QThreadStorage>
#include <QUrl>
#include <optional>

// Gives each thread its own network manager and applies one policy for proxies, credentials and
// TLS. manager() creates the object through the installed factory or plainly, and watch() then
// makes its proxy queries lead back to proxyFor(). Callers pass a request through prepare() before
// sending it, which loads the extra CA certificates when their path has changed, and hand a
// finished reply to proxyFailure(). The factory and the certificate cache are shared between
// threads under a mutex, while the managers are thread-local.
Q_LOGGING_CATEGORY(lcNetwork, "zeph.network")

namespace {
// Guards g_factory and g_ca.
QMutex g_mutex;
NetworkAccess::Factory g_factory;
struct Holder
{
    ~Holder() { delete manager.data(); }
    // QPointer turns null when the manager is deleted elsewhere, as at application exit, so the
    // destructor cannot delete it twice.
    QPointer<QNetworkAccessManager> manager;
};
QThreadStorage<Holder*> g_managers; // each thread's holder is deleted with its thread

struct CaCache
{
    QString path;
    QList<QSslCertificate> certificates;
    // The default TLS configuration as it was before certificates were added. Each change of path
    // starts from it, so moving from file A to file B leaves none of A's certificates behind.
    std::optional<QSslConfiguration> systemDefault;
};
CaCache g_ca;

/** The user part of the proxy variable for @p scheme when it names @p proxy's host and port. */
void addCredentials(QNetworkProxy& proxy, const QString& scheme)
{
    if (!proxy.user().isEmpty()) {
        return;
    }
    // HTTP_PROXY in capitals is left out for http, as libcurl does.
    const QList<QByteArray> names = scheme == QLatin1String("https")
        ? QList<QByteArray> { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" }
        : QList<QByteArray> { "http_proxy", "all_proxy", "ALL_PROXY" };
    for (const QByteArray& name : names) {
        const QString value = qEnvironmentVariable(name.constData());
        if (value.isEmpty()) {
            continue;
        }
        const QUrl url(value.contains(QLatin1String("://")) ? value : QStringLiteral("http://") + value);
        // Credentials go only to the proxy they were written for. An address without a port counts
        // as port 1080 in this comparison.
        if (url.host().compare(proxy.hostName(), Qt::CaseInsensitive) == 0 && url.port(1080) == proxy.port()) {
            proxy.setUser(url.userName(QUrl::FullyDecoded));
            proxy.setPassword(url.password(QUrl::FullyDecoded));
        }
        // The first variable that is not empty decides, even if it names another proxy; later ones
        // are not tried.
        return;
    }
}

/** The system's proxies for every request, loopback hosts included: no_proxy decides, as for libcurl. */
class SystemProxyFactory final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        // Queries without a URL, such as those for plain sockets, go straight to the system.
        // proxyFor() asks the system as well and not this factory, so there is no recursion.
        if (query.url().isValid()) {
            return { NetworkAccess::proxyFor(query.url()) };
        }
        return systemProxyForQuery(query);
    }
};

void watch(QNetworkAccessManager* manager)
{
    // The manager takes ownership of the factory.
    manager->setProxyFactory(new SystemProxyFactory);
    QObject::connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, manager,
        [](const QNetworkProxy& proxy, QAuthenticator* authenticator) {
            QNetworkProxy known = proxy;
            // The signal does not tell the request's scheme, so the https variables are tried
            // first and then the http ones. The proxy arrives const, hence the copy.
            addCredentials(known, QStringLiteral("https"));
            if (known.user().isEmpty()) {
                addCredentials(known, QStringLiteral("http"));
            }
            // Offered once: a refused password ends the request with a proxy failure.
            if (!known.user().isEmpty() && authenticator->user() != known.user()) {
                authenticator->setUser(known.user());
                authenticator->setPassword(known.password());
            }
        });
}

QList<QSslCertificate> extraCertificates()
{
    // Read before locking, so that the configuration's mutex and this one are never held together
    // here.
    const QString path = Configuration::instance().caCertificates;
    QMutexLocker lock(&g_mutex);
    // The path is the cache's only key: a file that changes under the same path is not read again,
    // and a failed read is not repeated. With no path set from the start, the default
    // configuration stays untouched.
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
            // Copied under the lock but called outside it, so a factory may itself use this class
            // without a deadlock.
            factory = g_factory;
        }
        holder->manager = factory ? factory() : new QNetworkAccessManager;
        watch(holder->manager);
        // The main thread's manager goes while the application object still exists: its
        // network thread closes connections through it.
        if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread()) {
            // Only the application's thread gets here, so the flag needs no lock. One routine is
            // enough, because it looks up whichever manager the thread holds at exit.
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
    // Managers of other threads stay in use, since thread-local data can be reached only from its
    // own thread.
    if (g_managers.hasLocalData()) {
        Holder* holder = g_managers.localData();
        if (holder->manager) {
            holder->manager->deleteLater(); // replies in flight may still be answering
            // Deletion waits for the event loop, so the pointer is cleared now to make the next
            // manager() call create a new one.
            holder->manager = nullptr;
        }
    }
}

QSslConfiguration NetworkAccess::sslConfiguration()
{
    // Must come before the default configuration is read, because this call may replace it.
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
    // What a request carries goes only where the configuration sends it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(0); // the request core keeps a deadline for the whole exchange
}

QNetworkProxy NetworkAccess::proxyFor(const QUrl& url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    // Only the system's first choice is used, with no fallback to the others; an empty list means
    // a direct connection.
    QNetworkProxy proxy = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy) {
        addCredentials(proxy, url.scheme());
    }
    return proxy;
}

QString NetworkAccess::proxyName(const QNetworkProxy& proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy
        || proxy.hostName().isEmpty()) {
        return {};
    }
    return QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port());
}

QString NetworkAccess::proxyFailure(QNetworkReply* reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    // Relies on Qt numbering its proxy errors as one continuous range.
    const bool atProxy
        = error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError;
    // Qt reports some failures of the proxy connection (a refused one among them) as unknown network errors.
    const bool beforeAnswer
        = (error == QNetworkReply::UnknownNetworkError || error == QNetworkReply::ConnectionRefusedError)
        && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!atProxy && !beforeAnswer) {
        return {};
    }
    const QString name = proxyName(proxyFor(reply->url()));
    // An ambiguous error with no proxy in use is the server's own failure and not reported here. A
    // definite proxy error is reported even without a name.
    if (name.isEmpty() && !atProxy) {
        return {};
    }
    return name.isEmpty() ? reply->errorString() : QStringLiteral("%1 (proxy %2)").arg(reply->errorString(), name);
}
