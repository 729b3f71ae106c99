// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/ConnectedDevice.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <optional>

class DeviceToolRun;

/**
 * @brief Lists the connected devices of both platforms: Android through `adb devices -l`,
 * iOS through `idevice_id -l` and `ideviceinfo` for each device's name. Display-free.
 *
 * A platform whose tools are missing or fail lists no devices and leaves a problem saying
 * which; the other platform is listed all the same.
 */
class DeviceLister final : public QObject
{
    Q_OBJECT
public:
    enum class Problem { None, AdbMissing, AdbFailed, IosToolsMissing, IosFailed };

    static constexpr int kToolTimeLimitMs = 10000;
    static constexpr qint64 kToolOutputLimit = 1 << 20;

    explicit DeviceLister(QObject* parent = nullptr);
    ~DeviceLister() override;

    /** Starts one listing; listed() follows. A listing under way is left to finish. */
    void list();
    bool isListing() const { return m_pending > 0; }
    /** Lists and waits, for the commands; false when the tools did not answer in time. */
    bool listNow();

    const QList<ConnectedDevice>& devices() const { return m_devices; }
    Problem androidProblem() const { return m_androidProblem; }
    Problem iosProblem() const { return m_iosProblem; }
    /** The failing tool's own words, for the details of a problem. */
    QString androidDetails() const { return m_androidDetails; }
    QString iosDetails() const { return m_iosDetails; }

    /** The device with @p id, or nullptr. */
    const ConnectedDevice* find(const QString& id) const;

    /**
     * The device a command means: the one with @p id when given, else the only ready device (of
     * @p platform when given). None, with the reason in English in @p problem, when there is
     * no such device, when it is not ready, or when several could be meant.
     */
    static std::optional<ConnectedDevice> choose(const QList<ConnectedDevice>& devices, const QString& id,
        std::optional<ConnectedDevice::Platform> platform, QString* problem);

    /** What a problem means for the user and what to do, in English (for the commands). */
    static QString problemText(Problem problem);

Q_SIGNALS:
    void listed();

private:
    void listAndroid();
    void listIos();
    void describeIos(const ConnectedDevice& device);
    void done();

    QList<ConnectedDevice> m_android;
    QList<ConnectedDevice> m_ios;
    QList<ConnectedDevice> m_devices;
    QHash<QString, ConnectedDevice> m_iosDescribed; // by UDID, once ideviceinfo has told
    Problem m_androidProblem = Problem::None;
    Problem m_iosProblem = Problem::None;
    QString m_androidDetails;
    QString m_iosDetails;
    int m_pending = 0;
};
