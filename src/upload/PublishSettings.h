// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

/**
 * @brief The publish settings as the service takes them: the install types of the form and
 * what must hold before anything is sent. One check for the window and the command.
 */
namespace PublishSettings {

/** The install type that needs the install password. */
constexpr int kPasswordInstallType = 2;

struct InstallType
{
    int number;
    const char* nameKey; ///< its name, a key of the string table
    const char* summary; ///< what it does, in a few English words (command-line help)
};

/** The install types of the publish form, in its order: 1 public, 2 password, 3 private. */
const QList<InstallType>& installTypes();

/** True when @p number is one of installTypes(). */
bool isInstallType(int number);

enum class Problem { None, UnknownInstallType, PasswordMissing, ShortcutNotOneSegment };

/** What keeps the publish settings record @p settings ("installType", "password", ...) from being sent. */
Problem check(const QVariantMap& settings);

/**
 * True when @p shortcut can name the app's page: empty (the service chooses), or one path
 * segment of the page address: no blank or control character, no "/", "\\", "?" or "#",
 * and not "." or "..".
 */
bool isOneSegment(const QString& shortcut);

/**
 * The publish settings an upload starts from, for the form and the command alike: the app
 * name of the package, the short link, install type and install password the service keeps
 * for the app (@p appInfo after the prepare answer), an empty description; each key of
 * @p preset ("name", "shortcut", "installType", "password", "description") over them. A
 * preset short link counts only where the record lets the link change; an install type from
 * the service that the form does not offer starts at the first.
 */
QVariantMap starting(const QVariantMap& appInfo, const QVariantMap& preset = {});

/** The text for the user about @p problem; empty for none. */
QString problemText(Problem problem);

} // namespace PublishSettings
