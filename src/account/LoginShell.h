// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/HostInterface.h"

/** @brief What the login view asks of the shell. AppDelegate implements it. */
class LoginShell : public HostInterface<LoginShell>
{
public:
    /** The user signed in: the shell shows what comes after the login (the welcome view). */
    virtual void loginDidSucceed() = 0;
};
