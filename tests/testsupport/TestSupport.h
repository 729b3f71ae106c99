// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

namespace ZephTest {

/**
 * Gives the test process a private home: HOME, the XDG folders, the defaults store file
 * and the work folder all point into a temporary folder removed at exit. Call before the
 * application object is made.
 */
void prepareEnvironment();

/**
 * Points the service and upload hosts at a closed port of 127.0.0.1, the default of every
 * test process, so that no request of a test leaves this machine; reloads the settings.
 */
void useUnreachableService();

/** The private home of this test process. */
QString homeFolder();

/** Names the application and loads the Simplified Chinese table. */
void setUpApplication();

/** Points the defaults store at a new empty file; returns its path. */
QString resetDefaults();

/** resetDefaults, with ZEPH_DEFAULTS_FILE naming the new file, so that the programs a test starts read the same store.
 */
QString shareDefaultsWithChildren();

/** Opens the settings file @p path with a new store instance, as the next run of the program would. */
void reopenDefaults(const QString& path);

/** The built program and tools (bin/ of the build tree). */
QString binaryPath(const QString& name);

/** How a run of the program ended: its exit status (-1 when it crashed or did not end in time) and output. */
struct ProgramRun
{
    int status = -1;
    bool ended = false; ///< within the time given
    QByteArray out;
    QByteArray err;
};

/** Runs the built zeph-uploader with @p arguments in @p environment, for at most @p timeoutMs (then killed). */
ProgramRun runProgram(const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs = 60000,
    const QString& folder = {});

} // namespace ZephTest

/** main() for tests that need no widgets. */
#define ZEPH_TEST_CORE_MAIN(TestObject)                                                                                \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        ZephTest::prepareEnvironment();                                                                                \
        QCoreApplication app(argc, argv);                                                                              \
        ZephTest::setUpApplication();                                                                                  \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
