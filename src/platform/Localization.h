// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

/** @brief The localized text for @p key; a key missing from the table shows the key itself. */
inline QString L(const char* key)
{
    return QCoreApplication::translate("Localizable", key);
}

inline QString L(const QString& key)
{
    return L(key.toUtf8().constData());
}

namespace Localization {

/**
 * Loads the string table of the first of @p languages that has one ("zh-hans" selects the
 * Simplified Chinese table). Simplified Chinese is the development language, so it is used
 * when none of the languages has a table. Qt's own table of the same language is loaded too,
 * and the default locale follows the table. Returns the table's language code.
 */
QString install(const QStringList& languages);

/**
 * Makes Qt's system locale, in which its own widgets format dates, times and numbers (the file
 * dialog's columns), that of @p language for this process only: call it before the application
 * object is made. The environment is left as it was, so programs started later see the user's.
 */
void useFormatsOf(const QString& language);

/** The languages of the user's list under "AppleLanguages", then the system's. */
QStringList preferredLanguages();

} // namespace Localization
