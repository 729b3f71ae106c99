// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PreferenceSetting.h"

#include "platform/DefaultsStore.h"

#include <QAbstractButton>

bool PreferenceSetting::isOn(const char* key)
{
    return DefaultsStore::standard().value(key).toString().toInt() == 1;
}

void PreferenceSetting::showIn(QAbstractButton* checkbox, const char* key)
{
    // Any non-zero integer ticks the box, whereas isOn() accepts 1 alone: a stored "2" shows as
    // checked but reads as not on. Missing or non-numeric text gives 0.
    checkbox->setChecked(DefaultsStore::standard().value(key).toString().toInt() != 0);
}

void PreferenceSetting::storeFrom(const QAbstractButton* checkbox, const char* key)
{
    DefaultsStore::standard().setValue(key, QString::asprintf("%ld", checkbox->isChecked() ? 1L : 0L));
    DefaultsStore::standard().sync();
}
