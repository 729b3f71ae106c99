// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/ConnectedDevice.h"

#include <QObject>
#include <QPointer>
#include <optional>

class DeviceToolRun;

/**
 * @brief Installs a package on a connected device: an .apk with `adb -s SERIAL install -r`,
 * an .ipa with `ideviceinstaller -u UDID -i`. Display-free.
 *
 * Progress comes where the tool prints it. A failure is told by what the tool said (not
 * enough space, a signature the device refuses, a device that does not trust this computer),
 * with the tool's own text kept for the details. An .ipa whose provisioning profile does not
 * list the device is said before anything runs.
 */
class DeviceInstaller final : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Installed,
        NotEnoughSpace,
        SignatureRefused,
        NotTrusted,
        ProfileLacksDevice,
        WrongPlatform,
        NotAPackage,
        ToolMissing,
        DeviceNotFound,
        Failed,
        TimedOut,
        Cancelled,
    };

    static constexpr int kTimeLimitMs = 10 * 60 * 1000;
    static constexpr qint64 kOutputLimit = 1 << 20;

    DeviceInstaller(const QString& packagePath, const ConnectedDevice& device, QObject* parent = nullptr);
    ~DeviceInstaller() override;

    /** The platform a package file is for, by its extension; none for another file. */
    static std::optional<ConnectedDevice::Platform> platformOf(const QString& packagePath);
    /**
     * What stands in the way before the tool runs: the wrong platform, or an .ipa whose
     * provisioning profile neither lists @p device nor provisions all devices. None when
     * nothing does (a package without a profile is left to the device).
     */
    static std::optional<Outcome> checkBefore(const QString& packagePath, const ConnectedDevice& device);
    /** The outcome the tool's end and words tell. */
    static Outcome classify(ConnectedDevice::Platform platform, bool exitedCleanly, const QByteArray& output);
    /** The percentage in a line of progress, or -1. */
    static int progressOf(const QByteArray& line);
    /** What an outcome means, in English (for the commands). */
    static QString outcomeText(Outcome outcome);

    /** Checks, then runs the tool; finished() follows in every case. */
    void start();
    /** Kills the tool; finished() follows with Cancelled. */
    void cancel();

    bool isRunning() const { return m_running; }
    Outcome outcome() const { return m_outcome; }
    /** The tool's own words, for the details under a failure. */
    QString details() const { return m_details; }
    const ConnectedDevice& device() const { return m_device; }
    QString packagePath() const { return m_packagePath; }

Q_SIGNALS:
    /** A new percentage (-1 while the tool tells none) and the tool's latest line. */
    void progressChanged(int percent, const QString& line);
    void finished();

private:
    void finish(Outcome outcome, const QString& details);

    QString m_packagePath;
    ConnectedDevice m_device;
    QPointer<DeviceToolRun> m_run;
    QByteArray m_partialLine;
    Outcome m_outcome = Outcome::Failed;
    QString m_details;
    bool m_running = false;
    bool m_finished = false;
};
