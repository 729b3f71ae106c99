// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/TestSupport.h"

#include "BuildInfo.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "service/Configuration.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

namespace {
// The folder is made on the first call and shared by all later ones; the static object removes it
// when the process exits. The pointer is not the caller's to delete.
QTemporaryDir* home()
{
    static QTemporaryDir dir(QDir::tempPath() + "/zeph-test-XXXXXX");
    return &dir;
}
} // namespace

void ZephTest::prepareEnvironment()
{
    const QString root = home()->path();
    const QDir dir(root);
    for (const char* sub : { "config", "cache", "data", "runtime", "work" }) {
        dir.mkpath(sub);
    }
    // Qt and other users of a runtime folder expect it to be closed to everyone but the owner.
    QFile::setPermissions(
        dir.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toUtf8());
    // Only the name is set here; neither this file nor work/zeph is created by this function.
    qputenv("ZEPH_DEFAULTS_FILE", dir.filePath("config/defaults.ini").toUtf8());
    qputenv("ZEPH_WORK_FOLDER", dir.filePath("work/zeph").toUtf8());
    // No test reaches a real adb server (adb would start one): those that use adb name it with their own server.
    qputenv("ZEPH_ADB", dir.filePath("no-adb").toUtf8());
    useUnreachableService();
}

void ZephTest::useUnreachableService()
{
    // Nothing listens on port 1 of this machine: requests fail at once, and none leaves it.
    qputenv("ZEPH_SERVICE_HOST", "127.0.0.1:1");
    qputenv("ZEPH_UPLOAD_HOST", "127.0.0.1:1");
    qunsetenv("ZEPH_CA_CERTIFICATES");
    // The call from prepareEnvironment() comes before the application object exists and skips
    // this; setUpApplication() reloads the settings then.
    if (QCoreApplication::instance()) {
        Configuration::reload();
    }
}

QString ZephTest::homeFolder()
{
    return home()->path();
}

void ZephTest::setUpApplication()
{
    QCoreApplication::setOrganizationName("Zeph");
    QCoreApplication::setApplicationName("zeph-uploader");
    QCoreApplication::setApplicationVersion(ZEPH_VERSION);
    Configuration::reload();
    // Fixes the language, so that texts compared in tests do not hang on the machine's locale.
    Localization::install({ QStringLiteral("zh-hans") });
}

QString ZephTest::resetDefaults()
{
    // Id128 gives 32 hex digits without braces or dashes, fit for a file name. A new one each time
    // keeps the settings of one test from reaching the next.
    const QString path
        = QDir(home()->path())
              .filePath(QStringLiteral("config/defaults-%1.ini").arg(QUuid::createUuid().toString(QUuid::Id128)));
    DefaultsStore::useFile(path);
    return path;
}

QString ZephTest::shareDefaultsWithChildren()
{
    const QString path = resetDefaults();
    // Reaches only environments taken after this call; a QProcessEnvironment copied earlier still
    // names the old file.
    qputenv("ZEPH_DEFAULTS_FILE", path.toUtf8());
    return path;
}

void ZephTest::reopenDefaults(const QString& path)
{
    // Switching away first makes the next call a real change of file, even when the path is the
    // one already in use.
    DefaultsStore::useFile(QString());
    DefaultsStore::useFile(path);
}

QString ZephTest::binaryPath(const QString& name)
{
    return QDir(QStringLiteral(ZEPH_BINARY_DIR "/bin")).filePath(name);
}

ZephTest::ProgramRun ZephTest::runProgram(
    const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs, const QString& folder)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // With no folder given, the program inherits the current folder of the test.
    if (!folder.isEmpty()) {
        process.setWorkingDirectory(folder);
    }
    process.start(binaryPath(QStringLiteral("zeph-uploader")), arguments);
    ProgramRun run;
    // Also false when the program could not be started. The record then keeps its defaults, ended
    // false and status -1, and any partial output is dropped.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.ended = true;
    // After a crash the exit code means nothing, so -1 stands in. A crash thus gives ended true
    // with -1, a timeout ended false with -1, and a normal exit with 3 gives 3.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
