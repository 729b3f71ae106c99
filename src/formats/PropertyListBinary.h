// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

class PropertyListTree;

/**
 * @brief The binary form ("bplist00"), on libplist. Its object graph is checked first
 * (nesting depth, expanded node count, reference cycles, dictionary keys), since libplist
 * itself crashes or runs without bound on such input; the tree libplist builds is then
 * walked without recursion into @p tree.
 */
namespace PropertyListBinary {

bool read(const QByteArray& bytes, PropertyListTree& tree, QString* error);

} // namespace PropertyListBinary
