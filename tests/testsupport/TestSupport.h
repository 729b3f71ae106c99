// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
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

/** The built program and tools (bin/ of the build tree). */
QString binaryPath(const QString& name);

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
