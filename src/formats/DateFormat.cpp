// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/DateFormat.h"

#include <memory>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

// Hands a Qt time to ICU as milliseconds since the epoch and copies the formatted UTF-16 text back
// into a QString. An ICU failure, in building the formatter or in formatting, gives an empty
// string.
QString DateFormat::format(const QDateTime& time, const QString& pattern, const char* locale)
{
    if (!time.isValid() || pattern.isEmpty()) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString icuPattern(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()));
    icu::SimpleDateFormat formatter(icuPattern, icu::Locale(locale), status);
    if (U_FAILURE(status)) {
        return {};
    }
    icu::UnicodeString text;
    formatter.format(UDate(time.toMSecsSinceEpoch()), text, status);
    if (U_FAILURE(status)) {
        return {};
    }
    // The explicit length matters: ICU's buffer need not be null-terminated.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
