// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

namespace ZephTest {

/**
 * @brief The stand-in service (zeph-devservice) on a free port of 127.0.0.1 for one test.
 *
 * start() runs it over HTTPS (plain HTTP with "--http") with a new data folder and the
 * program's default API key; use() points the settings (service host, upload host, CA file)
 * at it. Stopped with SIGTERM when destroyed. After it ended it can be started again on the
 * same data folder.
 */
class DevService final
{
public:
    /** With @p giveDefaultApiKey false, it is started without --default-api-key (it takes the configured one). */
    explicit DevService(const QStringList& extraArguments = {}, bool giveDefaultApiKey = true);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    /** Starts it and waits until it listens; false (with the reason in @p error) otherwise. */
    bool start(QString* error = nullptr);
    /** Points ZEPH_SERVICE_HOST, ZEPH_UPLOAD_HOST and ZEPH_CA_CERTIFICATES at it and reloads the settings. */
    void use() const;
    /** Stops it with SIGTERM; true when it ended cleanly with status 0. */
    bool stop();
    /** Waits until it ends by itself (a crash, for example); true when it did within @p msecs. */
    bool waitForEnd(int msecs);
    /** The arguments of the next start() besides the listening address, data folder and key. */
    void setArguments(const QStringList& extraArguments) { m_extraArguments = extraArguments; }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }
    QString caFile() const { return m_caFile; } ///< empty over plain HTTP
    QString scheme() const { return m_caFile.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"); }
    QString dataDir() const { return m_data.path(); }
    /** What it wrote to stderr so far (one line per request). */
    QByteArray log();

    /**
     * Registers and logs in a user through plain HTTPS requests of its own; returns the
     * login record ("userKey", "userAPIKey", "u_api_token", ...) or an empty record.
     */
    QVariantMap createUser(
        const QString& email, const QString& password, const QString& name = QStringLiteral("tester"));
    /** createUser, then stores its login as the program's own (written through); empty when it failed. */
    QVariantMap signInAs(const QString& email, const QString& password, const QString& name = QStringLiteral("tester"));

    /** A blocking POST of a URL-encoded form; returns the decoded JSON object. */
    QVariantMap post(const QString& path, const QVariantMap& form, int* httpStatus = nullptr);

private:
    QStringList m_extraArguments;
    bool m_giveDefaultApiKey = true;
    QTemporaryDir m_data;
    QProcess m_process;
    QByteArray m_stderr;
    QString m_caFile;
    quint16 m_port = 0;
};

} // namespace ZephTest
