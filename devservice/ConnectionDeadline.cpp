// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectionDeadline.h"

#include <atomic>
#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace devservice::ConnectionDeadline {
namespace {
    using Clock = std::chrono::steady_clock;

    // Only Head is timed. headRead moves a connection to Body, answered to Idle, and the next
    // record read after that back to Head.
    enum class Phase { Head, Body, Idle };

    struct Connection
    {
        Phase phase = Phase::Head;
        Clock::time_point since;
        bool cut = false;
    };

    // Kept as a plain tick count so that it can be atomic: the worker threads read it without a
    // lock.
    std::atomic<Clock::rep> g_limit { 0 };
    int g_index = -1;
    // The connection whose records this worker thread read last: the one it is serving.
    thread_local SSL* t_current = nullptr;

    // OpenSSL calls this when the SSL object is freed, so a Connection lives exactly as long as
    // the SSL it is attached to. Deleting null is harmless.
    void freeConnection(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*)
    {
        delete static_cast<Connection*>(pointer);
    }

    Connection* connectionOf(SSL* ssl)
    {
        return ssl ? static_cast<Connection*>(SSL_get_ex_data(ssl, g_index)) : nullptr;
    }

    /** Called by OpenSSL for every record header it reads, on the thread that reads it. */
    void onRecord(int written, int, int contentType, const void*, size_t, SSL* ssl, void*)
    {
        // Records that are sent, and callbacks for anything but a record header, say nothing about
        // the client's progress.
        if (written || contentType != SSL3_RT_HEADER) {
            return;
        }
        t_current = ssl;
        const Clock::time_point now = Clock::now();
        Connection* connection = connectionOf(ssl);
        if (!connection) {
            connection = new Connection { Phase::Head, now };
            if (SSL_set_ex_data(ssl, g_index, connection) != 1) {
                delete connection;
                return;
            }
            // A record trickled byte by byte blocks in one read: bound that read too.
            const timeval timeout { 30, 0 };
            setsockopt(SSL_get_fd(ssl), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        } else if (connection->phase == Phase::Idle) {
            *connection = { Phase::Head, now };
        }
        // The time runs from the first record, so the handshake counts. With a limit of 10 s, a
        // record arriving 11 s after the start while still in Head cuts the connection.
        if (connection->phase == Phase::Head && !connection->cut
            && now - connection->since > Clock::duration(g_limit.load())) {
            connection->cut = true;
            // Only shut down, not closed: the descriptor still belongs to the library, whose next
            // read then ends.
            shutdown(SSL_get_fd(ssl), SHUT_RDWR);
        }
    }
} // namespace

void install(httplib::SSLServer& server, std::chrono::seconds limit)
{
    g_limit = std::chrono::duration_cast<Clock::duration>(limit).count();
    // The slot is reserved once per process and reused by later calls.
    if (g_index < 0) {
        g_index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeConnection);
    }
    SSL_CTX_set_msg_callback(server.ssl_context(), onRecord);
}

void headRead()
{
    if (Connection* connection = connectionOf(t_current)) {
        connection->phase = Phase::Body;
    }
}

void answered()
{
    if (Connection* connection = connectionOf(t_current)) {
        connection->phase = Phase::Idle;
    }
}

} // namespace devservice::ConnectionDeadline
