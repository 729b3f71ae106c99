// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

/**
 * @brief One upload that reached the service, as the upload history keeps it.
 *
 * There is no install password here on purpose: the history never holds one.
 */
struct UploadRecord
{
    enum Outcome {
        Published = 0,
        Failed = 1, ///< the service refused it, or the transfer broke; `message` says why
        MayBePublished = 2, ///< the whole body was sent but no answer came back
    };

    qint64 id = 0; ///< given by the history when the record is added
    QString account; ///< the signed-in user id the upload was made under
    QDateTime uploadedAt; ///< when the upload started, kept in UTC to the millisecond

    QString appName; ///< the app name as published (the form's name)
    QString identifier; ///< bundle identifier or package name
    QString version;
    QString build;
    QString platform; ///< "ios" or "android"
    QByteArray icon; ///< a small PNG, or empty

    QString filePath; ///< the package as it was uploaded, for "upload again"
    QString fileName;
    qint64 fileSize = 0;
    QByteArray sha256; ///< lowercase hex of the bytes that were sent

    QString pageUrl; ///< the app's page
    QString shortLink;
    int installType = 0;
    QString description;

    qint64 durationMs = 0;
    int retries = 0;
    Outcome outcome = Published;
    QString message; ///< the failure text for Failed, else usually empty

    /** "1.2 (34)"; the version alone when there is no build. */
    QString versionText() const;
    /** "published", "failed" or "may-be-published": the names scripts see. */
    static QString outcomeName(Outcome outcome);
    /** The same, as Latin-1 bytes that live as long as the program. */
    static const char* outcomeNameLatin1(Outcome outcome);
    /** The outcome a stored number means; one this version does not know counts as published. */
    static Outcome outcomeOf(qint64 stored);
};
Q_DECLARE_METATYPE(UploadRecord)
