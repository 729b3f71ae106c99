// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

/**
 * @brief A stand-in for the desktop's notification service, on a connection of its own to
 * the (private) session bus. It keeps what it was asked to show and can send the service's
 * signals.
 */
class FakeNotificationService final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown
    {
        uint id;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationService(const QString& connectionName = QStringLiteral("fake-notification-service"))
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
    }
    ~FakeNotificationService() override
    {
        stop();
        QDBusConnection::disconnectFromBus(m_bus.name());
    }

    bool start()
    {
        return m_bus.isConnected()
            && m_bus.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService("org.freedesktop.Notifications");
    }
    void stop()
    {
        m_bus.unregisterService("org.freedesktop.Notifications");
        m_bus.unregisterObject("/org/freedesktop/Notifications");
    }

    const QList<Shown>& shown() const { return m_shown; }

    void sendActionInvoked(uint id, const QString& key) { sendSignal(m_bus, "ActionInvoked", { id, key }); }
    void sendNotificationClosed(uint id, uint reason) { sendSignal(m_bus, "NotificationClosed", { id, reason }); }

    /** The same signal from a connection that does not own the service's name. */
    static void sendFromImpostor(uint id, const QString& key)
    {
        QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "impostor");
        sendSignal(impostor, "ActionInvoked", { id, key });
        // A round trip to the bus: the signal has been routed before this returns.
        impostor.interface()->isServiceRegistered("org.freedesktop.Notifications");
        impostor.disconnectFromBus("impostor");
    }

public Q_SLOTS:
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
        const QStringList& actions, const QVariantMap& hints, int)
    {
        const uint id = m_nextId++;
        m_shown.append({ id, appName, summary, body, actions, hints });
        Q_EMIT notified(id);
        return id;
    }
    QStringList GetCapabilities() { return { "actions", "body", "sound" }; }
    void CloseNotification(uint id) { sendNotificationClosed(id, 3); }

Q_SIGNALS:
    void notified(uint id);

private:
    static void sendSignal(QDBusConnection& bus, const char* name, const QList<QVariant>& arguments)
    {
        QDBusMessage signal
            = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", name);
        signal.setArguments(arguments);
        bus.send(signal);
    }

    QDBusConnection m_bus;
    QList<Shown> m_shown;
    uint m_nextId = 41;
};
