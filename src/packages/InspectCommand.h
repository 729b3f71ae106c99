// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Command.h"

/**
 * @brief `zeph-uploader inspect [--icon-out FILE] PATH`: the record of an .ipa, an .apk or
 * an Xcode archive as one JSON object, read as the upload window reads it.
 */
class InspectCommand final : public Command
{
public:
    InspectCommand();

protected:
    ExitStatus run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err) override;
};
