// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/ConnectedDevice.h"
#include "platform/Command.h"

#include <QList>

class QTextStream;

/**
 * @brief `zeph-uploader devices [--json]`: the connected devices of both platforms (id,
 * platform, name, model, state), as a table or as one JSON array.
 *
 * A platform whose tools are missing is said on stderr; the status is Failed only when no
 * platform could be listed at all.
 */
class DevicesCommand final : public Command
{
public:
    DevicesCommand();

    /** Lists the devices on @p out (problems on @p err). */
    static ExitStatus list(bool json, QTextStream& out, QTextStream& err);
    static QString table(const QList<ConnectedDevice>& devices);

protected:
    ExitStatus run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err) override;
};
