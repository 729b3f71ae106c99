// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectionWatch.h"

#include <algorithm>
#include <cstring>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devservice {
namespace {
    using Clock = std::chrono::steady_clock;

    // Queued waits for a worker, Head is being read, Body is being served, Idle has been answered.
    // A kept-alive connection goes from Idle straight to Body with its next headRead; the watcher
    // times both Head and Idle.
    enum class Phase { Queued, Head, Body, Idle };

    // The pause between two passes of the watcher, so a late connection may be cut about this much
    // after its limit.
    constexpr auto kTick = std::chrono::milliseconds(50);

    int portOf(const sockaddr_storage& address)
    {
        if (address.ss_family == AF_INET) {
            return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        }
        if (address.ss_family == AF_INET6) {
            return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        }
        return -1;
    }

    // False for a socket without a peer, which is how adopt tells the listening socket from
    // accepted ones.
    bool peerOf(int fd, sockaddr_storage* peer)
    {
        socklen_t length = sizeof *peer;
        std::memset(peer, 0, sizeof *peer);
        return getpeername(fd, reinterpret_cast<sockaddr*>(peer), &length) == 0;
    }

    // Compares just family, port and address, as other bytes of the structures may differ for the
    // same peer. Any family but AF_INET is read as IPv6.
    bool samePeer(const sockaddr_storage& a, const sockaddr_storage& b)
    {
        if (a.ss_family != b.ss_family) {
            return false;
        }
        if (a.ss_family == AF_INET) {
            const auto& x = reinterpret_cast<const sockaddr_in&>(a);
            const auto& y = reinterpret_cast<const sockaddr_in&>(b);
            return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
        }
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
} // namespace

// Guarded by the watch's lock once it is in the list. The descriptor is not owned: the library
// closes it and the system may reuse its number, so the peer is kept to recognise the connection.
// While Idle, since may lie in the future.
struct ConnectionWatch::Connection
{
    ConnectionWatch* watch = nullptr;
    int fd = -1;
    sockaddr_storage peer {};
    Phase phase = Phase::Queued;
    Clock::time_point since;
    bool cut = false;
};

namespace {
    // The connection that this worker thread serves.
    thread_local std::shared_ptr<ConnectionWatch::Connection> t_current;
} // namespace

/** The library's thread pool, with each connection's task wrapped so that it is watched. */
class ConnectionWatch::Queue : public httplib::TaskQueue
{
public:
    Queue(ConnectionWatch& watch, size_t workers)
        : m_watch(watch)
        , m_pool(workers)
    {
    }

    // Called on the listening thread right after a connection was accepted.
    void enqueue(std::function<void()> fn) override
    {
        // Adopting here, before the listening thread accepts another connection, leaves just one
        // unwatched socket to find, and lets a stop reach connections still in the queue.
        std::shared_ptr<Connection> connection = m_watch.adopt();
        m_pool.enqueue([this, connection, fn = std::move(fn)] {
            // The connection may be null when adopt found none; it is then served without being
            // watched.
            m_watch.begin(connection);
            fn();
            m_watch.end(connection);
        });
    }

    void shutdown() override { m_pool.shutdown(); }

private:
    ConnectionWatch& m_watch;
    httplib::ThreadPool m_pool;
};

// The thread starts in the initialiser list and uses the lock, the flags and the list at once, so
// m_watcher must stay the last member declared.
ConnectionWatch::ConnectionWatch(std::chrono::milliseconds headLimit, std::chrono::milliseconds keepAlive)
    : m_headLimit(headLimit)
    , m_keepAlive(keepAlive)
    , m_watcher([this] { watch(); })
{
}

ConnectionWatch::~ConnectionWatch()
{
    {
        // Setting the flag under the lock keeps the watcher from missing it between its test and
        // its wait. The join must come before the members it uses are destroyed.
        std::lock_guard lock(m_lock);
        m_done = true;
    }
    m_wake.notify_all();
    m_watcher.join();
}

// The library takes ownership of the queue, which refers back to this object, so the watch must
// outlive the server's run.
httplib::TaskQueue* ConnectionWatch::newTaskQueue(size_t workers)
{
    return new Queue(*this, workers);
}

// Needed before the first connection is accepted, since adopt recognises sockets by this port.
void ConnectionWatch::setPort(int port)
{
    std::lock_guard lock(m_lock);
    m_port = port;
}

void ConnectionWatch::stopping()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
}

std::shared_ptr<ConnectionWatch::Connection> ConnectionWatch::adopt()
{
    // The library hands over no socket; the new one is the connected socket on our port that is
    // not watched yet. Accepted as the lowest free descriptor, it is found early in the scan.
    std::lock_guard lock(m_lock);
    const long openMax = sysconf(_SC_OPEN_MAX);
    // sysconf may give -1 for no fixed limit, which becomes 256; 1000000 becomes 65536, which
    // bounds the scan.
    const int limit = static_cast<int>(std::clamp<long>(openMax, 256, 65536));
    for (int fd = 0; fd < limit; ++fd) {
        sockaddr_storage local {};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || portOf(local) != m_port) {
            continue;
        }
        sockaddr_storage peer {};
        if (!peerOf(fd, &peer)) {
            continue; // the listening socket, or one already reset
        }
        // The descriptor alone is not enough: an entry stays until its task ends, while its closed
        // descriptor may already have been given to a new connection.
        const bool known = std::any_of(m_connections.cbegin(), m_connections.cend(),
            [&](const auto& c) { return c->fd == fd && samePeer(c->peer, peer); });
        if (known) {
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->watch = this;
        connection->fd = fd;
        connection->peer = peer;
        connection->since = Clock::now();
        m_connections.push_back(connection);
        return connection;
    }
    return nullptr;
}

// The time restarts here, so waiting in the queue for a free worker is not held against the
// client.
void ConnectionWatch::begin(const std::shared_ptr<Connection>& connection)
{
    t_current = connection;
    if (connection) {
        std::lock_guard lock(m_lock);
        connection->phase = Phase::Head;
        connection->since = Clock::now();
    }
}

void ConnectionWatch::end(const std::shared_ptr<Connection>& connection)
{
    t_current.reset();
    if (connection) {
        std::lock_guard lock(m_lock);
        m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection), m_connections.end());
    }
}

// Static because the caller has no watch at hand: the thread's own connection leads to it. The
// lock is needed as the watcher reads the phase.
void ConnectionWatch::headRead()
{
    if (const auto& connection = t_current) {
        std::lock_guard lock(connection->watch->m_lock);
        connection->phase = Phase::Body;
    }
}

// With a keep-alive of 5 s and a head limit of 10 s, an answer at 0 s sets since to 5 s. A byte
// seen at 2 s moves it to 2 s and the cut to just after 12 s; with none seen the cut comes after
// 15 s.
void ConnectionWatch::answered()
{
    if (const auto& connection = t_current) {
        std::lock_guard lock(connection->watch->m_lock);
        connection->phase = Phase::Idle;
        // The next head may start at any time in the keep-alive wait; a byte seen of it earlier
        // starts its time earlier.
        connection->since = Clock::now() + connection->watch->m_keepAlive;
    }
}

void ConnectionWatch::watch()
{
    std::unique_lock lock(m_lock);
    while (!m_done) {
        // The lock is free only during this wait. Waking early is harmless, as each pass judges
        // every connection afresh.
        m_wake.wait_for(lock, kTick);
        const Clock::time_point now = Clock::now();
        for (const auto& connection : m_connections) {
            // A request being served is left alone even during a stop; once answered it turns Idle
            // and the next pass cuts it. Queued connections are cut only when stopping.
            if (connection->cut || connection->phase == Phase::Body
                || (connection->phase == Phase::Queued && !m_stopping)) {
                continue;
            }
            if (connection->phase == Phase::Idle && connection->since > now) {
                pollfd probe { connection->fd, POLLIN, 0 };
                // A zero time-out keeps poll from blocking while the lock is held. A hang-up
                // counts as activity too.
                if (poll(&probe, 1, 0) > 0) {
                    connection->since = now;
                }
            }
            const bool late = now - connection->since > m_headLimit && connection->since <= now;
            if (!m_stopping && !late) {
                continue;
            }
            // The descriptor is closed just before its task ends: make sure it is still this
            // connection's before shutting it down.
            sockaddr_storage peer {};
            if (peerOf(connection->fd, &peer) && samePeer(peer, connection->peer)) {
                // shutdown wakes a worker blocked on the socket; closing is left to the library,
                // so the number cannot be reused under it.
                shutdown(connection->fd, SHUT_RDWR);
            }
            connection->cut = true;
        }
    }
}

} // namespace devservice
