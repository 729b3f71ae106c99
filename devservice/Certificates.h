// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace devservice {

struct CertificatePaths
{
    std::string caFile; ///< the CA certificate that clients trust
    std::string certFile; ///< the server certificate, signed by the CA
    std::string keyFile; ///< the server's private key
};

/**
 * The certificates in @p dir, made on first use: a CA of its own (its key is thrown away
 * once it has signed) and a server certificate for 127.0.0.1, ::1 and localhost.
 * Returns false with @p error set when they can be neither read nor made.
 */
bool ensureCertificates(const std::string& dir, CertificatePaths* paths, std::string* error);

} // namespace devservice
