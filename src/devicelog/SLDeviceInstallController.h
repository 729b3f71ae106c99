// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/ConnectedDevice.h"
#include "devicelog/DeviceInstaller.h"
#include "upload/DeviceInstallHost.h"

#include <QDialog>
#include <QPointer>

class DeviceLister;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

/**
 * @brief The install window: the connected devices of the package's platform to choose
 * from, the install with its progress, and its outcome in our words with the tool's own
 * text under the details. Closing the window cancels an install under way.
 */
class SLDeviceInstallController final : public QDialog
{
    Q_OBJECT
public:
    explicit SLDeviceInstallController(const QString& packagePath, QWidget* parent = nullptr);
    ~SLDeviceInstallController() override;

    QComboBox* deviceBox() const { return m_deviceBox; }
    QLabel* messageLabel() const { return m_message; }
    QProgressBar* progressBar() const { return m_progress; }
    QPlainTextEdit* detailsView() const { return m_details; }
    QPushButton* installButton() const { return m_installButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    DeviceInstaller* installer() const { return m_installer; }

    /** Lists the devices again; the window does it when it opens. */
    void refresh();
    void install();
    void cancel();
    /** The message shown for @p outcome on @p device. */
    static QString outcomeMessage(DeviceInstaller::Outcome outcome, const ConnectedDevice& device, const QString& file);

Q_SIGNALS:
    /** The devices were listed and the chooser filled. */
    void devicesListed();
    void installFinished(DeviceInstaller::Outcome outcome);

protected:
    void reject() override;

private:
    void fillDevices();
    void finishInstall();
    void setRunning(bool running);

    QString m_packagePath;
    std::optional<ConnectedDevice::Platform> m_platform;
    DeviceLister* m_lister = nullptr;
    QList<ConnectedDevice> m_devices;
    QComboBox* m_deviceBox = nullptr;
    QLabel* m_message = nullptr;
    QProgressBar* m_progress = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QPushButton* m_detailsButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_installButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPointer<DeviceInstaller> m_installer;
};

/** @brief The install host of the running program: one install window per request. */
class DeviceInstallShell final : public DeviceInstallHost
{
public:
    DeviceInstallShell() = default;
    ~DeviceInstallShell() override { leave(); }
    void installOnDevice(const QString& packagePath, QWidget* window) override;
};
