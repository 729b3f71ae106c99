// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaObject>
#include <QThread>

/** A capture's reader on a thread of its own, named as the reader is in a debugger. */
inline QThread* startReaderThread(QObject* reader, const QString& name)
{
    auto* thread = new QThread;
    thread->setObjectName(name);
    reader->moveToThread(thread);
    thread->start();
    return thread;
}

/** Deletes the reader on its own thread (its process and pipe go with it), then ends the thread. */
inline void endReaderThread(QThread* thread, QObject* reader)
{
    QMetaObject::invokeMethod(
        reader, [reader] { delete reader; }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete thread;
}
