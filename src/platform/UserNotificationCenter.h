// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

/** @brief One user notification: what it shows and, once acted on, how it was activated. */
struct UserNotification
{
    /** How the user acted on a delivered notification. */
    enum ActivationType {
        None = 0,
        ContentsClicked = 1,
        ActionButtonClicked = 2,
    };

    QString title;
    QString informativeText;
    /** The platform's default sound is asked for when set (the only sound there is). */
    bool playsDefaultSound = false;
    bool hasActionButton = false;
    QString actionButtonTitle;

    ActivationType activationType = None;
};

class UserNotificationCenter;

/** @brief Told when the user acts on a delivered notification. */
class UserNotificationCenterDelegate
{
public:
    virtual ~UserNotificationCenterDelegate() = default;
    virtual void userNotificationCenterDidActivateNotification(
        UserNotificationCenter* center, const UserNotification& notification)
        = 0;
};

/**
 * @brief The user notification centre: the desktop's notification service
 * (org.freedesktop.Notifications on the session bus) with an action button.
 *
 * The action button is the action "upload"; a click on the notification's body is the
 * action "default". Only activations of notifications this centre delivered, signalled by
 * the service's current owner, reach the delegate.
 *
 * Without a notification service (no session bus, or nobody owns the name) a notification
 * is handed to the fallback, the status item's message, which has no button; the first
 * time this happens it is said in the log.
 */
class UserNotificationCenter final : public QObject
{
    Q_OBJECT
public:
    static constexpr auto kService = "org.freedesktop.Notifications";
    static constexpr auto kPath = "/org/freedesktop/Notifications";
    static constexpr auto kInterface = "org.freedesktop.Notifications";
    static constexpr auto kActionButtonKey = "upload";
    static constexpr auto kContentsKey = "default";

    using Fallback = std::function<void(const QString& title, const QString& text)>;

    static UserNotificationCenter* defaultUserNotificationCenter();

    /** The delegate is not owned; it must outlive its use or be reset (QObject delegates are tracked). */
    void setDelegate(UserNotificationCenterDelegate* delegate);
    UserNotificationCenterDelegate* delegate() const;

    void setFallback(Fallback fallback) { m_fallback = std::move(fallback); }

    /** Shows @p notification at once; returns immediately (the service is called asynchronously). */
    void deliverNotification(const UserNotification& notification);

    /** Notifications shown by the service and not yet closed or acted on. */
    int deliveredCount() const { return int(m_delivered.size()); }

Q_SIGNALS:
    /** The service accepted a notification (its id), or the fallback showed it (id 0). */
    void notificationDelivered(uint id);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    explicit UserNotificationCenter(QObject* parent);
    void useFallback(const UserNotification& notification, const QString& reason);
    bool ensureConnected();

    UserNotificationCenterDelegate* m_delegate = nullptr;
    QPointer<QObject> m_delegateObject; ///< set when the delegate is a QObject, to notice its end
    bool m_delegateIsObject = false;
    Fallback m_fallback;
    QHash<uint, UserNotification> m_delivered;
    bool m_connected = false;
    bool m_reportedFallback = false;
};
