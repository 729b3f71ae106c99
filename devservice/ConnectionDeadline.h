// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

namespace httplib {
class SSLServer;
}

namespace devservice {

/**
 * @brief A deadline for the head of every request on a TLS connection: the handshake, the
 * request line and the headers, which the library reads with a time-out per read only.
 *
 * A connection that is still sending its head when the time is up is shut down with its next
 * record, so clients that trickle a header line at a time cannot hold the workers. The body
 * of a request has no such deadline, and an idle kept-alive connection starts a new one with
 * the first byte of its next request.
 */
namespace ConnectionDeadline {

    /** Watches every connection of @p server; call before it listens. */
    void install(httplib::SSLServer& server, std::chrono::seconds limit);

    /** On the worker thread of a request: its head has been read whole. */
    void headRead();

    /** On the worker thread of a request: it has been answered. */
    void answered();

} // namespace ConnectionDeadline
} // namespace devservice
