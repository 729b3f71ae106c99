// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Keyring.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#endif

// Debug lines only when asked for (QT_LOGGING_RULES): the command line stays as quiet as without a keyring.
Q_LOGGING_CATEGORY(lcKeyring, "zeph.keyring", QtInfoMsg)

namespace {
// Count of writes and removals started but not yet answered. run() raises it before the job starts
// and its finished handler lowers it; reads are left out, so waitForChanges() does not wait for
// them. It is a plain int with no lock, so everything that touches it must stay on one thread.
int& changesUnderWay()
{
    static int count = 0;
    return count;
}

// The loop waitForChanges() is running in, null otherwise. It lives on that function's stack, so
// this only points at it and never owns it.
QPointer<QEventLoop>& waitingLoop()
{
    static QPointer<QEventLoop> loop;
    return loop;
}

/** True when a Secret Service runs on the session bus or can be started by it. */
bool secretServiceReachable()
{
#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
    const QString name = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    // A service that is not running but that the bus can start also counts as reachable, hence the
    // second question below.
    if (bus.interface()->isServiceRegistered(name)) {
        return true;
    }
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
#else
    return true;
#endif
}

Keyring::Status statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Keyring::Status::Ok;
    case QKeychain::EntryNotFound:
        return Keyring::Status::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Keyring::Status::Refused;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Keyring::Status::Unavailable;
    // These errors do not say whether a keyring exists, so they leave the switch and the
    // reachability check picks between Failed and Unavailable.
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    // The Secret Service backend reports a missing service as an error like any other.
    return secretServiceReachable() ? Keyring::Status::Failed : Keyring::Status::Unavailable;
}

// Takes over the job, which deletes itself once finished, so callers must not keep the pointer.
// With a null context the completion always runs; with a context that has been destroyed meanwhile
// it is skipped.
void run(QKeychain::Job* job, bool change, QObject* context, Keyring::Completion completion)
{
    // Never the plain-text store QtKeychain can fall back to: a refusal is reported instead.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    if (change) {
        ++changesUnderWay();
    }
    const QPointer<QObject> guard(context);
    // A null guard alone could mean either that no context was given or that it has died; this
    // flag keeps the two apart.
    const bool hasContext = context != nullptr;
    // The job itself is the receiver, not the context: the handler must still lower the count
    // after the context has gone, or a wait would last until its timeout.
    QObject::connect(job, &QKeychain::Job::finished, job,
        [change, guard, hasContext, completion = std::move(completion)](QKeychain::Job* finished) {
            Keyring::Result result;
            result.status = statusOf(finished->error());
            if (result.status != Keyring::Status::Ok) {
                result.message = finished->errorString();
                qCDebug(lcKeyring) << "keyring:" << finished->key() << "not done:" << result.message;
            } else if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) {
                result.secret = read->textData();
            }
            // Lowered before the completion, which may start another change. With one write
            // pending the count goes 1 to 0, the completion's new write makes it 1 again, and the
            // check below keeps the loop waiting.
            if (change) {
                --changesUnderWay();
            }
            if ((!hasContext || guard) && completion) {
                completion(result);
            }
            if (changesUnderWay() == 0 && waitingLoop()) {
                waitingLoop()->quit();
            }
        });
    job->start();
}
} // namespace

void Keyring::read(const QString& service, const QString& key, QObject* context, Completion completion)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    run(job, false, context, std::move(completion));
}

void Keyring::write(
    const QString& service, const QString& key, const QString& secret, QObject* context, Completion completion)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setTextData(secret);
    run(job, true, context, std::move(completion));
}

void Keyring::remove(const QString& service, const QString& key, QObject* context, Completion completion)
{
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    // The wrapper is never empty, so run() always calls it and the caller's own completion has to
    // be tested here.
    run(job, true, context, [completion = std::move(completion)](const Result& result) {
        if (!completion) {
            return;
        }
        Result removed = result;
        if (removed.status == Status::NotFound) {
            removed.status = Status::Ok;
            removed.message.clear();
        }
        completion(removed);
    });
}

int Keyring::pendingChanges()
{
    return changesUnderWay();
}

bool Keyring::waitForChanges(int timeoutMs)
{
    // With nothing pending no finished handler would end the loop, and it would run for the whole
    // timeout.
    if (changesUnderWay() == 0) {
        return true;
    }
    QEventLoop loop;
    waitingLoop() = &loop;
    // The loop is the timer's context, so a timeout still outstanding when the loop is destroyed
    // does nothing.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    waitingLoop() = nullptr;
    // The loop ends by answer or by timeout, so the count decides: two changes pending and one
    // answered in time leaves 1, and the result is false.
    return changesUnderWay() == 0;
}
