// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Command.h"

class QTextStream;

/**
 * @brief `zeph-uploader install FILE [--device ID]`: installs an .apk or .ipa on a connected
 * device of its platform, with the tool's progress on stderr.
 *
 * Exit status: Success installed; Failed not installed (the reason on stderr, the tool's
 * words below it); BadArguments, also a file that is no package; 128 + the signal when
 * stopped by SIGINT or SIGTERM (the tool is killed).
 */
class InstallCommand final : public Command
{
public:
    InstallCommand();

    ExitStatus install(const QString& packagePath, const QString& deviceId, QTextStream& out, QTextStream& err) const;

protected:
    ExitStatus run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err) override;
};
