// SPDX-License-Identifier: GPL-3.0-or-later
#include "BuildInfo.h"
#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "history/HistoryRecorder.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <curl/curl.h>

namespace {
QStringList argumentList(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i) {
        list << QString::fromLocal8Bit(argv[i]);
    }
    return list;
}

void nameApplication()
{
    QCoreApplication::setOrganizationName("Zeph");
    QCoreApplication::setApplicationName("zeph-uploader");
    QCoreApplication::setApplicationVersion(ZEPH_VERSION);
}
} // namespace

int main(int argc, char** argv)
{
    // libcurl must be set up before any thread starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Every upload, from the window or the command, goes into the history.
    HistoryRecorder::recordEveryUpload();

    if (CommandLine::isCommand(argumentList(argc, argv))) {
        QCoreApplication app(argc, argv);
        nameApplication();
        return CommandLine::run(app.arguments());
    }

    // The window speaks Simplified Chinese whatever the system's language; Qt's own widgets
    // format dates and numbers in it too.
    Localization::useFormatsOf(QStringLiteral("zh-hans"));
    QApplication app(argc, argv);
    nameApplication();
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    Log::install();

    SingleInstance instance;
    if (!instance.start()) {
        return 0; // the running program brings its window back
    }

    Localization::install(Localization::preferredLanguages());
    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
        [&delegate] { delegate.applicationShouldHandleReopen(true); });
    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}
