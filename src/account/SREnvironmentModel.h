// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

/** @brief A process-wide, in-memory, string-keyed record. */
class SREnvironmentModel final
{
public:
    /** The one environment of the process, made on the first call (under a lock). */
    static SREnvironmentModel* sharedEnvironment();

    /** Does nothing when @p value or @p key is missing. */
    void setObject(const QVariant& value, const QString& key);
    QVariant objectForKey(const QString& key) const;

    QVariantMap data() const { return m_data; }
    void setData(const QVariantMap& data) { m_data = data; }

private:
    SREnvironmentModel() = default;
    QVariantMap m_data;
};
