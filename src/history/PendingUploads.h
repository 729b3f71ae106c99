// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/UploadRecord.h"

#include <QList>
#include <QString>
#include <utility>

/**
 * @brief Records of finished uploads that the history could not take when they ended (the
 * file was busy, or could not be opened), kept one file each in a private folder beside the
 * history until it takes them. Display-free.
 *
 * A record is written whole or not at all (QSaveFile); taking one twice is harmless, since
 * the history skips a record it already holds.
 */
class PendingUploads final
{
public:
    /** The folder of the history at @p historyPath: "history.sqlite" keeps its own in "history.pending". */
    explicit PendingUploads(const QString& historyPath);

    QString folder() const { return m_folder; }
    /** Keeps @p record; false when it could not be written either. */
    bool keep(const UploadRecord& record);
    /** The kept records with the file each is in, oldest first; unreadable files are left out (and left alone). */
    QList<std::pair<QString, UploadRecord>> records() const;
    bool isEmpty() const;
    /** Forgets the record of @p file once the history holds it. */
    static void drop(const QString& file);

private:
    QString m_folder;
};
