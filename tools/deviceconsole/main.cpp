// SPDX-License-Identifier: GPL-3.0-or-later
// deviceconsole: relays the system log of the connected iOS device to standard output, in the
// device's own line form ("Mon DD HH:MM:SS DeviceName process[pid] <Level>: message"), one
// line at a time with a flush. It takes no arguments. Without a device it waits for one and
// says so on standard error; when the device goes away it waits for the next one. It ends
// when nobody reads its output any more, so that a program that never stops it leaves no
// process behind once it has gone itself.

#include <chrono>
#include <cstdio>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/syslog_relay.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr unsigned int kReceiveTimeoutMs = 1000;
constexpr auto kDeviceRetry = std::chrono::seconds(1);

/** Whether the reading end of standard output has been closed. */
bool readerGone()
{
    pollfd out { STDOUT_FILENO, 0, 0 };
    return ::poll(&out, 1, 0) > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

/** Writes complete lines and flushes each; false when standard output is gone. */
class LineWriter
{
public:
    bool add(const char* data, uint32_t size)
    {
        for (uint32_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\0') {
                continue; // the relay separates messages with NUL bytes
            }
            m_line.push_back(c);
            if (c == '\n' && !flushLine()) {
                return false;
            }
        }
        return true;
    }

    /** Ends a line cut short by a lost device, so that the next device's first line starts fresh. */
    bool finish()
    {
        if (m_line.empty()) {
            return true;
        }
        m_line.push_back('\n');
        return flushLine();
    }

private:
    bool flushLine()
    {
        const bool written
            = std::fwrite(m_line.data(), 1, m_line.size(), stdout) == m_line.size() && std::fflush(stdout) == 0;
        m_line.clear();
        return written;
    }

    std::string m_line;
};

/** Relays one device's log until it goes away; false when standard output is gone. */
bool relay(idevice_t device, LineWriter& writer)
{
    syslog_relay_client_t client = nullptr;
    if (syslog_relay_client_start_service(device, &client, "deviceconsole") != SYSLOG_RELAY_E_SUCCESS) {
        std::fprintf(stderr, "deviceconsole: could not start the syslog relay on the device\n");
        return true;
    }
    std::fprintf(stderr, "deviceconsole: device connected\n");
    bool outputOpen = true;
    char buffer[16384];
    for (;;) {
        uint32_t received = 0;
        const syslog_relay_error_t error
            = syslog_relay_receive_with_timeout(client, buffer, sizeof buffer, &received, kReceiveTimeoutMs);
        if (received > 0 && !writer.add(buffer, received)) {
            outputOpen = false;
            break;
        }
        if (error == SYSLOG_RELAY_E_TIMEOUT && readerGone()) {
            outputOpen = false;
            break;
        }
        if (error == SYSLOG_RELAY_E_SUCCESS || error == SYSLOG_RELAY_E_TIMEOUT) {
            continue;
        }
        break; // the device went away
    }
    syslog_relay_client_free(client);
    return outputOpen && writer.finish();
}

} // namespace

int main(int argc, char**)
{
    if (argc > 1) {
        std::fprintf(stderr, "usage: deviceconsole (no arguments)\n");
        return 2;
    }
    LineWriter writer;
    bool saidWaiting = false;
    for (;;) {
        if (readerGone()) {
            return 0;
        }
        idevice_t device = nullptr;
        if (idevice_new_with_options(&device, nullptr, IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) {
            if (!saidWaiting) {
                std::fprintf(stderr, "deviceconsole: waiting for a device\n");
                saidWaiting = true;
            }
            std::this_thread::sleep_for(kDeviceRetry);
            continue;
        }
        saidWaiting = false;
        const bool outputOpen = relay(device, writer);
        idevice_free(device);
        if (!outputOpen) {
            return 0; // nobody reads any more
        }
    }
}
