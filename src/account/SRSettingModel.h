// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariant>

/** @brief Named settings in the per-user defaults store, under "setting_" + name. */
class SRSettingModel final
{
public:
    static QString getKey(const QString& name);
    static void setValue(const QVariant& value, const QString& name);
    static QVariant valueForKey(const QString& name);
    /** Stores @p defaultValue when nothing is stored under @p name; returns @p defaultValue either way. */
    static QVariant setDefaultValueWith(const QVariant& defaultValue, const QString& name);
};
