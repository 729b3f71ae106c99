// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/UploadRecord.h"

#include <QVariantMap>
#include <optional>

struct UploadOutcome;
class UploadFlow;
class UploadHistory;

/**
 * @brief What the upload history keeps of an upload that ended, and whether it keeps it:
 * an upload is recorded once it reached the service (published, refused by it, or sent whole
 * with no answer), never one that was cancelled or found no service. Display-free.
 *
 * Of the publish settings the name, short link, install type and description are kept; the
 * install password never is.
 */
class HistoryRecorder final
{
public:
    /** The record for @p outcome under @p account, or none when the upload is not recorded. */
    static std::optional<UploadRecord> recordOf(const QString& account, const QVariantMap& appInfo,
        const QVariantMap& settings, const QString& filePath, const QString& type, const UploadOutcome& outcome);

    /** Adds the record of @p outcome to @p history (the user's history when null) for the signed-in user. */
    static void record(const QVariantMap& appInfo, const QVariantMap& settings, const QString& filePath,
        const QString& type, const UploadOutcome& outcome, UploadHistory* history = nullptr);

    /** Records every upload of @p flow as it ends, from whichever driver runs it. */
    static void attach(UploadFlow& flow);
    /** Attaches to every flow made from now on (done once at start; calling it again changes nothing). */
    static void recordEveryUpload();
};
