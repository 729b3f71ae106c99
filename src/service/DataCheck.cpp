// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/DataCheck.h"

#include <QVariantList>
#include <QVariantMap>

namespace {
// Decides by the type a QVariant holds before looking at its content, so nothing is converted: a
// number is no valid string.
bool isPresent(const QVariant& value)
{
    // A QVariant holding nullptr counts as valid, so JSON null needs the second test.
    return value.isValid() && value.typeId() != QMetaType::Nullptr;
}
} // namespace

bool DataCheck::isValidString(const QVariant& value)
{
    if (!isPresent(value) || value.typeId() != QMetaType::QString) {
        return false;
    }
    const QString text = value.toString();
    // Only the exact text "\n" is refused; "\n\n" or a space passes.
    return !text.isEmpty() && text != QLatin1String("\n");
}

bool DataCheck::isValidDictionary(const QVariant& value)
{
    if (!isPresent(value)) {
        return false;
    }
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return !value.toMap().isEmpty();
    case QMetaType::QVariantHash:
        return !value.toHash().isEmpty();
    default:
        return false;
    }
}

bool DataCheck::isValidArray(const QVariant& value)
{
    if (!isPresent(value)) {
        return false;
    }
    switch (value.typeId()) {
    case QMetaType::QVariantList:
        return !value.toList().isEmpty();
    // A QStringList has a type id of its own and would otherwise be refused.
    case QMetaType::QStringList:
        return !value.toStringList().isEmpty();
    default:
        return false;
    }
}
