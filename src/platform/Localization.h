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
 * when none of the languages has a table. Returns the table's language code.
 */
QString install(const QStringList& languages);

/** The languages of the user's list under "AppleLanguages", then the system's. */
QStringList preferredLanguages();

} // namespace Localization
