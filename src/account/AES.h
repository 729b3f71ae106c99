// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

/**
 * @brief AES-256-CBC with PKCS#7 padding and an all-zero IV.
 *
 * The key is the UTF-8 of @p key in a zero-filled 32-byte buffer (shorter keys are padded
 * with zero bytes, longer ones cut). Any failure of the cipher gives no result.
 */
namespace AES {
std::optional<QByteArray> AES256EncryptWithKey(const QByteArray& data, const QString& key);
std::optional<QByteArray> AES256DecryptWithKey(const QByteArray& data, const QString& key);
} // namespace AES
