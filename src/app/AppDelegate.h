// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "account/LoginShell.h"
#include "account/SLLoginViewController.h"
#include "devicelog/SLDeviceInstallController.h"
#include "devicelog/SLViewDeviceLogController.h"
#include "recent/SLWelcomeViewController.h"
#include "recent/StatusMenuHost.h"
#include "recent/WelcomeShell.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class CloudClient;
class MainWindow;
class PreferencesWindow;
class QAction;
class QMenu;
class StatusItem;
class VersionCheckSession;

/**
 * @brief The application's delegate: launch, the main window's switch between the login
 * and the welcome view, the status item and its menu, and the menu commands.
 */
class AppDelegate final : public QObject, public StatusMenuHost, public LoginShell, public WelcomeShell
{
    Q_OBJECT
public:
    static constexpr int kBuildSlotCount = StatusMenuHost::kBuildSlotCount;

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    /** The one delegate of the running program (null before it is made). */
    static AppDelegate* instance();

    // Outlets of the main interface.
    MainWindow* window() const { return m_window.get(); }
    QMenu* statusMenu() const { return m_statusMenu.get(); }
    QAction* logoutItem() const { return m_logoutItem; }
    QAction* findMenu() const { return m_findMenu; }
    QAction* preferencesItem() const { return m_preferencesItem; }
    QAction* checkUpdateItem() const { return m_checkUpdateItem; }
    QAction* helpItem() const { return m_helpItem; }
    QAction* viewDeviceLogItem() const { return m_viewDeviceLogItem; }
    QAction* quitItem() const { return m_quitItem; }
    QAction* openItem() const { return m_openItem; }
    QAction* aboutItem() const { return m_aboutItem; }

    StatusItem* statusItem() const { return m_statusItem; }
    SLLoginViewController* loginController() const { return m_loginController; }
    SLWelcomeViewController* welcomeController() const { return m_welcomeController; }
    /** The device log window controller last opened (null once it is gone). */
    SLViewDeviceLogController* viewDeviceLogController() const { return m_viewDeviceLogController; }
    // StatusMenuHost: the welcome view's way to the status item.
    void setStatusItemEnabled(bool enabled) override;
    void setBuildItems(const QList<QAction*>& items) override;
    // LoginShell: after a sign-in the welcome view replaces the login view.
    void loginDidSucceed() override;
    // WelcomeShell: the welcome view's automatic version check.
    VersionChecker* makeVersionCheck(QWidget* view, std::unique_ptr<CloudClient>& client) override;

    /** Adopts a welcome view put into the main window after a login. */
    void setWelcomeController(SLWelcomeViewController* controller);

    bool redundantItemRemoved = false;
    /** The client of the first-launch report and of the menu's version check. */
    std::unique_ptr<CloudClient> cloudClient;
    /** The menu's version check and its answers. */
    VersionCheckSession* versionCheck() const { return m_versionCheck; }

    /** The preferences window, made on the first call. */
    PreferencesWindow* preferencesWindowController();
    bool hasPreferencesWindow() const { return m_preferencesWindow != nullptr; }

    // Answers to the toolkit.
    void applicationDidFinishLaunching();
    /** Whether the work that waits for the first window (settings sync, clean-up, first-launch report) was done. */
    bool launchFinished() const { return m_launchFinished; }
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    /**
     * Opens the upload window for @p path (an .ipa, .apk or .xcarchive), from the command
     * line or a later start; while nobody is signed in, once the sign-in is done.
     */
    void openFile(const QString& path);
    /** The file opened once somebody signs in, or "". */
    QString pendingFile() const { return m_pendingFile; }

    // Menu commands.
    void openPackage();
    void showAbout();
    void logout();
    void openPreferenceViewController();
    void openHelp();
    void viewDeviceLog();
    void searchTableView();
    void checkUpdate();

    // First-launch report and version check, with their answers.
    void setFirstLaunch();
    Q_INVOKABLE void setFirstLaunchSuccess(const QVariant& data);
    Q_INVOKABLE void setFirstLaunchError(const QVariantMap& failure);

    // Notification handlers.
    void displayLoginWindow();
    void userLoginSuccess();
    void closeDeviceLogWindow();

private:
    void loadMainInterface();
    void finishLaunchingAfterFirstWindow();
    void showLoginView();

    DeviceInstallShell m_deviceInstallShell; // installing a build on a connected device
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QMenu> m_statusMenu;
    QAction* m_logoutItem = nullptr;
    QAction* m_findMenu = nullptr;
    QAction* m_preferencesItem = nullptr;
    QAction* m_checkUpdateItem = nullptr;
    QAction* m_helpItem = nullptr;
    QAction* m_viewDeviceLogItem = nullptr;
    QAction* m_quitItem = nullptr;
    QAction* m_openItem = nullptr;
    QAction* m_aboutItem = nullptr;
    QString m_pendingFile;
    StatusItem* m_statusItem = nullptr;
    QPointer<SLLoginViewController> m_loginController;
    QPointer<SLWelcomeViewController> m_welcomeController;
    // Not owned: a device log window lives as long as its capture, after it closes too.
    QPointer<SLViewDeviceLogController> m_viewDeviceLogController;
    std::unique_ptr<PreferencesWindow> m_preferencesWindow;
    VersionCheckSession* m_versionCheck = nullptr;
    bool m_launchFinished = false;
};
