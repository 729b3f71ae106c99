// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <functional>

class QNetworkAccessManager;
class QNetworkProxy;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

/**
 * @brief The one place that hands out network access managers: one per thread.
 *
 * Tests replace the factory to put a fake manager in front of the service client.
 */
class NetworkAccess final
{
public:
    using Factory = std::function<QNetworkAccessManager*()>;

    /** The calling thread's manager, made on first use and deleted when the thread ends. */
    static QNetworkAccessManager* manager();

    /** Makes later managers with @p factory (nullptr: plain managers) and drops the calling thread's one. */
    static void setFactory(Factory factory);

    /**
     * TLS settings for our requests: peers always verified, the system's CA certificates plus
     * those of the extra CA file of the settings.
     */
    static QSslConfiguration sslConfiguration();

    /**
     * Applies sslConfiguration(), turns HTTP/2 off (a custom "Host" header needs HTTP/1.1) and
     * follows redirects within the same origin only.
     */
    static void prepare(QNetworkRequest& request);

    /**
     * The proxy for @p url as every request of the program takes it: the system's proxy
     * settings, which include https_proxy, http_proxy and no_proxy. A user name and
     * password in the variable's address are the proxy's credentials.
     */
    static QNetworkProxy proxyFor(const QUrl& url);

    /** "host:port" of @p proxy, "" when it is no proxy. */
    static QString proxyName(const QNetworkProxy& proxy);

    /** What a failed proxy said for the finished @p reply, with the proxy's name; "" when it did not fail there. */
    static QString proxyFailure(QNetworkReply* reply);
};
