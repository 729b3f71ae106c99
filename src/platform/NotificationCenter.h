// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>

/** @brief Process-wide broadcast notifications without payload, posted and observed on the main thread. */
class NotificationCenter final : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    static NotificationCenter* defaultCenter();

    /** Calls @p handler for every post of @p name until @p context is destroyed or removed. */
    void addObserver(const QString& name, QObject* context, Handler handler);
    void removeObserver(QObject* context);
    void removeObserver(QObject* context, const QString& name);
    void post(const QString& name);

    int observerCount(const QString& name) const;

private:
    struct Observer
    {
        quint64 id;
        QPointer<QObject> context;
        Handler handler;
    };
    using QObject::QObject;

    QHash<QString, QList<Observer>> m_observers;
    QSet<QObject*> m_watchedContexts;
    quint64 m_nextId = 1;
};
