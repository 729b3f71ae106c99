// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ServiceCore.h"

namespace devservice {

/** The apps of a user: what the service knows before an upload, and who holds a short link. */
class Apps
{
public:
    explicit Apps(ServiceCore& core);
    void addRoutes(ApiRoutes& routes);

private:
    void uploadPrepare(const Caller& caller, const Params& params, httplib::Response& res);
    void appKeyByShortcut(const Params& params, httplib::Response& res);
    bool shortcutInUse(const std::string& shortcut);

    ServiceCore& m_core;
};

} // namespace devservice
