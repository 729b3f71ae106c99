// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SLLuncherController.h"

#include "account/SLLoginViewController.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "recent/SLWelcomeViewController.h"

namespace {
MainWindow* mainWindow()
{
    return AppDelegate::instance() ? AppDelegate::instance()->window() : nullptr;
}

// The main window owns the view, and the view is its controller: it lives as long as it is shown.
template <typename Controller>
Controller* openController()
{
    MainWindow* window = mainWindow();
    if (!window) {
        return nullptr;
    }
    window->removeAllSubviews();
    auto* controller = new Controller;
    window->addSubview(controller);
    return controller;
}
} // namespace

SLWelcomeViewController* SLLuncherController::openWelcomeController()
{
    auto* controller = openController<SLWelcomeViewController>();
    if (controller) {
        AppDelegate::instance()->setWelcomeController(controller);
    }
    return controller;
}

SLLoginViewController* SLLuncherController::openLoginController()
{
    auto* controller = openController<SLLoginViewController>();
    if (controller) {
        controller->setMainWindow(mainWindow());
    }
    return controller;
}
