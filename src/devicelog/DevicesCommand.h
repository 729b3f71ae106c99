// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/ConnectedDevice.h"

#include <QList>
#include <QStringList>

class QTextStream;

/**
 * @brief `zeph-uploader devices [--json]`: the connected devices of both platforms (id,
 * platform, name, model, state), as a table or as one JSON array.
 *
 * A platform whose tools are missing is said on stderr; the status is 1 only when no
 * platform could be listed at all.
 */
class DevicesCommand final
{
public:
    static QString usage();
    static int runCommand(const QStringList& arguments);
    static int run(bool json, QTextStream& out, QTextStream& err);
    static QString table(const QList<ConnectedDevice>& devices);
};
