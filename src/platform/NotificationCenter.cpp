// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NotificationCenter.h"

#include <QCoreApplication>

// Delivers named notifications to handlers, each tied to a context object whose destruction ends
// its registrations. addObserver() files a handler under a name, and post() calls that name's
// handlers directly, in the order they were added, before it returns. The shared center is created
// on first use as a child of the application object, so that object should exist by then.
NotificationCenter* NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter(QCoreApplication::instance());
    return center;
}

void NotificationCenter::addObserver(const QString& name, QObject* context, Handler handler)
{
    if (!context || !handler) {
        return;
    }
    m_observers[name].append({ m_nextId++, context, std::move(handler) });
    // One connection per context is enough, however many names it observes.
    if (!m_watchedContexts.contains(context)) {
        m_watchedContexts.insert(context);
        connect(context, &QObject::destroyed, this, [this, context] {
            // Forgotten here so that a new object at the same address gets a connection of its
            // own.
            m_watchedContexts.remove(context);
            removeObserver(context);
        });
    }
}

void NotificationCenter::removeObserver(QObject* context)
{
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
        // When the context is being destroyed its QPointer is already null, so the null test is
        // what finds its entries.
        it->removeIf([context](const Observer& o) { return o.context.isNull() || o.context == context; });
    }
}

void NotificationCenter::removeObserver(QObject* context, const QString& name)
{
    auto it = m_observers.find(name);
    if (it != m_observers.end()) {
        it->removeIf([context](const Observer& o) { return o.context.isNull() || o.context == context; });
    }
}

void NotificationCenter::post(const QString& name)
{
    // A handler may add or remove observers, or destroy its own context: walk a copy and
    // skip the entries that were removed meanwhile.
    const QList<Observer> observers = m_observers.value(name);
    for (const Observer& observer : observers) {
        // Looked up afresh before each call and matched by id, since a context that was removed
        // and added again has a new entry, which waits for the next post.
        const auto& current = m_observers.value(name);
        const bool stillThere
            = std::any_of(current.begin(), current.end(), [&](const Observer& o) { return o.id == observer.id; });
        if (stillThere && !observer.context.isNull()) {
            observer.handler();
        }
    }
}

int NotificationCenter::observerCount(const QString& name) const
{
    const auto list = m_observers.value(name);
    return static_cast<int>(
        std::count_if(list.begin(), list.end(), [](const Observer& o) { return !o.context.isNull(); }));
}
