// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/UploadRecord.h"

#include <QList>
#include <QString>

class QTextStream;

/**
 * @brief `zeph-uploader history`: the signed-in account's uploads, newest first, as a table
 * for people or as JSON lines (one object per upload) for scripts.
 */
class HistoryCommand final
{
public:
    enum Status {
        Success = 0,
        Failed = 1, ///< the history cannot be read
        BadArguments = 2,
        NotSignedIn = 5,
    };

    struct Options
    {
        bool json = false;
        int limit = 20;
        QString app; ///< only this bundle identifier or package name
        QString historyPath; ///< empty: the user's history
    };

    /**
     * Reads `[--json] [--limit N] [--app ID]` (the arguments after the command's name) into
     * @p options; "" or what is wrong with them.
     */
    static QString parse(const QStringList& arguments, Options* options);
    static QString usage();
    /** The whole command on stdout and stderr: parses, lists; returns the exit status. */
    static int runCommand(const QStringList& arguments);

    /** Prints the list to @p out (problems to @p err) and returns the exit status. */
    static int run(const Options& options, QTextStream& out, QTextStream& err);

    /** One JSON object on one line, every field but the icon. */
    static QByteArray jsonLine(const UploadRecord& record);
    /** The table of @p records, columns padded to their width on a terminal (wide characters count twice). */
    static QString table(const QList<UploadRecord>& records);
    /** Columns a terminal gives @p text: East Asian wide and full-width characters take two. */
    static int displayWidth(const QString& text);
};
