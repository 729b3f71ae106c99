// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/UploadHistory.h"
#include "platform/Command.h"

#include <QByteArray>
#include <QString>

class QTextStream;

/**
 * @brief `zeph-uploader history`: the signed-in account's uploads, newest first, as a table
 * for people or as JSON lines (one object per upload) for scripts.
 *
 * Both are written row by row as the query steps, so a listing of any length takes the
 * same little memory. A row that was not published shows its failure instead of a page.
 */
class HistoryCommand final : public Command
{
public:
    struct Options
    {
        bool json = false;
        int limit = 20;
        QString app; ///< only this bundle identifier or package name
        QString historyPath; ///< empty: the user's history
    };

    HistoryCommand();

    /**
     * Reads `[--json] [--limit N] [--app ID]` (the arguments after the command's name) into
     * @p options; "" or what is wrong with them.
     */
    static QString parse(const QStringList& arguments, Options* options);

    /** Prints the list to @p out (problems to @p err) and returns the exit status. */
    static ExitStatus list(const Options& options, QTextStream& out, QTextStream& err);

    /** Appends the JSON object of the listing's current row and a line break to @p line: every field but the icon. */
    static void appendJsonLine(const UploadHistory::Rows& row, QByteArray* line);
    /** Appends @p utf8 as a JSON string; malformed UTF-8 becomes U+FFFD. */
    static void appendJsonString(QByteArrayView utf8, QByteArray* out);
    /** "2026-12-01T09:31:00.000Z" for @p msecs since 1970, as QDateTime writes it in UTC. */
    static void appendIsoTime(qint64 msecs, QByteArray* out);

    /** Columns a terminal gives @p text: East Asian wide and full-width characters take two. */
    static int displayWidth(const QString& text);

protected:
    ExitStatus run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err) override;

private:
    static QString optionsFrom(const QCommandLineParser& parser, Options* options);
};
