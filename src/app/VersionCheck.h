// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recent/WelcomeShell.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

class CloudClient;
class QWidget;

/**
 * @brief What the three owners of a version check (the shell, the welcome view and the
 * Advanced pane) share: the version sent, the automatic-check rule, the offer and the
 * failure alerts, and opening the download address.
 */
namespace VersionCheck {

/** The program's own version (the application's version, set from the build at start), as sent with every check. */
QString applicationVersion();

/** The leading decimal number of @p version as a single-precision float ("1.0.9" -> 1.0, "2.0b" -> 2.0, "x" -> 0). */
float leadingNumber(const QString& version);

/** The automatic check asks only for versions whose leading number is above 1.0. */
bool asksAutomatically(const QString& version);

/** The download address of an answer that offers a newer version; a null string otherwise. */
QString offeredDownloadURL(const QVariant& data);

/**
 * Shows the answer of a check on @p window: the offer (a sheet with @p offerButtons, whose
 * end calls @p alertDidEnd with the return code) when @p data offers a download address, else
 * "LatestVersion" unless @p silentWhenLatest. An answer record without a usable address shows
 * nothing. Returns the offered address (null when none) for the owner's newVersionURL.
 */
QString showAnswer(const QVariant& data, QWidget* window, const QStringList& offerButtons, bool silentWhenLatest,
    QObject* owner, std::function<void(int)> alertDidEnd);

/** The failure alert: application-modal, with the failure record's message; waits. */
void showFailure(const QVariantMap& failure);

/**
 * Opens @p url in the browser when @p returnCode is the first button and the address is http
 * or https; when no browser takes it, an alert on @p window shows the address.
 */
bool openOffer(int returnCode, const QString& url, QWidget* window);

} // namespace VersionCheck

/**
 * @brief One owner's version check: the request through the owner's client slot, the answer
 * shown on the owner's window, the offered download address, and its opening when the
 * offer's first button is pressed. The shell, the welcome view and the Advanced pane each
 * keep one, so each keeps its own answers.
 */
class VersionCheckSession final : public QObject, public VersionChecker
{
    Q_OBJECT
public:
    struct Style
    {
        QStringList offerButtons; ///< the offer's buttons, the first one opens the address
        bool silentWhenLatest = false; ///< no "LatestVersion" alert when nothing is newer
        bool automatic = false; ///< asks only when VersionCheck::asksAutomatically()
    };

    /**
     * @p client is the owner's request slot: a check replaces (and silences) whatever the
     * owner had sent through it. @p window gives the window the sheets go on.
     */
    VersionCheckSession(
        std::unique_ptr<CloudClient>& client, std::function<QWidget*()> window, Style style, QObject* parent);

    /** Sends the check; false (nothing sent) when an automatic check does not ask for this version. */
    bool check() override;
    /** The address of the last offer (null before one). */
    const QString& newVersionURL() const { return m_newVersionURL; }

    Q_INVOKABLE void checkUpdateSuccess(const QVariant& data);
    Q_INVOKABLE void checkUpdateError(const QVariantMap& failure);
    void alertDidEnd(int returnCode);

private:
    std::unique_ptr<CloudClient>& m_client;
    std::function<QWidget*()> m_window;
    Style m_style;
    QString m_newVersionURL;
};
