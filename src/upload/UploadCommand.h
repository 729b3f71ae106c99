// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Command.h"
#include "upload/HeadlessUpload.h"

class UploadProgress;
struct UploadOutcome;

/**
 * @brief `zeph-uploader upload PATH [OPTIONS]`: one package from inspection to the app's page
 * without a window. Reads and checks the options, then lets HeadlessUpload drive the flow.
 *
 * SIGINT and SIGTERM stop it in order: the inspection's folder is removed and the progress
 * line ended before the process exits with 128 + the signal.
 */
class UploadCommand final : public Command
{
public:
    UploadCommand();

    /** The upload's options from the parsed @p parser; "" or what is wrong with them. */
    static QString optionsFrom(const QCommandLineParser& parser, HeadlessUpload::Options* options);

    /** The install types, one a line with number, English name and what it does. */
    static QString installTypesText();
    /** The progress bar's text in English: percent, bytes sent of all, speed and time left as known. */
    static QString progressText(const UploadProgress& progress);
    /** The line that says how an upload that did not publish ended; the service's words quoted. */
    static QString outcomeText(const UploadOutcome& outcome);

protected:
    ExitStatus run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err) override;
};
