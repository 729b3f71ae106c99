// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport/PrivateKeyring.h"

#include "BuildInfo.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {
const QString kSecretService = QStringLiteral("org.freedesktop.secrets");
// The daemon gets these bytes on stdin at start and unlock() sends them again, so both must use
// this one constant.
const QByteArray kPassword = "zeph-test-keyring";
constexpr int kStartMs = 15000;

/** Neither the bus nor the daemon outlives a test that crashed. */
void endWithParent()
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
}
} // namespace

using namespace ZephTest;

// QTemporaryDir replaces the X's with random characters. The folder is the first member, so it is
// destroyed last, after both process objects.
PrivateKeyring::PrivateKeyring()
    : m_dir(QDir::tempPath() + QStringLiteral("/zeph-keyring-XXXXXX"))
{
}

PrivateKeyring::~PrivateKeyring()
{
    // A stopped process does not act on SIGTERM until it is continued. Without this, a test that
    // ends while paused would sit out the five seconds in stopDaemon() and then need SIGKILL.
    resume();
    // The daemon goes before the bus, because stopDaemon() asks the bus whether the service name
    // is gone.
    stopDaemon();
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }
    // Three cases: an earlier address is put back; with none before, the one set by start() is
    // removed; if start() failed before it read an address, the variable was not touched and stays
    // as it is.
    if (m_hadAddress) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress.toUtf8());
    } else if (!m_address.isEmpty()) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

bool PrivateKeyring::start(QString* error)
{
    // Keeps the reason for error() as well as handing it to the caller, who may pass no pointer.
    const auto fail = [&](const QString& why) {
        m_error = why;
        if (error) {
            *error = why;
        }
        return false;
    };
    if (!m_dir.isValid()) {
        return fail(QStringLiteral("no temporary folder"));
    }
    m_bus.setProgram(QStringLiteral("dbus-daemon"));
    // With --nofork the bus stays the direct child that m_bus can stop; the 1 is the file
    // descriptor, stdout, on which it prints its address.
    m_bus.setArguments({ QStringLiteral("--config-file=" ZEPH_SOURCE_DIR "/scripts/session-bus.conf"),
        QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    // Keeps warnings out of the address line, and leaves stderr to be quoted when no address
    // comes.
    m_bus.setProcessChannelMode(QProcess::SeparateChannels);
    // The modifier runs in the child between fork and exec, so the death signal is set for the
    // child and not for the test.
    m_bus.setChildProcessModifier(endWithParent);
    m_bus.start();
    if (!m_bus.waitForStarted(kStartMs)) {
        return fail(QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString());
    }
    QDeadlineTimer deadline(kStartMs);
    // Output may arrive in pieces, so this waits for a whole line. All rounds share one deadline:
    // if the first takes 4000 ms, the next may wait 11000 at most. The loop also ends when the bus
    // exits early.
    while (!m_bus.canReadLine() && !deadline.hasExpired() && m_bus.state() == QProcess::Running) {
        m_bus.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    if (m_address.isEmpty()) {
        return fail(
            QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(m_bus.readAllStandardError()));
    }
    // Must be read before the variable is overwritten below, since the destructor restores from
    // these two.
    m_hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    m_previousAddress = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    // The first use of sessionBus() in a process opens the connection, and later calls get the
    // same one. The address therefore has to be in the environment before this line.
    if (!QDBusConnection::sessionBus().isConnected()) {
        return fail(QStringLiteral("this process is on another session bus already"));
    }
    return startDaemon(error);
}

// Used by start() and again after stopDaemon(). Existing folders are left alone by mkpath, so a
// second start finds the keyring file of the first. It needs m_address, hence a bus that is
// already running.
bool PrivateKeyring::startDaemon(QString* error)
{
    const QDir dir(m_dir.path());
    dir.mkpath(QStringLiteral("home/.local/share"));
    dir.mkpath(QStringLiteral("run"));
    // A runtime folder is expected to be open to its owner only.
    QFile::setPermissions(
        dir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    // HOME and the data folder both lead into the temporary folder, so the keyring of the user who
    // runs the tests is neither read nor changed.
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home/.local/share")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    // Leaves the daemon no X display to open a password prompt on.
    environment.remove(QStringLiteral("DISPLAY"));
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProgram(QStringLiteral("gnome-keyring-daemon"));
    // In the foreground, so that this object holds it; the password unlocks (or creates) the login keyring.
    m_daemon.setArguments(
        { QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets") });
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.setChildProcessModifier(endWithParent);
    m_daemon.start();
    if (!m_daemon.waitForStarted(kStartMs)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start: ") + m_daemon.errorString();
    } else {
        m_daemon.write(kPassword);
        // The password has no line end; closing stdin is what tells the daemon that it is
        // complete. QProcess closes the channel only after the pending bytes are written.
        m_daemon.closeWriteChannel();
        // A started process is not yet a usable service: calls could come too early until the name
        // is on the bus.
        if (!waitForService(true, kStartMs)) {
            m_error = QStringLiteral("gnome-keyring-daemon did not take the Secret Service name");
        } else {
            return true;
        }
    }
    if (error) {
        *error = m_error;
    }
    return false;
}

void PrivateKeyring::stopDaemon()
{
    // Makes a second call harmless, such as the destructor's after a test stopped the daemon
    // itself.
    if (m_daemon.state() == QProcess::NotRunning) {
        return;
    }
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    // Waits until the name is gone, so that a startDaemon() right after this does not take the old
    // registration for the new daemon's.
    waitForService(false, 5000);
}

// Waits until the Secret Service name is on the bus (present) or off it. The watcher and spy exist
// before the first query, so a change just after that query is still reported. The wait runs an
// event loop, which delivers the bus signals, and a last query settles the result if no signal
// came in time.
bool PrivateKeyring::waitForService(bool present, int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusServiceWatcher watcher(kSecretService, bus,
        present ? QDBusServiceWatcher::WatchForRegistration : QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy spy(
        &watcher, present ? &QDBusServiceWatcher::serviceRegistered : &QDBusServiceWatcher::serviceUnregistered);
    if (bus.interface()->isServiceRegistered(kSecretService).value() == present) {
        return true;
    }
    return spy.wait(timeoutMs) || bus.interface()->isServiceRegistered(kSecretService).value() == present;
}

bool PrivateKeyring::lock()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    // Lock takes an array of object paths. Qt D-Bus knows this list type already, unlike
    // WireSecret, which has to be registered.
    call << QVariant::fromValue(
        QList<QDBusObjectPath> { QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login")) });
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kStartMs);
    // A call that times out also comes back as an error message, so with the daemon paused this
    // returns false after kStartMs.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_error = reply.errorMessage();
        return false;
    }
    return true;
}

namespace {
/** A secret as the Secret Service carries it: (session, parameters, value, content type). */
struct WireSecret
{
    // The path that OpenSession returned; it tells the daemon how the value is encoded.
    QDBusObjectPath session;
    // Empty for a plain session, which has no cipher parameters.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The order of the fields is the wire format: object path, two byte arrays, string. It must match
// the reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const WireSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// Only sending is needed here, but qDBusRegisterMetaType requires both operators.
const QDBusArgument& operator>>(const QDBusArgument& argument, WireSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}
} // namespace
// Has to stand at global scope, which is why the unnamed namespace is closed before it.
Q_DECLARE_METATYPE(WireSecret)

bool PrivateKeyring::unlock()
{
    // Without the registration Qt could not marshal the secret in the second call. Repeating it is
    // harmless.
    qDBusRegisterMetaType<WireSecret>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // gnome-keyring's own interface for what its PAM module does at sign-in; the secret goes
    // over a plain session of this connection.
    QDBusMessage open = QDBusMessage::createMethodCall(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
    // The inner QDBusVariant makes the argument travel as a D-Bus variant; a bare QString would be
    // sent as a string and not fit the method's signature.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open, QDBus::Block, kStartMs);
    // OpenSession returns two values, the algorithm's output and the session path; the count is
    // checked before at(1) is read.
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) {
        m_error = opened.errorMessage();
        return false;
    }
    const auto session = opened.arguments().at(1).value<QDBusObjectPath>();
    QDBusMessage unlock = QDBusMessage::createMethodCall(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login")))
           << QVariant::fromValue(WireSecret { session, {}, kPassword, QStringLiteral("text/plain") });
    const QDBusMessage reply = bus.call(unlock, QDBus::Block, kStartMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_error = reply.errorMessage();
        return false;
    }
    return true;
}

void PrivateKeyring::pause()
{
    // Without a running process processId() is 0, and kill(0) would stop the test's own process
    // group. A paused daemon keeps its bus name, so callers wait for a reply rather than fail at
    // once.
    if (m_daemon.state() == QProcess::Running) {
        ::kill(static_cast<pid_t>(m_daemon.processId()), SIGSTOP);
    }
}

void PrivateKeyring::resume()
{
    // SIGCONT does nothing to a process that is not stopped, so this may be called without a
    // pause() before it.
    if (m_daemon.state() == QProcess::Running) {
        ::kill(static_cast<pid_t>(m_daemon.processId()), SIGCONT);
    }
}

// Reads through a separate program, so the result shows what the daemon really holds and not what
// this process may have cached.
QByteArray PrivateKeyring::lookup(const QString& service, const QString& key) const
{
    // QtKeychain's Secret Service schema names the service "server" and the key "user".
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), key });
    // A tool that cannot be started, runs too long, crashes or finds nothing all give the same
    // null result. Only the one still running has to be killed.
    if (!tool.waitForFinished(kStartMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished();
        }
        return {};
    }
    return tool.readAllStandardOutput();
}
