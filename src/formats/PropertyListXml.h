// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

class PropertyListTree;

/**
 * @brief The XML form, read with a conformant streaming parser (QXmlStreamReader) straight
 * into @p tree, which counts depth and nodes as the elements arrive.
 */
namespace PropertyListXml {

/** False, with the reason in @p error, when @p xml is no well-formed property list or breaks a limit. */
bool read(const QByteArray& xml, PropertyListTree& tree, QString* error);

} // namespace PropertyListXml
