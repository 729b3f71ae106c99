// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

/**
 * Batches of entries on their way from a capture's reader thread to the main thread.
 *
 * The reader pushes whole batches and pauses while maxPending entries wait, so a main thread
 * that falls behind slows the tool down (it waits on its pipe) rather than letting the queue
 * grow. One drain task at a time is posted to the main thread; it takes batches in order and
 * says how many entries it handed on.
 */
template <typename Batch, std::size_t maxPending>
struct EntryHandoff
{
    std::mutex mutex;
    std::condition_variable drained;
    std::deque<Batch> batches;
    std::size_t pendingEntries = 0;
    bool drainPosted = false;
    bool stopping = false;
    /** Posts a drain task to the main thread; set once, before the reader starts. */
    std::function<void()> postDrainTask;

    /** Drains are calls of owner's drain on the owner's thread (none once the owner is gone). */
    template <typename Owner>
    void drainWith(Owner* owner, void (Owner::*drain)())
    {
        postDrainTask = [owner = QPointer<Owner>(owner), drain] {
            if (owner) {
                QMetaObject::invokeMethod(owner.data(), drain, Qt::QueuedConnection);
            }
        };
    }

    /** Reader thread: queues a batch of entries; false once stopping (the batch is dropped). */
    bool push(Batch&& batch, std::size_t entries)
    {
        std::unique_lock lock(mutex);
        drained.wait(lock, [this] { return stopping || pendingEntries < maxPending; });
        if (stopping) {
            return false;
        }
        pendingEntries += entries;
        batches.push_back(std::move(batch));
        postDrain();
        return true;
    }

    /** Posts a drain task unless one is on its way. Called with the mutex held. */
    void postDrain()
    {
        if (!drainPosted && postDrainTask) {
            drainPosted = true;
            postDrainTask();
        }
    }

    /** Main thread: the oldest batch; false, and the next push posts a new task, when none waits. */
    bool take(Batch& batch)
    {
        std::lock_guard lock(mutex);
        if (batches.empty()) {
            drainPosted = false;
            return false;
        }
        batch = std::move(batches.front());
        batches.pop_front();
        return true;
    }

    /** Main thread: a taken batch's entries are handed on; a reader that waited for room goes on. */
    void handed(std::size_t entries)
    {
        bool readerWaits = false;
        {
            std::lock_guard lock(mutex);
            readerWaits = pendingEntries >= maxPending;
            pendingEntries -= std::min(pendingEntries, entries);
        }
        if (readerWaits) {
            drained.notify_all();
        }
    }

    /** Drops what waits (when asked to) and lets a waiting reader go; it pushes nothing more once stopping. */
    void stop(bool dropWaiting, bool refuseMore)
    {
        {
            std::lock_guard lock(mutex);
            if (dropWaiting) {
                batches.clear();
                pendingEntries = 0;
            }
            stopping = stopping || refuseMore;
        }
        drained.notify_all();
    }
};
