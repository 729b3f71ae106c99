// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

class PropertyListTree;

/**
 * @brief The binary form ("bplist00"), read by our own reader. Its object graph is checked
 * first (nesting depth, expanded node count, reference cycles, dictionary keys); the objects
 * are then read into @p tree without recursion, each reference expanded where it is met.
 * (libplist, which writes the form, reads a million shared references in quadratic time and
 * crashes on some malformed graphs.)
 */
namespace PropertyListBinary {

bool read(const QByteArray& bytes, PropertyListTree& tree, QString* error);

} // namespace PropertyListBinary
