// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

/**
 * @brief Whether a package file is still the one that was uploaded: same size, same SHA-256.
 * Display-free; the hash of a large package is read on a worker thread.
 */
class PackageCheck final
{
public:
    enum State {
        Unchanged,
        Missing, ///< no readable file at the path
        Changed, ///< another size or other bytes
    };

    /** Reads the file to its end; call it off the window's thread for large files. */
    static State check(const QString& path, qint64 size, const QByteArray& sha256Hex);

    /** Runs check() on a worker thread and calls @p done on @p context's thread, unless @p context is gone. */
    static void start(const QString& path, qint64 size, const QByteArray& sha256Hex, QObject* context,
        const std::function<void(State)>& done);
};
