// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "upload/RetryPolicy.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class CloudClient;
class QEventLoop;
class QTextStream;
class Uploader;

/**
 * @brief `zeph-uploader upload`: one package from inspection to the app's page without a
 * window, in the order of the upload view (prepare, short-link check for a new app, upload),
 * with the same record, form fields and answer rules (UploadSteps).
 *
 * Transport failures of the three requests are retried by RetryPolicy. Progress goes to
 * stderr, the result to stdout (the page address, or one JSON object with --json).
 */
class HeadlessUpload final : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Failed = 1, ///< the work folder cannot be used
        BadArguments = 2, ///< also an unreadable package
        Refused = 3, ///< the service refused (its message is printed)
        TransportFailure = 4, ///< no answer after the retries (a proxy failure included)
        NotSignedIn = 5,
    };

    struct Options
    {
        QString path;
        std::optional<QString> name;
        std::optional<QString> shortcut;
        std::optional<QString> installType;
        std::optional<QString> password;
        std::optional<QString> description;
        std::optional<QString> email;
        QString loginPassword;
        std::optional<int> retries;
        bool json = false;
        bool qr = false; ///< also print the page address as a QR code of text blocks
    };

    /** Reads the command's arguments into @p options; "" or what is wrong with them. */
    static QString parse(const QStringList& arguments, Options* options);
    static QString usage();

    /** The whole command: parses, runs, prints; returns the exit status. */
    static int runCommand(const QStringList& arguments);

    explicit HeadlessUpload(QObject* parent = nullptr);
    ~HeadlessUpload() override;

    /** Runs the upload to its end in a local event loop and returns the exit status. */
    int run(const Options& options);

    Q_INVOKABLE void loginSuccess(const QVariant& data);
    Q_INVOKABLE void loginError(const QVariantMap& failure);
    Q_INVOKABLE void prepareUploadSuccess(const QVariant& data);
    Q_INVOKABLE void prepareUploadError(const QVariantMap& failure);
    Q_INVOKABLE void getAppKeySuccess(const QVariant& data);
    Q_INVOKABLE void getAppKeyError(const QVariantMap& failure);

private:
    void login();
    /** Ends with a transport failure of @p what, named a proxy failure when the proxy failed. */
    void transportFailure(const QString& what, const QVariantMap& failure);
    void inspect();
    void prepareUpload();
    void validShortcutUrl();
    void upload();
    void uploadFinished(const QVariantMap& answer, const QString& error);
    void progress(qint64 sent, qint64 total);
    /** Counts a retry and runs @p again after the pause; false when no retry is left. */
    bool retry(const QString& what, const std::function<void()>& again);
    QVariantMap settings() const;
    void finish(int status, const QString& message = {});
    void printResult();

    Options m_options;
    RetryPolicy m_policy;
    QVariantMap m_appInfo;
    QVariantMap m_settings;
    QString m_type;
    QString m_shortcut;
    QString m_extraction;
    std::unique_ptr<CloudClient> m_cloudClient;
    std::unique_ptr<Uploader> m_uploader;
    QEventLoop* m_loop = nullptr;
    int m_status = Failed;
    int m_attempt = 0; ///< retries of the current request
    int m_retries = 0; ///< retries of the whole run
    qint64 m_fileSize = 0;
    qint64 m_lastLine = 0;
    int m_lastPercent = -1;
    bool m_terminal = false;
};
