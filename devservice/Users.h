// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ServiceCore.h"

namespace devservice {

/** The accounts: sign-up, login and password reset ("user/..."). */
class Users
{
public:
    explicit Users(ServiceCore& core);
    void addRoutes(ApiRoutes& routes);
    /** Makes an account; a failure on a refused address, name or password or when it is taken. Under the lock. */
    std::optional<Failure> registerUser(
        const std::string& email, const std::string& name, const std::string& password, User* created);

private:
    void login(const Params& params, httplib::Response& res);
    void registration(const Params& params, httplib::Response& res);
    void forgetPassword(const Params& params, httplib::Response& res);

    ServiceCore& m_core;
};

} // namespace devservice
