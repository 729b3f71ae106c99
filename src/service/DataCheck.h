// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVariant>

/**
 * @brief Tells a usable string, record or list from an absent or empty one.
 *
 * Values come from JSON answers, property lists, the defaults store, text fields and tool
 * output; JSON null arrives as a QVariant holding nullptr.
 */
class DataCheck final
{
public:
    /** A string that is neither "" nor a lone line feed. */
    static bool isValidString(const QVariant& value);
    /** A string-keyed record with at least one entry. */
    static bool isValidDictionary(const QVariant& value);
    /** A list with at least one element. */
    static bool isValidArray(const QVariant& value);
};
