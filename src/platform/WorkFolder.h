// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/**
 * @brief The private folder for temporary files (extractions, export options, exports).
 *
 * Made with mode 0700 and refused when it is a symbolic link or belongs to someone else,
 * so that nobody else can read a package or plant files in it.
 */
namespace WorkFolder {

/** A per-user folder in the system's temporary folder. */
QString defaultPath();

/** Makes @p path when missing and checks it; false with a reason in @p error when it cannot be used. */
bool ensure(const QString& path, QString* error = nullptr);

} // namespace WorkFolder
