// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeNotificationService.h"
#include "platform/UserNotificationCenter.h"
#include "testsupport/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {
// Follows a notification from the UserNotificationCenter over the session bus to a service, and
// the user's answer back to the delegate. deliver sends a fixed notification and returns the id
// the FakeNotificationService gave it; signals sent with that id must then arrive as activations
// in a RecordingDelegate. The fake lives in the test's own process, so its replies need a running
// event loop, which the spies and the QTRY macros provide. The center is shared by all tests, so a
// fallback or delegate that refers to a test's local variables has to be taken out again before
// the test returns.
class RecordingDelegate final : public QObject, public UserNotificationCenterDelegate
{
public:
    void userNotificationCenterDidActivateNotification(
        UserNotificationCenter*, const UserNotification& notification) override
    {
        activations.append(notification);
    }
    QList<UserNotification> activations;
};
} // namespace

class TestUserNotificationCenter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void withoutServiceTheStatusItemShowsIt();
    void notifyCarriesTitleTextActionAndSound();
    void activationsReachTheDelegate_data();
    void activationsReachTheDelegate();
    void foreignAndClosedNotificationsAreIgnored();
    void goneDelegateIsNotCalled();

private:
    // Returns 0 if no delivery is reported within five seconds. The fake counts its ids up from
    // 41, so 0 cannot be mistaken for one of them.
    uint deliver(FakeNotificationService& service, bool actionButton = true)
    {
        UserNotification notification;
        notification.title = "Demo 1.2 (34)";
        notification.informativeText = "com.example.demo";
        notification.playsDefaultSound = true;
        notification.hasActionButton = actionButton;
        notification.actionButtonTitle = "上传";
        // Set up before the delivery, so that the signal cannot be missed.
        QSignalSpy delivered(
            UserNotificationCenter::defaultUserNotificationCenter(), &UserNotificationCenter::notificationDelivered);
        UserNotificationCenter::defaultUserNotificationCenter()->deliverNotification(notification);
        if (!delivered.wait(5000)) {
            return 0;
        }
        Q_UNUSED(service);
        return delivered.first().first().toUInt();
    }
};

void TestUserNotificationCenter::withoutServiceTheStatusItemShowsIt()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    // The fallback is used only while nobody owns the name; a real service on this bus would take
    // the notification and the test would prove nothing.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(UserNotificationCenter::kService));
    UserNotificationCenter* center = UserNotificationCenter::defaultUserNotificationCenter();
    QStringList shown;
    center->setFallback([&](const QString& title, const QString& text) { shown << title + "|" + text; });

    UserNotification notification;
    notification.title = "Demo 1.0 (1)";
    notification.informativeText = "com.example.demo";
    notification.hasActionButton = true;
    notification.actionButtonTitle = "Upload";
    // Swallows one such message, and the test fails if it does not come.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^No notification service on the session bus"));
    center->deliverNotification(notification);
    // The fallback may run only after deliverNotification has returned, hence the retry.
    QTRY_COMPARE(shown.size(), 1);
    // Said once in the log, however often it happens.
    center->deliverNotification(notification);
    QTRY_COMPARE(shown.size(), 2);
    QCOMPARE(shown.first(), QString("Demo 1.0 (1)|com.example.demo"));
    // What went to the fallback has no id and is not remembered. The exact 0 also relies on this
    // test running before those that deliver.
    QCOMPARE(center->deliveredCount(), 0);
    // The callback holds a reference to the local list, which ends with this function.
    center->setFallback({});
}

void TestUserNotificationCenter::notifyCarriesTitleTextActionAndSound()
{
    FakeNotificationService service;
    QVERIFY(service.start());
    const uint id = deliver(service);
    // The fake's first id, so the center passes on the service's number and does not make up its
    // own.
    QCOMPARE(id, 41u);
    QCOMPARE(service.shown().size(), 1);
    // Refers into the fake's list, which the next delivery may move; the last check therefore asks
    // for the list again.
    const FakeNotificationService::Shown& shown = service.shown().first();
    QCOMPARE(shown.summary, QString("Demo 1.2 (34)"));
    QCOMPARE(shown.body, QString("com.example.demo"));
    // Keys and labels alternate: "default" with an empty label stands for a click on the body,
    // "upload" carries the button's title.
    QCOMPARE(shown.actions, QStringList({ "default", "", "upload", "上传" }));
    // The type matters as well as the value, because the notification service expects this hint as
    // a D-Bus byte.
    QCOMPARE(shown.hints.value("urgency").metaType().id(), int(QMetaType::UChar));
    QCOMPARE(shown.hints.value("sound-name").toString(), QString("message-new-instant"));

    // Without a button only the body can be clicked.
    deliver(service, false);
    QCOMPARE(service.shown().last().actions, QStringList({ "default", "" }));
}

void TestUserNotificationCenter::activationsReachTheDelegate_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("type");
    QTest::newRow("action button") << "upload" << int(UserNotification::ActionButtonClicked);
    QTest::newRow("body") << "default" << int(UserNotification::ContentsClicked);
    // A key the center does not know still reaches the delegate, with None as its type, and is not
    // dropped.
    QTest::newRow("unknown action") << "other" << int(UserNotification::None);
}

void TestUserNotificationCenter::activationsReachTheDelegate()
{
    QFETCH(QString, key);
    QFETCH(int, type);
    FakeNotificationService service;
    QVERIFY(service.start());
    RecordingDelegate delegate;
    UserNotificationCenter::defaultUserNotificationCenter()->setDelegate(&delegate);
    const uint id = deliver(service);
    QVERIFY(id != 0);

    service.sendActionInvoked(id, key);
    QTRY_COMPARE(delegate.activations.size(), 1);
    QCOMPARE(int(delegate.activations.first().activationType), type);
    // The signal carries just an id and a key, so the title shows that the center looked up the
    // notification it had kept.
    QCOMPARE(delegate.activations.first().title, QString("Demo 1.2 (34)"));
    UserNotificationCenter::defaultUserNotificationCenter()->setDelegate(nullptr);
}

void TestUserNotificationCenter::foreignAndClosedNotificationsAreIgnored()
{
    FakeNotificationService service;
    QVERIFY(service.start());
    RecordingDelegate delegate;
    UserNotificationCenter* center = UserNotificationCenter::defaultUserNotificationCenter();
    center->setDelegate(&delegate);
    const uint id = deliver(service);
    QVERIFY(id != 0);

    // Someone else's notification, and our id from a sender that is not the service.
    service.sendActionInvoked(id + 100, "upload");
    FakeNotificationService::sendFromImpostor(id, "upload");
    // A closed notification is forgotten.
    const int before = center->deliveredCount();
    service.sendNotificationClosed(id, 2);
    QTRY_COMPARE(center->deliveredCount(), before - 1);
    service.sendActionInvoked(id, "upload");
    // The service's signals arrive in order: a later one that counts proves the earlier were dropped.
    const uint second = deliver(service);
    service.sendActionInvoked(second, "upload");
    // Exactly one: had the foreign, the impostor's or the closed notification counted, its entry
    // would be in the list ahead of this one.
    QTRY_COMPARE(delegate.activations.size(), 1);
    center->setDelegate(nullptr);
}

void TestUserNotificationCenter::goneDelegateIsNotCalled()
{
    FakeNotificationService service;
    QVERIFY(service.start());
    UserNotificationCenter* center = UserNotificationCenter::defaultUserNotificationCenter();
    auto delegate = std::make_unique<RecordingDelegate>();
    center->setDelegate(delegate.get());
    const uint id = deliver(service);
    // The center is not told. It has to notice by itself that the delegate is gone, or the signal
    // below would call a destroyed object.
    delegate.reset();
    QVERIFY(center->delegate() == nullptr);
    service.sendActionInvoked(id, "upload");
    // Followed by a notification of its own, so that the signal has surely been handled.
    QVERIFY(deliver(service) != 0);
}

ZEPH_TEST_CORE_MAIN(TestUserNotificationCenter)
#include "tst_usernotificationcenter.moc"
