// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class SLLoginViewController;
class SLWelcomeViewController;

/** @brief Puts a freshly made view controller's view into the main window as its whole content. */
class SLLuncherController final
{
public:
    static SLWelcomeViewController* openWelcomeController();
    static SLLoginViewController* openLoginController();
};
