// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ServiceCredentials.h"

namespace {
// Holds one provider for the program, created on first access, and asks it anew at each current()
// call, so a changed login shows at once.
ServiceCredentials::Provider& installed()
{
    static ServiceCredentials::Provider provider;
    return provider;
}
} // namespace

void ServiceCredentials::setProvider(Provider provider)
{
    installed() = std::move(provider);
}

ServiceCredentials ServiceCredentials::current()
{
    const Provider& provider = installed();
    return provider ? provider() : ServiceCredentials {};
}
