// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Log.h"

#include <cstdio>
#include <syslog.h>

// Routes Qt's log messages to the system log and, depending on severity, to stderr as well.
// install() sets the verbosity flag and opens the system log before it registers handler(), so
// both are ready when the first message arrives.
Q_LOGGING_CATEGORY(lcApp, "zeph.app")

namespace {
bool g_verbose = false;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    int priority = LOG_INFO;
    const char* level = "info";
    switch (type) {
    case QtDebugMsg:
        priority = LOG_DEBUG;
        level = "debug";
        break;
    case QtInfoMsg:
        priority = LOG_INFO;
        level = "info";
        break;
    case QtWarningMsg:
        priority = LOG_WARNING;
        level = "warning";
        break;
    case QtCriticalMsg:
        priority = LOG_ERR;
        level = "critical";
        break;
    case QtFatalMsg:
        priority = LOG_CRIT;
        level = "fatal";
        break;
    }
    const QByteArray text = message.toUtf8();
    const char* category = context.category ? context.category : "default";
    // Debug and info lines reach stderr only in verbose mode; warnings and worse always do.
    if (g_verbose || (type != QtDebugMsg && type != QtInfoMsg)) {
        std::fprintf(stderr, "zeph-uploader[%s] %s: %s\n", category, level, text.constData());
        std::fflush(stderr);
    }
    // The text is passed as an argument, so a percent sign in it is not read as a format.
    syslog(priority, "%s", text.constData());
}
} // namespace

void Log::install(bool verbose)
{
    g_verbose = verbose || !qEnvironmentVariableIsEmpty("QT_LOGGING_RULES");
    openlog("zeph-uploader", LOG_PID, LOG_USER);
    qInstallMessageHandler(handler);
}
