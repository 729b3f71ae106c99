// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "upload/Uploader.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

/**
 * @brief The steps of an upload that the upload view and the headless upload share:
 * what the prepare answer adds to the record, whether the short link is checked and taken,
 * the upload request, and what its answer means.
 */
namespace UploadSteps {

/** Copies the prepare answer's short link and, for a known app, its settings into @p appInfo. */
void applyPrepareAnswer(QVariantMap& appInfo, const QVariant& data);

/** True when the record says the short link may be chosen, so it is checked before the upload. */
bool shortcutCanBeModified(const QVariantMap& appInfo);

/** True when the short-link check's answer says the link belongs to an app already. */
bool shortcutTaken(const QVariant& data);

/** The multipart request for the publish settings @p settings and the package at @p filePath. */
UploadRequest request(const QVariantMap& settings, const QString& filePath);

struct Outcome
{
    bool succeeded = false;
    QString text; ///< the failure text for the user; empty on success
    QString shortcut; ///< the app's short link on success
};

/** What the upload client's answer and error mean. */
Outcome outcome(const QVariantMap& answer, const QString& error);

} // namespace UploadSteps
