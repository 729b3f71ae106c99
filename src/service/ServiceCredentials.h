// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariant>
#include <functional>

/**
 * @brief The signed-in user's credentials that every request carries (`_uId`, `_api_key`,
 * `_token`), as the login that holds them gives them.
 *
 * The request core knows no login: the account layer installs the provider once, at start.
 * Without one a request goes out signed out (the built-in API key, no user).
 */
struct ServiceCredentials
{
    QVariant uid;
    QString apiKey;
    QVariant token;

    using Provider = std::function<ServiceCredentials()>;
    /** Replaces the provider; an empty one means signed out. */
    static void setProvider(Provider provider);
    /** What the installed provider gives now; empty fields when none is installed. */
    static ServiceCredentials current();
};
