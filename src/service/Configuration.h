// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QTextStream;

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

    /**
     * @p pathAndQuery on the service host with the page scheme, e.g. "help" -> https://host/help.
     * "" when the page scheme is neither http nor https: no other link is ever made.
     */
    QString pageUrl(const QString& pathAndQuery) const;

    /** @brief A setting whose value cannot work. */
    struct Problem
    {
        enum class Reason {
            Empty, ///< a host that is empty
            Blank, ///< a host with white space in it
            Path, ///< a host followed by a path, a query or a user part
            Port, ///< a port that is not a number from 1 to 65535
            NotAHost, ///< anything else that is no host name
            Scheme, ///< a page scheme other than http or https
        };
        QString setting; ///< the name in zeph.conf, e.g. "service_host"
        QString source; ///< where the value came from: a file's path or a variable's name
        bool fromVariable = false; ///< the source is an environment variable
        QString value;
        Reason reason = Reason::NotAHost;

        /** For the window, through the string table: the setting, its source, the value and why. */
        QString text() const;
        /** The same in English, for the command line. */
        QString englishText() const;
    };

    /**
     * The settings that cannot work: hosts (empty, with a blank, a path or a bad port) and the
     * page scheme. Checked once per load; the window says them at start and the commands
     * refuse to run, and no request is sent to a host they concern.
     */
    QList<Problem> problems() const { return m_problems; }
    /** Each problem's text(), for the window. */
    QStringList problemTexts() const;
    /**
     * Writes each problem's English text to @p out as a line of the command @p command;
     * true when there was any (the command then refuses to run).
     */
    bool sayProblems(QTextStream& out, const QString& command) const;
    /** The problem of the setting @p setting, or nullptr. */
    const Problem* problemOf(const QString& setting) const;

    /** The user's own settings file. */
    static QString userFile();

private:
    static Configuration load();

    QList<Problem> m_problems;
};
