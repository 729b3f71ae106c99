// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/**
 * @brief The system's settings: hosts, keys, salt and local paths.
 *
 * Read from zeph.conf among the resources, then from zeph.conf in the user's config folder
 * (~/.config/zeph-uploader), then from the ZEPH_* environment variables, each overriding
 * the one before.
 */
class Configuration final
{
public:
    static const Configuration& instance();
    /** Reads every source again (tests change the environment between cases). */
    static void reload();

    QString serviceHost; ///< API, "Host" header, help, terms and app pages
    QString uploadHost; ///< the upload endpoint
    QString pageScheme; ///< scheme of the web pages that are opened
    QString caCertificates; ///< extra trusted CA certificates (PEM file), may be empty
    QString defaultApiKey; ///< sent when no user key is known: 32 lowercase hex characters
    QString storeKey; ///< encrypts the stored secrets: 32 characters
    QString signatureSalt; ///< request signature salt: 19 characters
    QString xcodebuild; ///< path of xcodebuild
    QString archiveFolder; ///< where Xcode leaves its archives
    QString workFolder; ///< private folder for temporary files

    /** The work folder, made and checked; "" (and a log line) when it cannot be used. */
    QString ensureWorkFolder() const;

    /** @p pathAndQuery on the service host with the page scheme, e.g. "help" -> https://host/help. */
    QString pageUrl(const QString& pathAndQuery) const;

    /** The user's own settings file. */
    static QString userFile();

private:
    static Configuration load();
};
