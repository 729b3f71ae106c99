// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Database.h"

#include <cstdint>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace devservice {

struct Options
{
    std::string dataDir;
    std::string defaultApiKey; ///< the program's built-in key: sign-up, login, reports, version checks
    std::string newestVersion; ///< answered by desktop/checkNewestVersion when newer than the caller's
    std::string downloadUrl;
    std::uint64_t maxUpload = 4ull << 30;
    std::string crashAt; ///< a fault for tests: the step of publishing a build at which the process is killed
};

/**
 * @brief The stand-in service: its data folder and the resources (users, apps, the upload
 * endpoint, the pages) that answer on a server.
 */
class Service
{
public:
    explicit Service(Options options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    bool open(std::string* error);
    void install(httplib::Server& server);
    /** Makes the account unless it exists; false with @p error on a refused address or password. */
    bool seedUser(const std::string& email, const std::string& password, const std::string& name, std::string* error);

private:
    struct Impl;
    Impl& resources();
    /** Removes build rows without their file, apps without builds and files without rows; logs each. */
    bool repair(std::string* error);

    Options m_options;
    Database m_db;
    std::unique_ptr<Impl> m_impl;
};

} // namespace devservice
