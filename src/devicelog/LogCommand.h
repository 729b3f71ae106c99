// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/AndroidLogShaper.h"
#include "platform/Command.h"

#include <QByteArray>
#include <QList>
#include <optional>

class QTextStream;

/**
 * @brief `zeph-uploader log`: the shaped entries of one device's log, with the device log
 * window's filters (processes, levels, a keyword), as text or as one JSON object a line,
 * until the device goes or the user stops it (Ctrl-C, SIGTERM).
 *
 * Exit status: Failed when the device is not connected (without --wait), went away or its
 * log ended; 128 + the signal when stopped by SIGINT or SIGTERM; BadArguments.
 */
class LogCommand final : public Command
{
public:
    struct Options
    {
        QString device; ///< empty: the only connected device
        QList<QByteArray> processes; ///< exact names; none: every process
        QList<QByteArray> levels; ///< "Debug", "Info", "Notice", "Warning", "Error"; none: every level
        QByteArray search; ///< a literal, case-sensitive substring of the entry
        bool json = false;
        bool wait = false; ///< wait for the device to be connected
    };

    LogCommand();

    /** Streams the log on @p out (what happens on @p err) and returns the exit status. */
    ExitStatus stream(const Options& options, QTextStream& out, QTextStream& err) const;

    /** The level word a user's --level means (v, d, debug, warn, …); none for an unknown one. */
    static std::optional<QByteArray> levelNamed(const QString& name);
    /** Whether @p entry passes the filters of @p options. */
    static bool accepts(const Options& options, QByteArrayView entry);
    /** The fields of a shaped iOS entry ("HH:MM:SS Device process → <Level>: message"). */
    static DeviceLogRecord recordOfIosEntry(QByteArrayView entry);

protected:
    ExitStatus run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err) override;

private:
    static QString optionsFrom(const QCommandLineParser& parser, Options* options);
};
