// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ServiceCore.h"

namespace devservice {

/** What the program reports and asks about itself: launches, the newest version, the constants. */
class Desktop
{
public:
    explicit Desktop(ServiceCore& core);
    void addRoutes(ApiRoutes& routes);

private:
    void checkNewestVersion(const Params& params, httplib::Response& res);
    void record(const char* kind, const Caller& caller, const Params& params, httplib::Response& res);
    void constants(httplib::Response& res);

    ServiceCore& m_core;
};

} // namespace devservice
