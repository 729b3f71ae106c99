// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace PropertyListFile {

/**
 * The bytes of the file at @p path, or nullopt when it is missing, unreadable or larger than
 * PropertyList::maxBytes; @p missing tells whether no entry of that name exists.
 */
std::optional<QByteArray> bytes(const QString& path, QString* error, bool* missing = nullptr);

} // namespace PropertyListFile
