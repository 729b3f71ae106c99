// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SREnvironmentModel.h"

#include <QMutex>

// Hands out one lazily created map for the whole process, never deleted; the mutex guards its
// creation, not later reads and writes of the entries.
SREnvironmentModel* SREnvironmentModel::sharedEnvironment()
{
    static QMutex mutex;
    static SREnvironmentModel* environment = nullptr;
    QMutexLocker lock(&mutex);
    if (!environment) {
        environment = new SREnvironmentModel;
    }
    return environment;
}

void SREnvironmentModel::setObject(const QVariant& value, const QString& key)
{
    // A rejected call leaves any earlier value under the key, so null cannot clear an entry.
    if (!value.isValid() || value.isNull() || key.isEmpty()) {
        return;
    }
    m_data.insert(key, value);
}

QVariant SREnvironmentModel::objectForKey(const QString& key) const
{
    // An unknown key gives an invalid QVariant.
    return m_data.value(key);
}
