// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>
#include <functional>

class QWidget;

/**
 * @brief Opens web addresses in the user's browser. When no browser takes the address (none
 * is set up, or the opener fails) an alert says so and shows the address with a copy button,
 * as a sheet on @p window when one is given; the address is never dropped silently.
 *
 * On X11 and Wayland the desktop's opener (`xdg-open`) is run here and its exit status read:
 * it starts whether or not a browser is there, and says so only when it ends.
 */
namespace WebOpener {

/**
 * Opens @p url; @p done runs once the browser has it or the alert has been dismissed.
 * Returns false when it is known at once that no browser took the address; an opener that
 * fails later still shows the alert before @p done.
 */
bool open(const QUrl& url, QWidget* window = nullptr, const std::function<void()>& done = {});

/**
 * The program run with the address as its one argument instead of the platform's way ("" for
 * the platform's); its exit status 0 means a browser took it.
 */
void setOpenerProgram(const QString& program);

} // namespace WebOpener
