// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QAbstractButton;

/**
 * @brief A checkbox kept in the defaults store as a decimal integer string ("1" on, "0" off);
 * a missing key reads as 0.
 */
namespace PreferenceSetting {

/** True only when the stored value reads as the integer 1. */
bool isOn(const char* key);
void showIn(QAbstractButton* checkbox, const char* key);
/** Stores the checkbox's state at once. */
void storeFrom(const QAbstractButton* checkbox, const char* key);

} // namespace PreferenceSetting
