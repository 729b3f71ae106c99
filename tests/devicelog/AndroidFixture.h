// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "testsupport/AdbTestServer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace AndroidFixture {

/**
 * A threadtime log as a device writes it: every level, a message of three lines, a process
 * whose id is given to another process, a tag with a blank, bytes that are not UTF-8 and
 * logcat's own buffer markers.
 */
inline QByteArray recordedLog()
{
    return QByteArray(
        "--------- beginning of main\n"
        "12-21 09:14:28.101   612   640 V PackageManager: verbose scan of /data/app\n"
        "12-21 09:14:28.102  2001  2001 D FirstApp: debug: onCreate\n"
        "12-21 09:14:28.103  2001  2015 I FirstApp: info: connected to api.example.com\n"
        "12-21 09:14:28.104   612   700 W ActivityManager: warning: slow operation\n"
        "12-21 09:14:28.105  2001  2015 E FirstApp: error: request failed\n"
        "12-21 09:14:28.105  2001  2015 E FirstApp: \tat com.example.first.Api.call(Api.java:42)\n"
        "12-21 09:14:28.105  2001  2015 E FirstApp: \tat com.example.first.Main.run(Main.java:7)\n"
        "12-21 09:14:28.106  2001  2001 F libc    : fatal: Fatal signal 6 (SIGABRT)\n"
        "--------- beginning of system\n"
        "12-21 09:14:29.200   612   700 I ActivityManager: Process com.example.first (pid 2001) has died: fg TOP\n"
        "12-21 09:14:29.300   612   640 I ActivityManager: Start proc 2001:com.example.second/u0a77 for "
        "activity {com.example.second/com.example.second.Main}\n"
        "12-21 09:14:29.400  2001  2001 I Second App: hello from the second process\n"
        "12-21 09:14:29.500   733   733 W wifi    : bad bytes \xff\xfe here\n"
        "12-21 09:14:29.600  4242  4242 I Unlisted: a process the list does not know\n");
}

/** The device's process list when the capture starts: 2001 is still the first app. */
inline QByteArray recordedProcessList()
{
    return "  PID NAME\n    1 init\n  612 system_server\n  733 /system/bin/wificond\n 2001 com.example.first\n";
}

inline AdbTestServer::Device pixel(const QByteArray& serial = "emulator-5554")
{
    AdbTestServer::Device device;
    device.serial = serial;
    device.model = "Pixel_7";
    device.product = "sdk_gphone64";
    device.name = "emu64a";
    device.logcat = recordedLog();
    device.ps = recordedProcessList();
    return device;
}

/**
 * The adb server of a test, for the real adb client that the code runs (ADB_SERVER_SOCKET),
 * and a folder of stand-in tools put first on the search path.
 */
class Environment
{
public:
    Environment()
    {
        QVERIFY(server.listen());
        qputenv("ADB_SERVER_SOCKET", server.socketSpec());
        m_oldPath = qgetenv("PATH");
        m_oldAdb = qgetenv("ZEPH_ADB");
        qputenv("PATH", tools.path().toUtf8() + ':' + m_oldPath);
        qputenv("ZEPH_ADB", "/usr/bin/adb");
    }
    ~Environment()
    {
        qputenv("PATH", m_oldPath);
        qputenv("ZEPH_ADB", m_oldAdb);
        qunsetenv("ADB_SERVER_SOCKET");
    }

    /** A stand-in tool: a shell script in the tools folder. */
    void writeTool(const QString& name, const QByteArray& script)
    {
        QFile tool(tools.filePath(name));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\n" + script);
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    /** Only the tools folder is searched: no adb, no libimobiledevice tools. */
    void hideSystemTools()
    {
        qputenv("PATH", tools.path().toUtf8());
        qunsetenv("ZEPH_ADB");
    }

    AdbTestServer server;
    QTemporaryDir tools;

private:
    QByteArray m_oldPath;
    QByteArray m_oldAdb;
};

} // namespace AndroidFixture
