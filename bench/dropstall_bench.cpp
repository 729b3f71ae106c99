// SPDX-License-Identifier: GPL-3.0-or-later
// Helper of bench/dropstall: a package dropped on the welcome view, offscreen, with a 5 ms timer
// ticking; prints the longest gap between ticks from the drop until the form is shown, and the
// time to the form. Usage: bench_dropstall PACKAGE
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "recent/SLWelcomeViewController.h"
#include "service/Configuration.h"
#include "upload/SLUploadViewController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    // A private home and a service that answers nothing at once: the form shows what the package says.
    QTemporaryDir home;
    for (const char* sub : { "config", "cache", "data", "runtime", "work" }) {
        QDir(home.path()).mkpath(sub);
    }
    QFile::setPermissions(
        home.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toUtf8());
    qputenv("ZEPH_DEFAULTS_FILE", home.filePath("config/defaults.ini").toUtf8());
    qputenv("ZEPH_WORK_FOLDER", home.filePath("work/zeph").toUtf8());
    qputenv("ZEPH_SERVICE_HOST", "127.0.0.1:1");
    qputenv("ZEPH_UPLOAD_HOST", "127.0.0.1:1");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\n*.warning=false"));
    if (argc != 2) {
        fprintf(stderr, "usage: bench_dropstall PACKAGE\n");
        return 2;
    }
    const QString package = QString::fromLocal8Bit(argv[1]);
    Configuration::reload();
    Localization::install({ QStringLiteral("zh-hans") });
    // The prepare request fails at once and is not sent again: the form follows the inspection.
    DefaultsStore::standard().setValue(QStringLiteral("uploadRetries"), QStringLiteral("0"));

    SLWelcomeViewController welcome;
    welcome.resize(760, 480);
    welcome.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) {
        app.processEvents(QEventLoop::AllEvents, 20);
    }

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = qMax(longest, now - lastTick);
        if (qEnvironmentVariableIsSet("ZEPH_BENCH_VERBOSE") && clock.isValid() && now - lastTick > 8000000) {
            fprintf(stderr, "gap of %.1f ms ending %.1f ms after the drop\n", double(now - lastTick) / 1e6,
                double(now) / 1e6);
        }
        lastTick = now;
    });
    ticker.start(5);
    int code = 0;
    QTimer::singleShot(50, [&] {
        // The time the drop itself takes counts as a gap too.
        clock.start();
        lastTick = 0;
        welcome.dragConcludeWithFilePath(package);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!clock.isValid()) {
            return;
        }
        SLUploadViewController* upload = welcome.uploadController();
        if (upload && upload->appInfoViewController()) {
            const qint64 now = clock.nsecsElapsed();
            longest = qMax(longest, now - lastTick);
            printf("%.1f %.1f\n", double(longest) / 1e6, double(now) / 1e6);
            fflush(stdout);
            poll.stop();
            // ZEPH_BENCH_HOLD_MS keeps the windows up for a look (on a real display).
            QTimer::singleShot(qEnvironmentVariableIntValue("ZEPH_BENCH_HOLD_MS"), &app, &QCoreApplication::quit);
        } else if (clock.elapsed() > 120000) {
            fprintf(stderr, "the form did not show within 120 s\n");
            code = 1;
            app.quit();
        }
    });
    poll.start(1);
    app.exec();
    return code;
}
