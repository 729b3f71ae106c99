// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VersionCheck.h"

#include "BuildInfo.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "service/CloudClient.h"
#include "service/DataCheck.h"
#include "widgets/Alert.h"
#include "widgets/WebOpener.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

// Decides whether to ask for a newer version, sends the request and turns the answer into alerts.
// VersionCheckSession::check() sends through the owner's client slot and names the session's two
// callbacks. A success goes to showAnswer(), whose returned address the session keeps until the
// end of the alert takes it to openOffer(); a failure goes to showFailure(). The free functions
// keep no state between calls.
QString VersionCheck::applicationVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(ZEPH_VERSION) : version;
}

float VersionCheck::leadingNumber(const QString& version)
{
    // As a string's float value: leading blanks, a sign, digits with one decimal point and an
    // exponent; whatever follows is ignored.
    static const QRegularExpression leading(QStringLiteral(R"(^\s*([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?))"));
    const QRegularExpressionMatch match = leading.match(version);
    if (!match.hasMatch()) {
        return 0.0f;
    }
    bool ok = false;
    // The C locale reads "1.5" with a point whatever the user's language, where a comma locale
    // could refuse it.
    const float value = QLocale::c().toFloat(match.captured(1), &ok);
    // A number too large for a float, such as "1e99", matches the pattern but fails here, and so
    // counts as 0.
    return ok ? value : 0.0f;
}

bool VersionCheck::asksAutomatically(const QString& version)
{
    // Strictly above: "1.0.9" reads as 1.0 and sends nothing, "1.1" reads as 1.1 and asks.
    return leadingNumber(version) > 1.0f;
}

QString VersionCheck::offeredDownloadURL(const QVariant& data)
{
    if (!DataCheck::isValidDictionary(data)) {
        return {};
    }
    const QVariant url = data.toMap().value(QStringLiteral("d_down_url"));
    // No offer is told by a null string, not just an empty one: showAnswer() and
    // checkUpdateSuccess() both test isNull().
    return DataCheck::isValidString(url) ? url.toString() : QString();
}

QString VersionCheck::showAnswer(const QVariant& data, QWidget* window, const QStringList& offerButtons,
    bool silentWhenLatest, QObject* owner, std::function<void(int)> alertDidEnd)
{
    if (DataCheck::isValidDictionary(data)) {
        QString url = offeredDownloadURL(data);
        if (url.isNull()) {
            return {};
        }
        Alert::beginSheet(
            window, { L("NewVersionMessage"), {}, offerButtons, true, window }, owner, std::move(alertDidEnd));
        return url;
    }
    // Data that is no valid dictionary means that nothing newer was offered.
    if (!silentWhenLatest) {
        Alert::beginSheet(window, { L("LatestVersion"), {}, {}, true, window }, owner, {});
    }
    return {};
}

void VersionCheck::showFailure(const QVariantMap& failure)
{
    Alert::runModal({ failure.value(QStringLiteral("message")).toString(), {}, {}, false, nullptr });
}

bool VersionCheck::openOffer(int returnCode, const QString& url, QWidget* window)
{
    if (returnCode != Alert::FirstButtonReturn) {
        return false;
    }
    // The address comes out of the answer's data, so its scheme is checked before it reaches the
    // browser: a "file:" address is logged and refused.
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qCWarning(lcApp).noquote() << "Download address not opened, it is not a web address:" << url;
        return false;
    }
    return WebOpener::open(address, window);
}

VersionCheckSession::VersionCheckSession(
    std::unique_ptr<CloudClient>& client, std::function<QWidget*()> window, Style style, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_window(std::move(window))
    , m_style(std::move(style))
{
}

bool VersionCheckSession::check()
{
    const QString version = VersionCheck::applicationVersion();
    if (m_style.automatic && !VersionCheck::asksAutomatically(version)) {
        return false;
    }
    // The slot is a reference to the owner's own pointer, so the owner's pointer must outlive this
    // session.
    m_client = CloudClient::getInstance();
    // The callbacks are passed as text, so they must match the Q_INVOKABLE declarations; the
    // compiler does not notice a renamed method.
    m_client->checkNewestVersion(version, this, "checkUpdateSuccess", "checkUpdateError");
    return true;
}

void VersionCheckSession::checkUpdateSuccess(const QVariant& data)
{
    const QString url = VersionCheck::showAnswer(data, m_window(), m_style.offerButtons, m_style.silentWhenLatest, this,
        [this](int code) { alertDidEnd(code); });
    // An answer without an offer leaves the address of an earlier offer in place.
    if (!url.isNull()) {
        m_newVersionURL = url;
    }
}

void VersionCheckSession::checkUpdateError(const QVariantMap& failure)
{
    VersionCheck::showFailure(failure);
}

void VersionCheckSession::alertDidEnd(int returnCode)
{
    VersionCheck::openOffer(returnCode, m_newVersionURL, m_window());
}
