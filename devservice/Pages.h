// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ServiceCore.h"

namespace httplib {
class Server;
}

namespace devservice {

/** The pages for testers: an app's page at its short link, its icon and download; help and terms. */
class Pages
{
public:
    explicit Pages(ServiceCore& core);
    void install(httplib::Server& server);

private:
    void appPage(const httplib::Request& req, httplib::Response& res);
    void appFile(const httplib::Request& req, httplib::Response& res, bool icon);

    ServiceCore& m_core;
};

} // namespace devservice
