// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <utility>

/** @brief The fields, file part and progress arithmetic of a package upload. */
namespace UploadForm {

using Fields = QList<std::pair<QString, QString>>;

/** "https://" + upload host + "/apiv1/app/upload". */
QUrl endpoint();

/**
 * The ten text fields, in ascending order of their names, for the publish settings
 * @p settings ("installType", "name", "shortcut", "password", "description").
 */
Fields fields(const QVariantMap& settings);

/** The text after the last "/" of @p path. */
QString fileName(const QString& path);

/** "application/iphone-package-archive" for an iOS package name (PackageInspector::kindOf), else the Android type. */
QString contentType(const QString& fileName);

/** The progress bar's value: @p bytesSent / @p fileSize × 0.98. */
double progressValue(qint64 bytesSent, quint64 fileSize);

} // namespace UploadForm
