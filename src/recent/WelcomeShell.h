// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/HostInterface.h"

#include <memory>

class CloudClient;
class QWidget;

/** @brief A version check of the program itself, as its owner sends it. */
class VersionChecker
{
public:
    virtual ~VersionChecker() = default;
    /** Sends the check; false (nothing sent) when an automatic check does not ask for this version. */
    virtual bool check() = 0;
};

/** @brief What the welcome view asks of the shell beyond the status menu. AppDelegate implements it. */
class WelcomeShell : public HostInterface<WelcomeShell>
{
public:
    /**
     * The welcome view's automatic version check, owned by @p view: its answers go on the
     * view's window, silent when nothing is newer; it sends through the view's @p client slot.
     */
    virtual VersionChecker* makeVersionCheck(QWidget* view, std::unique_ptr<CloudClient>& client) = 0;
};
