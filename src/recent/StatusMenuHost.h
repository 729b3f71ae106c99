// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/HostInterface.h"

#include <QList>

class QAction;

/**
 * @brief What the welcome view needs of the shell's status item: its enabled state and the
 * build slots at the top of its menu. AppDelegate implements it.
 */
class StatusMenuHost : public HostInterface<StatusMenuHost>
{
public:
    static constexpr int kBuildSlotCount = 5;

    /** Enables or disables the status item (and with it its menu). */
    virtual void setStatusItemEnabled(bool enabled) = 0;
    /**
     * Puts @p items (at most kBuildSlotCount) into the build slots, in order, and takes them
     * over; slots beyond them go, so that every build item shows an archive of the list.
     */
    virtual void setBuildItems(const QList<QAction*>& items) = 0;
};
