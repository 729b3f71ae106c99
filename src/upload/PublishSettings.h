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

enum class Problem { None, UnknownInstallType, PasswordMissing };

/** What keeps the publish settings record @p settings ("installType", "password", ...) from being sent. */
Problem check(const QVariantMap& settings);

/** The text for the user about @p problem; empty for none. */
QString problemText(Problem problem);

} // namespace PublishSettings
