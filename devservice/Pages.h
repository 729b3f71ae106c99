// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ServiceCore.h"

namespace httplib {
class Server;
}

namespace devservice {

/**
 * @brief The pages for testers: an app's page at its short link, its icon and download; help and terms.
 *
 * Access follows the app's install type: 1 anyone with the link, 2 the install password (the
 * page hands out a download ticket), 3 only the owner (a page request with the owner's
 * session, whose links carry a ticket of the owner). Anyone else gets 404.
 */
class Pages
{
public:
    explicit Pages(ServiceCore& core);
    void install(httplib::Server& server);

private:
    void appPage(const httplib::Request& req, httplib::Response& res);
    void appFile(const httplib::Request& req, httplib::Response& res, bool icon);
    /** Whether the request carries the session ("_api_key", "_uId", "_token") of @p app's owner. Under the lock. */
    bool ownerAsks(const App& app, const httplib::Request& req);

    ServiceCore& m_core;
};

} // namespace devservice
