// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SRSettingModel.h"

#include "platform/DefaultsStore.h"

// Keeps named settings in the shared DefaultsStore; reads and writes both pass through getKey, so
// the name "theme" is stored and looked up as "setting_theme".
QString SRSettingModel::getKey(const QString& name)
{
    return QStringLiteral("setting_%1").arg(name);
}

void SRSettingModel::setValue(const QVariant& value, const QString& name)
{
    DefaultsStore::standard().setValue(getKey(name), value);
    DefaultsStore::standard().sync();
}

QVariant SRSettingModel::valueForKey(const QString& name)
{
    return DefaultsStore::standard().value(getKey(name));
}

QVariant SRSettingModel::setDefaultValueWith(const QVariant& defaultValue, const QString& name)
{
    // Only an invalid result leads to a write, so a valid stored value stays.
    if (!valueForKey(name).isValid()) {
        setValue(defaultValue, name);
    }
    return defaultValue;
}
