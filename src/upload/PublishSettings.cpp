// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/PublishSettings.h"

#include "platform/Localization.h"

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
    const int installType = settings.value(QStringLiteral("installType")).toString().trimmed().toInt(&ok);
    if (!ok || !isInstallType(installType)) {
        return Problem::UnknownInstallType;
    }
    if (installType == kPasswordInstallType && settings.value(QStringLiteral("password")).toString().isEmpty()) {
        return Problem::PasswordMissing;
    }
    return Problem::None;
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
    }
    return {};
}
