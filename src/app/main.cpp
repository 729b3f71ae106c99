// SPDX-License-Identifier: GPL-3.0-or-later
#include "BuildInfo.h"
#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "history/HistoryRecorder.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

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
    // Qt has taken its own options (-platform, -style, ...): the rest is the window's.
    const CommandLine::WindowRequest request = CommandLine::windowRequest(QApplication::arguments());
    if (!request.problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", request.problem.toLocal8Bit().constData());
        return 2;
    }
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    Log::install(request.verbose);

    SingleInstance instance;
    if (!instance.start(request.files)) {
        return 0; // the running program brings its window back (and opens the files)
    }

    Localization::install(Localization::preferredLanguages());
    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
        [&delegate] { delegate.applicationShouldHandleReopen(true); });
    QObject::connect(&instance, &SingleInstance::openRequested, &delegate, &AppDelegate::openFile);
    delegate.applicationDidFinishLaunching();
    for (const QString& file : request.files) {
        QTimer::singleShot(0, &delegate, [&delegate, file] { delegate.openFile(file); });
    }
    return QApplication::exec();
}
