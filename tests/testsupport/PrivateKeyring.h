// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ZephTest {

/**
 * @brief A real Secret Service for one test: gnome-keyring-daemon on a D-Bus session bus of
 * the test's own, with a login keyring of its own, unlocked with a password from stdin.
 *
 * start() starts the bus and points DBUS_SESSION_BUS_ADDRESS at it (call it before anything
 * of the process uses D-Bus: Qt and GLib keep the first session bus they connect to), then
 * the daemon with a fresh home. The programs the test starts inherit the bus. Without
 * start() the process stays on the bus it had, where no keyring runs.
 */
class PrivateKeyring final
{
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    /** Starts the bus and the keyring; false with the reason in @p error otherwise. */
    bool start(QString* error = nullptr);
    /** Stops the keyring daemon only: the bus stays, with no Secret Service on it. */
    void stopDaemon();
    /** Starts the daemon again on the same keyring file, unlocked as at start. */
    bool startDaemon(QString* error = nullptr);
    /** Locks the login collection, as a desktop does after a while; no prompter runs here to unlock it. */
    bool lock();
    /** Unlocks it again with the keyring's password, as the desktop's sign-in does. */
    bool unlock();
    /** Stops (SIGSTOP) or resumes (SIGCONT) the daemon: a keyring that does not answer. */
    void pause();
    void resume();

    /** The secret stored for @p service and @p key, read by secret-tool; null when there is none. */
    QByteArray lookup(const QString& service, const QString& key) const;
    QString busAddress() const { return m_address; }
    /** The session bus the process had before start(), where no keyring runs; empty when it had none. */
    QString outerBusAddress() const { return m_previousAddress; }
    QString error() const { return m_error; }

private:
    bool waitForService(bool present, int timeoutMs);

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_daemon;
    QString m_address;
    QString m_previousAddress;
    bool m_hadAddress = false;
    QString m_error;
};

} // namespace ZephTest
