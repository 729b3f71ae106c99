// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppDelegate.h"

#include "BuildInfo.h"
#include "account/SLLoginViewController.h"
#include "account/SRLoginModel.h"
#include "app/MainWindow.h"
#include "app/SLLuncherController.h"
#include "app/SLPreferenceAdvanceController.h"
#include "app/SLPreferenceGeneralController.h"
#include "app/VersionCheck.h"
#include "packages/InspectionJob.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "platform/Resources.h"
#include "platform/UserNotificationCenter.h"
#include "recent/SLWelcomeViewController.h"
#include "service/CloudClient.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "widgets/Accessibility.h"
#include "widgets/AfterFirstPaint.h"
#include "widgets/Alert.h"
#include "widgets/PreferencesWindow.h"
#include "widgets/StatusItem.h"
#include "widgets/WebOpener.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

namespace {
AppDelegate* g_instance = nullptr;
Q_LOGGING_CATEGORY(lcStartup, "zeph.startup")
} // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
    , m_versionCheck(new VersionCheckSession(
          cloudClient, [this] { return static_cast<QWidget*>(m_window.get()); }, { { L("OK"), L("Cancel") } }, this))
{
    g_instance = this;
    loadMainInterface();
}

AppDelegate::~AppDelegate()
{
    StatusMenuHost::leave();
    LoginShell::leave();
    WelcomeShell::leave();
    if (g_instance == this) {
        g_instance = nullptr;
    }
}

AppDelegate* AppDelegate::instance()
{
    return g_instance;
}

void AppDelegate::loginDidSucceed()
{
    SLLuncherController::openWelcomeController();
}

VersionChecker* AppDelegate::makeVersionCheck(QWidget* view, std::unique_ptr<CloudClient>& client)
{
    // The automatic check stays silent when there is nothing newer; its buttons are fixed texts.
    return new VersionCheckSession(
        client, [view] { return view->window(); }, { { QStringLiteral("确定"), QStringLiteral("取消") }, true, true },
        view);
}

void AppDelegate::loadMainInterface()
{
    m_window = std::make_unique<MainWindow>();

    QMenuBar* bar = m_window->menuBar();
    using Accessibility::withMnemonic;
    QMenu* appMenu = bar->addMenu(withMnemonic(L("MenuApplication"), 'Z'));
    QMenu* fileMenu = bar->addMenu(withMnemonic(L("MenuFile"), 'F'));
    m_openItem = fileMenu->addAction(withMnemonic(L("MenuOpen"), 'O'), this, &AppDelegate::openPackage);
    m_openItem->setShortcut(QKeySequence::Open);
    m_preferencesItem
        = appMenu->addAction(withMnemonic(L("MenuPreferences"), 'P'), this, &AppDelegate::openPreferenceViewController);
    m_preferencesItem->setMenuRole(QAction::PreferencesRole);
    // The platform's key where it has one (Cmd+, on macOS); Ctrl+, elsewhere, from every window.
    m_preferencesItem->setShortcut(QKeySequence(QKeySequence::Preferences).isEmpty()
            ? QKeySequence(Qt::CTRL | Qt::Key_Comma)
            : QKeySequence(QKeySequence::Preferences));
    m_preferencesItem->setShortcutContext(Qt::ApplicationShortcut);
    m_checkUpdateItem
        = appMenu->addAction(withMnemonic(L("MenuCheckForUpdates"), 'U'), this, &AppDelegate::checkUpdate);
    m_checkUpdateItem->setMenuRole(QAction::ApplicationSpecificRole);
    appMenu->addSeparator();
    m_logoutItem = appMenu->addAction(withMnemonic(L("MenuLogout"), 'L'), this, &AppDelegate::logout);
    m_logoutItem->setMenuRole(QAction::NoRole);
    appMenu->addSeparator();
    m_quitItem = appMenu->addAction(withMnemonic(L("MenuQuit"), 'Q'), qApp, &QCoreApplication::quit);
    m_quitItem->setMenuRole(QAction::QuitRole);
    m_quitItem->setShortcut(QKeySequence::Quit);

    QMenu* editMenu = bar->addMenu(withMnemonic(L("MenuEdit"), 'E'));
    m_findMenu = editMenu->addAction(withMnemonic(L("MenuFind"), 'F'), this, &AppDelegate::searchTableView);
    m_findMenu->setShortcut(QKeySequence::Find);

    QMenu* windowMenu = bar->addMenu(withMnemonic(L("MenuWindow"), 'W'));
    m_viewDeviceLogItem
        = windowMenu->addAction(withMnemonic(L("MenuViewDeviceLog"), 'D'), this, &AppDelegate::viewDeviceLog);
    m_viewDeviceLogItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    m_viewDeviceLogItem->setShortcutContext(Qt::ApplicationShortcut);
    windowMenu->addAction(
        withMnemonic(L("MenuShowMainWindow"), 'M'), this, [this] { m_window->makeKeyAndOrderFront(); });

    QMenu* helpMenu = bar->addMenu(withMnemonic(L("MenuHelp"), 'H'));
    m_helpItem = helpMenu->addAction(withMnemonic(L("MenuHelpItem"), 'H'), this, &AppDelegate::openHelp);
    m_helpItem->setShortcut(QKeySequence::HelpContents);
    m_aboutItem = helpMenu->addAction(withMnemonic(L("MenuAbout"), 'A'), this, &AppDelegate::showAbout);
    m_aboutItem->setMenuRole(QAction::AboutRole);

    // The status menu begins with the build slots; the shell's own items follow.
    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->setObjectName("statusMenu");
    for (int i = 0; i < kBuildSlotCount; ++i) {
        QAction* slot = m_statusMenu->addAction(QString());
        slot->setObjectName(QStringLiteral("buildSlot%1").arg(i));
        slot->setVisible(false);
    }
    m_statusMenu->addSeparator();
    m_statusMenu->addAction(L("MenuShowMainWindow"), this, [this] { m_window->makeKeyAndOrderFront(); });
    m_statusMenu->addAction(m_preferencesItem);
    m_statusMenu->addAction(m_checkUpdateItem);
    m_statusMenu->addSeparator();
    m_statusMenu->addAction(m_quitItem);
}

namespace {
bool isBuildSlot(const QAction* action)
{
    return action && action->objectName().startsWith(QLatin1String("buildSlot"));
}
} // namespace

void AppDelegate::setStatusItemEnabled(bool enabled)
{
    if (m_statusItem) {
        m_statusItem->setEnabled(enabled);
    }
}

void AppDelegate::setBuildItems(const QList<QAction*>& items)
{
    QMenu* menu = m_statusMenu.get();
    const int count = std::min<int>(static_cast<int>(items.size()), kBuildSlotCount);
    for (int i = 0; i < count; ++i) {
        QAction* item = items.at(i);
        item->setParent(menu);
        item->setObjectName(QStringLiteral("buildSlot%1").arg(i));
        // The slot at index i gets the new item; a list longer than the slots left gets new slots.
        QAction* current = menu->actions().value(i, nullptr);
        menu->insertAction(current, item);
        if (isBuildSlot(current)) {
            menu->removeAction(current);
            current->deleteLater();
        }
    }
    for (qsizetype i = count; i < items.size(); ++i) {
        delete items.at(i);
    }
    // Slots beyond the list go, so that every build item shows an archive of the current list.
    while (isBuildSlot(menu->actions().value(count, nullptr))) {
        QAction* surplus = menu->actions().at(count);
        menu->removeAction(surplus);
        surplus->deleteLater();
        redundantItemRemoved = true;
    }
}

void AppDelegate::applicationDidFinishLaunching()
{
    // The status item stays disabled until the welcome view first fills the build slots.
    m_statusItem = new StatusItem(this);
    m_statusItem->setMenu(m_statusMenu.get());
    m_statusItem->setHighlightMode(true);
    m_statusItem->setEnabled(false);
    connect(m_statusItem, &StatusItem::windowRequested, this, [this] { m_window->makeKeyAndOrderFront(); });

    // Find belongs to the device log window, which is not open yet.
    m_findMenu->setEnabled(false);

    // A login kept in the keyring is read asynchronously: the window stays live meanwhile.
    SLLoginViewController::showKeyringNotices(m_window.get(), this);
    SRLoginModel::restoreStoredLogin(this, [this] {
        if (SRLoginModel::isLogged()) {
            m_logoutItem->setVisible(true);
            // Also when it comes after the keyring's answer: the notifications' button goes to it.
            setWelcomeController(new SLWelcomeViewController);
            m_window->addSubview(m_welcomeController);
        } else {
            m_logoutItem->setVisible(false);
            showLoginView();
        }
    });

    NotificationCenter* center = NotificationCenter::defaultCenter();
    center->addObserver(NotificationNames::DisplayLoginWindow, this, [this] { displayLoginWindow(); });
    center->addObserver(NotificationNames::LoginSuccess, this, [this] { userLoginSuccess(); });
    center->addObserver(NotificationNames::CloseDeviceLogWindow, this, [this] { closeDeviceLogWindow(); });

    // The welcome view answers the new-archive notifications' button; without a
    // notification service the status item shows them, without the button.
    UserNotificationCenter* notifications = UserNotificationCenter::defaultUserNotificationCenter();
    notifications->setDelegate(m_welcomeController.data());
    notifications->setFallback([this](const QString& title, const QString& text) {
        if (m_statusItem) {
            m_statusItem->showMessage(title, text);
        }
    });

    m_window->setWindowTitle(L("AppTitle"));
    // Alerts and every other window carry the program's name in their title bar.
    QGuiApplication::setApplicationDisplayName(L("AppTitle"));

    // Nothing that can wait stands before the first window: the icons (each read whole, a few
    // milliseconds), the settings file's sync, the clean-up of an earlier run and the
    // first-launch report follow once it is on the screen.
    AfterFirstPaint::run(m_window.get(), [this] { finishLaunchingAfterFirstWindow(); });
    m_window->makeKeyAndOrderFront();

    // Settings that cannot work are said once, by name and source; requests to them are never sent.
    if (const QStringList problems = Configuration::instance().problemTexts(); !problems.isEmpty()) {
        Alert::beginSheet(m_window.get(),
            { L("SettingsUnusableTitle"), problems.join(QStringLiteral("\n\n")), {}, true, m_window.get() }, this, {});
    }
}

void AppDelegate::finishLaunchingAfterFirstWindow()
{
    qCInfo(lcStartup, "First window shown");
    m_launchFinished = true;
    m_window->setWindowIcon(QIcon(Resources::imagePath("AppIcon")));
    // The status item shows with its image.
    m_statusItem->setImage(QIcon(Resources::imagePath("icon_mac")));
    m_statusItem->setAlternateImage(QIcon(Resources::imagePath("icon_mac_highlight")));
    // The string table is the Simplified Chinese one, whatever the system prefers. (Any change
    // to the settings is written, and synced, at the event loop's next turn: not before this.)
    DefaultsStore::standard().setValue("AppleLanguages", QStringList { QStringLiteral("zh-hans") });
    DefaultsStore::standard().sync();
    // What inspections of an earlier run left behind (a crash, a kill) goes, off this thread.
    InspectionJob::clearLeftovers(Configuration::instance().ensureWorkFolder());
    setFirstLaunch();
}

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    m_window->makeKeyAndOrderFront();
    return true;
}

void AppDelegate::setWelcomeController(SLWelcomeViewController* controller)
{
    m_welcomeController = controller;
    // A welcome view made after a login answers the notifications' button too.
    UserNotificationCenter::defaultUserNotificationCenter()->setDelegate(controller);
    if (controller && !m_pendingFile.isEmpty()) {
        openFile(std::exchange(m_pendingFile, QString()));
    }
}

void AppDelegate::openFile(const QString& path)
{
    m_window->makeKeyAndOrderFront();
    if (!m_welcomeController) {
        m_pendingFile = path; // the login view shows; the file waits for the sign-in
        return;
    }
    if (QFileInfo(path).suffix().compare(QLatin1String("xcarchive"), Qt::CaseInsensitive) == 0) {
        m_welcomeController->parseArchiveModel(std::make_shared<SLArchiveModel>(path));
    } else {
        m_welcomeController->showUploadWindowWithFilePath(path);
    }
}

void AppDelegate::openPackage()
{
    m_window->makeKeyAndOrderFront();
    if (m_welcomeController) {
        m_welcomeController->uploadButtonClicked();
    }
}

void AppDelegate::showAbout()
{
    AlertRequest request;
    request.messageText = QStringLiteral("%1 %2").arg(L("AppTitle"), QStringLiteral(ZEPH_VERSION));
    request.informativeText = L("AboutText");
    request.sheet = true;
    request.window = m_window.get();
    Alert::beginSheet(m_window.get(), request, this, [](int) {});
}

void AppDelegate::showLoginView()
{
    m_loginController = new SLLoginViewController;
    m_loginController->setMainWindow(m_window.get());
    m_window->addSubview(m_loginController);
}

void AppDelegate::logout()
{
    SRLoginModel::setLogout();
    m_logoutItem->setVisible(false);
    displayLoginWindow();
}

void AppDelegate::displayLoginWindow()
{
    if (m_statusItem) {
        m_statusItem->setEnabled(false);
    }
    // The welcome view goes with its content: a signed-out program watches no archives.
    m_window->removeAllSubviews();
    m_welcomeController = nullptr;
    showLoginView();
    m_logoutItem->setVisible(false);
    preferencesWindowController()->close();
}

void AppDelegate::userLoginSuccess()
{
    m_logoutItem->setVisible(true);
}

void AppDelegate::closeDeviceLogWindow()
{
    m_findMenu->setEnabled(false);
}

PreferencesWindow* AppDelegate::preferencesWindowController()
{
    if (!m_preferencesWindow) {
        m_preferencesWindow = std::make_unique<PreferencesWindow>(
            QList<PreferencePane*> { new SLPreferenceGeneralController, new SLPreferenceAdvanceController },
            L("Preference"));
    }
    return m_preferencesWindow.get();
}

void AppDelegate::openPreferenceViewController()
{
    preferencesWindowController()->showWindow(m_window.get());
}

void AppDelegate::openHelp()
{
    WebOpener::open(QUrl(Configuration::instance().pageUrl(QStringLiteral("help"))), m_window.get());
}

void AppDelegate::viewDeviceLog()
{
    // Every use opens a new window with a capture of its own; the window opened before
    // stays as it is (it goes away by itself once closed and its capture has ended).
    m_viewDeviceLogController = new SLViewDeviceLogController;
    // The Find command also reaches the device log window while that window is active.
    m_viewDeviceLogController->addAction(m_findMenu);
    m_viewDeviceLogController->showWindow(m_window.get());
    m_findMenu->setEnabled(true);
}

void AppDelegate::searchTableView()
{
    if (!m_viewDeviceLogController || !m_viewDeviceLogController->isVisible()) {
        return;
    }
    m_viewDeviceLogController->activateWindow();
    m_viewDeviceLogController->logSearchField()->setFocus(Qt::ShortcutFocusReason);
}

void AppDelegate::setFirstLaunch()
{
    DefaultsStore& store = DefaultsStore::standard();
    const QVariant launched = store.value(QStringLiteral("isLaunched"));
    if (DataCheck::isValidString(launched) && launched.toString().toInt() == 1) {
        return;
    }
    // Set before anything is sent: the first launch is reported at most once, even when the report fails.
    store.setValue(QStringLiteral("isLaunched"), QStringLiteral("1"));
    store.sync();
    cloudClient = CloudClient::getInstance();
    cloudClient->setFirstLaunchWithDelegate(this, "setFirstLaunchSuccess", "setFirstLaunchError");
}

void AppDelegate::setFirstLaunchSuccess(const QVariant&)
{
    qCInfo(lcApp) << "Set first launch success.";
}

void AppDelegate::setFirstLaunchError(const QVariantMap& failure)
{
    qCWarning(lcApp).noquote() << "Set first launch error:" << failure.value(QStringLiteral("message")).toString();
}

void AppDelegate::checkUpdate()
{
    m_versionCheck->check();
}
