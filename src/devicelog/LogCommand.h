// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/AndroidLogShaper.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <optional>

/**
 * @brief `zeph-uploader log`: the shaped entries of one device's log, with the device log
 * window's filters (processes, levels, a keyword), as text or as one JSON object a line,
 * until the device goes or the user stops it (Ctrl-C, SIGTERM).
 *
 * Exit status: 0 stopped by the user, 1 the device is not connected (without --wait), went
 * away or its log ended, 2 bad arguments.
 */
class LogCommand final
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

    static QString usage();
    static QString parse(const QStringList& arguments, Options* options);
    static int runCommand(const QStringList& arguments);
    static int run(const Options& options);

    /** The level word a user's --level means (v, d, debug, warn, …); none for an unknown one. */
    static std::optional<QByteArray> levelNamed(const QString& name);
    /** Whether @p entry passes the filters of @p options. */
    static bool accepts(const Options& options, QByteArrayView entry);
    /** The fields of a shaped iOS entry ("HH:MM:SS Device process → <Level>: message"). */
    static DeviceLogRecord recordOfIosEntry(QByteArrayView entry);
};
