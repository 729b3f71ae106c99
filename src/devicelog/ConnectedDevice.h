// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>

/** @brief A phone or tablet attached to this computer, of either platform. */
struct ConnectedDevice
{
    enum class Platform { Android, iOS };

    Platform platform = Platform::Android;
    QString id; ///< the adb serial or the iOS UDID
    QString name; ///< what the user calls it ("Pixel 7", "Zeph's iPhone"); may be empty
    QString model; ///< "Pixel_7", "iPhone14,2"; may be empty
    QString state; ///< "device" when it can be used; "unauthorized", "offline", "no permissions", …

    bool isReady() const { return state == QLatin1String("device"); }
    /** "android" or "ios", the names scripts see. */
    QString platformName() const;
    /** "Pixel 7 (emulator-5554)", or the id alone. */
    QString displayName() const;
    /** A single word for the device in a log entry (the model, or the id). */
    QString logName() const;
    /** id, platform, name, model, state. */
    QJsonObject toJson() const;

    /** The devices of `adb devices -l`. */
    static QList<ConnectedDevice> parseAdbDevices(QByteArrayView output);
    /** The UDIDs of `idevice_id -l`, as devices without name yet. */
    static QList<ConnectedDevice> parseIdeviceIds(QByteArrayView output);
    /** Fills name and model of an iOS device from `ideviceinfo` (key: value lines). */
    static void applyIdeviceInfo(ConnectedDevice& device, QByteArrayView output);

    friend bool operator==(const ConnectedDevice&, const ConnectedDevice&) = default;
};
