// SPDX-License-Identifier: GPL-3.0-or-later
// deviceconsole: relays the system log of the connected iOS device to standard output, in the
// device's own line form ("Mon DD HH:MM:SS DeviceName process[pid] <Level>: message"). Every
// message goes out whole in one write, however the device delivered it, so that a message of
// several lines reaches the reader in one read. It takes no arguments. What it is doing goes to
// standard error, one line each: "deviceconsole: waiting for a device", "deviceconsole: device
// connected: NAME" (without ": NAME" when the device keeps its name to itself), "deviceconsole:
// could not start the syslog relay on the device", "deviceconsole: the device service (usbmuxd) is
// not running" (devices are reached through it). When the device goes away it waits for the
// next one. It ends when nobody reads its output any more, also while it waits for a device.

#include "devicelog/DeviceLogFramer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/syslog_relay.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// How long a message may wait for its next line before it is written as complete.
constexpr unsigned int kQuietMs = 100;
constexpr unsigned int kIdleReceiveMs = 1000;
constexpr auto kDeviceRetry = std::chrono::seconds(1);

/** Whether the reading end of standard output has been closed. */
bool readerGone()
{
    pollfd out { STDOUT_FILENO, 0, 0 };
    return ::poll(&out, 1, 0) > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

/** Writes @p message with as few writes as the pipe allows; false when standard output is gone. */
bool writeMessage(const std::string& message)
{
    std::size_t written = 0;
    while (written < message.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, message.data() + written, message.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += std::size_t(n);
    }
    return true;
}

void say(const std::string& status)
{
    std::fprintf(stderr, "deviceconsole: %s\n", status.c_str());
    std::fflush(stderr);
}

/** The device's name as one line of text, or "" when it does not tell it. */
std::string deviceName(idevice_t device)
{
    lockdownd_client_t lockdown = nullptr;
    if (lockdownd_client_new(device, &lockdown, "deviceconsole") != LOCKDOWN_E_SUCCESS) {
        return {};
    }
    char* name = nullptr;
    std::string result;
    if (lockdownd_get_device_name(lockdown, &name) == LOCKDOWN_E_SUCCESS && name) {
        result = DeviceLogFramer::validUtf8(name);
        for (char& c : result) {
            if (static_cast<unsigned char>(c) < 0x20) {
                c = ' ';
            }
        }
    }
    free(name);
    lockdownd_client_free(lockdown);
    return result;
}

/** Whether usbmuxd answers: the device list fails only when it cannot be asked, not when it is empty. */
bool deviceServiceRuns()
{
    idevice_info_t* devices = nullptr;
    int count = 0;
    if (idevice_get_device_list_extended(&devices, &count) != IDEVICE_E_SUCCESS) {
        return false;
    }
    idevice_device_list_extended_free(devices);
    return true;
}

enum class Relayed { DeviceGone, RelayFailed, ReaderGone };

/** Relays one device's log until it goes away or nobody reads any more. */
Relayed relay(idevice_t device)
{
    syslog_relay_client_t client = nullptr;
    if (syslog_relay_client_start_service(device, &client, "deviceconsole") != SYSLOG_RELAY_E_SUCCESS) {
        return Relayed::RelayFailed;
    }
    const std::string name = deviceName(device);
    say(name.empty() ? std::string("device connected") : "device connected: " + name);
    DeviceLogFramer framer;
    Relayed result = Relayed::DeviceGone;
    char buffer[16384];
    for (;;) {
        uint32_t received = 0;
        const syslog_relay_error_t error = syslog_relay_receive_with_timeout(
            client, buffer, sizeof buffer, &received, framer.hasPending() ? kQuietMs : kIdleReceiveMs);
        bool open = true;
        for (const std::string& message : framer.feed(std::string_view(buffer, received))) {
            open = open && writeMessage(message);
        }
        if (error == SYSLOG_RELAY_E_TIMEOUT && received == 0) {
            const std::string last = framer.flush();
            open = open && (last.empty() || writeMessage(last)) && !readerGone();
        }
        if (!open) {
            result = Relayed::ReaderGone;
            break;
        }
        if (error != SYSLOG_RELAY_E_SUCCESS && error != SYSLOG_RELAY_E_TIMEOUT) {
            // The device went away: what it said last is still a message.
            const std::string last = framer.flush();
            if (!last.empty() && !writeMessage(last)) {
                result = Relayed::ReaderGone;
            }
            break;
        }
    }
    syslog_relay_client_free(client);
    return result;
}

} // namespace

int main(int argc, char**)
{
    if (argc > 1) {
        std::fprintf(stderr, "usage: deviceconsole (no arguments)\n");
        return 2;
    }
    // A reader that goes away shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::string said;
    for (;;) {
        if (readerGone()) {
            return 0;
        }
        if (!deviceServiceRuns()) {
            if (said != "no service") {
                say("the device service (usbmuxd) is not running");
                said = "no service";
            }
            std::this_thread::sleep_for(kDeviceRetry);
            continue;
        }
        idevice_t device = nullptr;
        if (idevice_new_with_options(&device, nullptr, IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) {
            if (said != "waiting") {
                say("waiting for a device");
                said = "waiting";
            }
            std::this_thread::sleep_for(kDeviceRetry);
            continue;
        }
        const Relayed relayed = relay(device);
        idevice_free(device);
        if (relayed == Relayed::ReaderGone) {
            return 0;
        }
        if (relayed == Relayed::RelayFailed) {
            // Said once per failing spell, and tried again after a pause rather than at once.
            if (said != "failed") {
                say("could not start the syslog relay on the device");
                said = "failed";
            }
            std::this_thread::sleep_for(kDeviceRetry);
        } else {
            said.clear();
        }
    }
}
