// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/ConnectedDevice.h"
#include "devicelog/DeviceLister.h"

#include <QComboBox>
#include <optional>

class QTimer;

/**
 * @brief The device chooser of the device log window: the iOS device console first (it
 * relays the first iOS device connected), then every Android device adb lists, refreshed
 * while the window is shown so that devices that come and go appear and leave.
 *
 * A device that cannot be used yet (unauthorized, offline) is listed but cannot be chosen.
 * The chosen device stays chosen across refreshes while it is listed. While a capture streams
 * the list is refreshed only when it is opened.
 */
class SLDeviceLogDevicePicker final : public QComboBox
{
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 2000;

    explicit SLDeviceLogDevicePicker(QWidget* parent = nullptr);

    /** The Android device chosen; none while the iOS device console is. */
    std::optional<ConnectedDevice> chosenAndroidDevice() const;
    /** Chooses the Android device with @p id (when listed and ready) or, for an empty id, the iOS device console. */
    bool choose(const QString& id);

    const DeviceLister& lister() const { return *m_lister; }
    /** What the status line says about the device list: a missing adb, or no Android device. */
    QString note() const;

    /** Lists the devices now (the window does it on its own every kRefreshIntervalMs). */
    void refresh();
    /**
     * Stops the periodic listing while a capture streams (each listing starts the tools, which
     * costs the window a pause when it holds many entries); opening the list still lists.
     */
    void setRefreshPaused(bool paused);
    bool isRefreshPaused() const { return m_refreshPaused; }

Q_SIGNALS:
    /** The user (or choose()) picked another source. */
    void sourceChanged();
    /** A listing has come in. */
    void listed();

protected:
    void showEvent(QShowEvent* event) override;
    void showPopup() override;
    void hideEvent(QHideEvent* event) override;

private:
    void fill();
    QString iosTitle() const;

    DeviceLister* m_lister = nullptr;
    QTimer* m_timer = nullptr;
    QString m_chosenId; // empty: the iOS device console
    bool m_listedOnce = false;
    bool m_refreshPaused = false;
};
