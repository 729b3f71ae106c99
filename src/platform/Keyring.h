// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <functional>

/**
 * @brief Secrets in the system's keyring (the Secret Service on Linux, the Keychain on macOS,
 * the Credential Store on Windows) through QtKeychain.
 *
 * Every operation is asynchronous: it returns at once and its completion runs later on the
 * calling thread, so a keyring that asks for its password never blocks the window. The
 * operations run one after the other in the order they were started, so a removal started
 * after a write removes what the write stored. Nothing is ever written anywhere else: there
 * is no plain-text fallback.
 */
class Keyring final
{
public:
    enum class Status {
        Ok,
        NotFound, ///< the keyring answered: nothing stored under the key
        Refused, ///< the keyring is there but locked, or said no
        Unavailable, ///< no keyring can be reached (no Secret Service on the session bus)
        Failed, ///< anything else the keyring reported
    };

    struct Result
    {
        Status status = Status::Failed;
        QString secret; ///< what a read found
        QString message; ///< the keyring's own words when it failed
    };

    using Completion = std::function<void(const Result&)>;

    static void read(const QString& service, const QString& key, QObject* context, Completion completion);
    static void write(
        const QString& service, const QString& key, const QString& secret, QObject* context, Completion completion);
    /** Removes the entry; an entry that is not there counts as removed. */
    static void remove(const QString& service, const QString& key, QObject* context, Completion completion);

    /** Writes and removals started and not answered yet. */
    static int pendingChanges();
    /**
     * Runs the event loop until every write and removal has been answered or @p timeoutMs
     * have passed (the command line before it ends); false when some are still unanswered.
     */
    static bool waitForChanges(int timeoutMs);
};
