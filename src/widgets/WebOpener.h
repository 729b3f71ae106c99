// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>
#include <functional>

class QWidget;

/**
 * @brief Opens web addresses in the user's browser. When no browser takes the address (none
 * is set up, or the opener fails) an alert says so and shows the address with a copy button,
 * as a sheet on @p window when one is given; the address is never dropped silently.
 */
namespace WebOpener {

/**
 * Opens @p url; @p done runs once the browser has it or the alert has been dismissed.
 * Returns whether the browser took the address.
 */
bool open(const QUrl& url, QWidget* window = nullptr, const std::function<void()>& done = {});

} // namespace WebOpener
