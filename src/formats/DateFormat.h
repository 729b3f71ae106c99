// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

/**
 * @brief Dates formatted with Unicode Technical Standard #35 patterns (ICU SimpleDateFormat).
 *
 * The locale is Simplified Chinese unless given, so "a" gives 上午/下午.
 */
namespace DateFormat {

/** @p time in the local time zone with @p pattern; "" when the time is invalid or the pattern unusable. */
QString format(const QDateTime& time, const QString& pattern, const char* locale = "zh_Hans");

} // namespace DateFormat
