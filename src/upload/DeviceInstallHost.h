// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/HostInterface.h"

#include <QString>

class QWidget;

/**
 * @brief Installing a package on a connected device, as the success sheet and the upload
 * history offer it. The device log layer implements it; without it (a view tested alone)
 * the offer is not made.
 */
class DeviceInstallHost : public HostInterface<DeviceInstallHost>
{
public:
    /** Opens the install window for @p packagePath (an .apk or .ipa) over @p window. */
    virtual void installOnDevice(const QString& packagePath, QWidget* window) = 0;
};
