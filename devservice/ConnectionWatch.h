// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace httplib {
class TaskQueue;
}

namespace devservice {

/**
 * @brief Watches the connections of the server, over HTTPS and plain HTTP alike.
 *
 * Every request has a deadline for its head: the TLS handshake (on a new connection), the
 * request line and the headers, which the library reads with a time-out per read only. A
 * connection still sending its head when the time is up is shut down, so clients that trickle
 * a header line at a time cannot hold the workers. The body has no such deadline. On a
 * kept-alive connection the next head counts from the first byte seen of it, at the latest
 * from the end of the keep-alive wait.
 *
 * Once the server stops, every connection that is not in the middle of a request is shut
 * down, so a stop does not wait out the keep-alive time of idle connections.
 */
class ConnectionWatch
{
public:
    ConnectionWatch(std::chrono::milliseconds headLimit, std::chrono::milliseconds keepAlive);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    /** The server's task queue of @p workers threads; every connection it takes is watched. */
    httplib::TaskQueue* newTaskQueue(size_t workers);
    /** The port that the server listens on: its connections are the sockets with this local port. */
    void setPort(int port);
    /** From now on, connections that are not serving a request are shut down. */
    void stopping();

    /** On the worker thread of a request: its head has been read whole. */
    static void headRead();
    /** On the worker thread of a request: it has been answered. */
    static void answered();

    struct Connection;

private:
    class Queue;
    std::shared_ptr<Connection> adopt();
    void begin(const std::shared_ptr<Connection>& connection);
    void end(const std::shared_ptr<Connection>& connection);
    void watch();

    const std::chrono::milliseconds m_headLimit;
    const std::chrono::milliseconds m_keepAlive;
    int m_port = 0;
    bool m_stopping = false;
    bool m_done = false;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_watcher;
};

} // namespace devservice
