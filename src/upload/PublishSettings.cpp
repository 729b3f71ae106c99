// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/PublishSettings.h"

#include "platform/Localization.h"
#include "service/DataCheck.h"
#include "upload/UploadSteps.h"

// Holds the table of install types and the rules that a settings record is built and checked by.
// An upload's record begins in starting(), which merges package, service and preset values; after
// any edits check() names the first problem in it, and problemText() turns that into words. The
// table is built at the first call and shared from then on, and isInstallType() searches it, so a
// new row is accepted by both starting() and check().
const QList<PublishSettings::InstallType>& PublishSettings::installTypes()
{
    static const QList<InstallType> types {
        { 1, "InstallTypePublic", "anyone with the link installs" },
        { kPasswordInstallType, "InstallTypePassword", "testers enter the install password" },
        { 3, "InstallTypePrivate", "only the uploading account sees it" },
    };
    return types;
}

bool PublishSettings::isInstallType(int number)
{
    for (const InstallType& type : installTypes()) {
        if (type.number == number) {
            return true;
        }
    }
    return false;
}

PublishSettings::Problem PublishSettings::check(const QVariantMap& settings)
{
    bool ok = false;
    // A missing or non-numeric value leaves ok false and is reported as unknown; " 2 " is trimmed
    // and passes as 2.
    const int installType = settings.value(QStringLiteral("installType")).toString().trimmed().toInt(&ok);
    if (!ok || !isInstallType(installType)) {
        return Problem::UnknownInstallType;
    }
    // The password counts for type 2 only; the other types pass with an empty one.
    if (installType == kPasswordInstallType && settings.value(QStringLiteral("password")).toString().isEmpty()) {
        return Problem::PasswordMissing;
    }
    if (!isOneSegment(settings.value(QStringLiteral("shortcut")).toString())) {
        return Problem::ShortcutNotOneSegment;
    }
    return Problem::None;
}

bool PublishSettings::isOneSegment(const QString& shortcut)
{
    if (shortcut == QLatin1String(".") || shortcut == QLatin1String("..")) {
        return false; // the address would name the folder above the page
    }
    for (const QChar c : shortcut) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('/') || c == QLatin1Char('\\')
            || c == QLatin1Char('?') || c == QLatin1Char('#')) {
            return false;
        }
    }
    return true;
}

QVariantMap PublishSettings::starting(const QVariantMap& appInfo, const QVariantMap& preset)
{
    const auto recordString = [&appInfo](const char* key) {
        const QVariant value = appInfo.value(QLatin1String(key));
        return DataCheck::isValidString(value) ? value.toString() : QString();
    };
    QString installType = QStringLiteral("1");
    // Text that is no number converts to 0, which is no install type, so "abc" and "7" both leave
    // the first type, "1".
    if (const QString known = recordString("installType"); !known.isEmpty() && isInstallType(known.toInt())) {
        installType = QString::number(known.toInt());
    }
    QVariantMap settings {
        { QStringLiteral("installType"), installType },
        { QStringLiteral("name"), appInfo.value(QStringLiteral("appName")).toString() },
        { QStringLiteral("shortcut"), recordString("shortcutUrl") },
        { QStringLiteral("password"), recordString("password") },
        { QStringLiteral("description"), QString() },
    };
    for (auto it = preset.cbegin(); it != preset.cend(); ++it) {
        // Only the five keys above can be preset; others are dropped. A preset install type is
        // taken over unchecked, so an unknown one is left for check() to report.
        if (!settings.contains(it.key())) {
            continue;
        }
        // A known app keeps the link it has on the service.
        if (it.key() == QLatin1String("shortcut") && !UploadSteps::shortcutCanBeModified(appInfo)) {
            continue;
        }
        settings.insert(it.key(), it.value().toString());
    }
    return settings;
}

QString PublishSettings::problemText(Problem problem)
{
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::UnknownInstallType:
        return L("InstallTypeUnknown");
    case Problem::PasswordMissing:
        return L("InstallPasswordMissing");
    case Problem::ShortcutNotOneSegment:
        return L("ShortcutNotOneSegment");
    }
    return {};
}
