// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

/**
 * @brief The outcome of reading a package: the application information record or a reason.
 *
 * `appInfo` holds the seven identity keys of the application information record, all
 * strings: "packageName", "appName", "appVersion", "appBuild", "fileSize" ("%.2fMB"),
 * "createdDate" (formatted with the localized "TimeFormat") and "iconPath" (a path in the
 * work folder; the file need not exist, and "" when the package names one outside it). An iOS package with a readable
 * embedded provisioning profile adds "provisioning", the record of ProvisioningProfile::toVariantMap. The upload view
 * replaces the entries of its own record with these and then calls `prepareUpload`.
 *
 * When `error` is not empty the package could not be read (not a zip archive, no app
 * folder, no readable name, `aapt` missing or silent, a pattern that finds nothing):
 * `appInfo` is then empty and the caller tells the user `L("PackageUnreadable")` rather
 * than going on. `error` itself is one line of English for logs and the command line.
 */
struct PackageInspection
{
    QVariantMap appInfo;
    QString error;
    /** The icon's path inside the package when the package holds it (then written at "iconPath"); "" otherwise. */
    QString iconEntry;

    bool ok() const { return error.isEmpty(); }

    static PackageInspection failure(const QString& reason)
    {
        PackageInspection result;
        result.error = reason;
        return result;
    }
};
Q_DECLARE_METATYPE(PackageInspection)

namespace PackageRecord {

/** Size as "%.2fMB", computed in single precision as the record has always shown it (1,048,576 bytes -> "1.00MB"). */
QString fileSize(quint64 bytes);

/** @p time with the localized "TimeFormat" pattern ("yyyy-MM-dd HH:mm", as in the table, when none is loaded); "" when
 * it cannot be formatted. */
QString createdDate(const QDateTime& time);

} // namespace PackageRecord
