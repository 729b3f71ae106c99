// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UserNotificationCenter.h"

#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QUrl>

// Sends notifications to the desktop service over D-Bus and passes the user's clicks on to a
// delegate. A delivery first makes sure the bus is there and its signals are connected, then calls
// the service without waiting. The id in the reply becomes the key in m_delivered, by which later
// action and close signals are matched to their notification. A missing bus or an error reply
// leads to the fallback instead.
Q_LOGGING_CATEGORY(lcUserNotification, "zeph.notification")

UserNotificationCenter::UserNotificationCenter(QObject* parent)
    : QObject(parent)
{
}

UserNotificationCenter* UserNotificationCenter::defaultUserNotificationCenter()
{
    // Made on the first call and owned by the application object, so that object has to exist
    // before anyone asks for the centre.
    static UserNotificationCenter* center = new UserNotificationCenter(QCoreApplication::instance());
    return center;
}

void UserNotificationCenter::setDelegate(UserNotificationCenterDelegate* delegate)
{
    m_delegate = delegate;
    // The delegate interface is not a QObject, so the cast finds out whether this one is. The flag
    // keeps the answer, because the QPointer is null both for a plain delegate and for a QObject
    // that has since been destroyed.
    m_delegateObject = dynamic_cast<QObject*>(delegate);
    m_delegateIsObject = m_delegateObject != nullptr;
}

UserNotificationCenterDelegate* UserNotificationCenter::delegate() const
{
    // A QObject delegate that has gone is no delegate any more.
    if (m_delegateIsObject && !m_delegateObject) {
        return nullptr;
    }
    return m_delegate;
}

bool UserNotificationCenter::ensureConnected()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    // Connected once only: a second connection to the same signal would run the slot twice for
    // each click.
    if (!m_connected) {
        // Giving the service name makes Qt deliver only signals sent by the name's current owner.
        // QDBusConnection::connect has no member-pointer form: it matches slots by their signature.
        bus.connect(
            kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
            SLOT(notificationClosed(uint, uint)));
        m_connected = true;
    }
    return true;
}

void UserNotificationCenter::deliverNotification(const UserNotification& notification)
{
    if (!ensureConnected()) {
        useFallback(notification, QStringLiteral("no session bus"));
        return;
    }

    // The list alternates key and label, so each action takes two entries: with a button it reads
    // "default", "", "upload", title.
    QStringList actions { QString::fromLatin1(kContentsKey), QString() };
    if (notification.hasActionButton) {
        actions << QString::fromLatin1(kActionButtonKey) << notification.actionButtonTitle;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zeph-uploader"));
    if (notification.playsDefaultSound) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    }
    const QString icon = Resources::imagePath(QStringLiteral("AppIcon"));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The order and the exact D-Bus types are the Notify signature, hence the casts. The 0 asks
    // for a new notification rather than replacing one, and -1 leaves the display time to the
    // service.
    call << QCoreApplication::applicationName() << uint(0)
         << (icon.isEmpty() ? QString() : QUrl::fromLocalFile(icon).toString()) << notification.title
         << notification.informativeText << actions << hints << int(-1);

    // Asynchronous: the service may be slow, and the main thread must not wait for it.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // The notification is captured by value, since the caller's object may be gone when the reply
    // comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, notification] {
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            useFallback(notification, reply.error().name() + QStringLiteral(": ") + reply.error().message());
            return;
        }
        const uint id = reply.value();
        // Stored before the signal goes out, so a receiver that reads deliveredCount() already
        // finds this one counted.
        m_delivered.insert(id, notification);
        Q_EMIT notificationDelivered(id);
    });
}

void UserNotificationCenter::useFallback(const UserNotification& notification, const QString& reason)
{
    if (!m_reportedFallback) {
        m_reportedFallback = true;
        qCInfo(lcUserNotification).noquote() << "No notification service on the session bus (" + reason
                + "); notifications are shown by the status item, without their button";
    }
    if (m_fallback) {
        m_fallback(notification.title, notification.informativeText);
    }
    Q_EMIT notificationDelivered(0);
}

void UserNotificationCenter::actionInvoked(uint id, const QString& actionKey)
{
    const auto it = m_delivered.constFind(id);
    if (it == m_delivered.constEnd()) {
        return; // another program's notification
    }
    // A copy, so that the activation type is set for the delegate while the stored notification
    // stays as delivered.
    UserNotification activated = *it;
    if (actionKey == QLatin1String(kActionButtonKey)) {
        activated.activationType = UserNotification::ActionButtonClicked;
    } else if (actionKey == QLatin1String(kContentsKey)) {
        activated.activationType = UserNotification::ContentsClicked;
    } else {
        activated.activationType = UserNotification::None;
    }
    if (UserNotificationCenterDelegate* target = delegate()) {
        target->userNotificationCenterDidActivateNotification(this, activated);
    }
}

void UserNotificationCenter::notificationClosed(uint id, uint)
{
    // An id that is not in the table, such as another program's, is simply ignored.
    m_delivered.remove(id);
}
