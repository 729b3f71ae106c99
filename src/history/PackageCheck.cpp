// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/PackageCheck.h"

#include "formats/Sha256.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

// Compares a file with a recorded size and SHA-256, cheapest test first: existence, then size,
// then the hash, read in blocks of 1 MiB. start() does this on a worker thread and queues the
// answer to the application object, so done runs on that object's thread.
PackageCheck::State PackageCheck::check(const QString& path, qint64 size, const QByteArray& sha256Hex)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        return Missing;
    }
    if (info.size() != size) {
        return Changed; // no need to read it
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Missing;
    }
    Sha256 hash;
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(block.data(), block.size())) > 0) {
        hash.add(block.constData(), static_cast<std::size_t>(read));
    }
    // read() gives 0 at the end and -1 on an error, so a file that fails halfway counts as
    // Missing, not Changed.
    if (read < 0) {
        return Missing;
    }
    return hash.result().toHex() == sha256Hex.toLower() ? Unchanged : Changed;
}

void PackageCheck::start(const QString& path, qint64 size, const QByteArray& sha256Hex, QObject* context,
    const std::function<void(State)>& done)
{
    QPointer<QObject> guard(context);
    QThread* thread = QThread::create([=] {
        const State state = check(path, size, sha256Hex);
        // The application object outlives the check; the context may not.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, state] {
                if (guard) {
                    done(state);
                }
            },
            Qt::QueuedConnection);
    });
    // The thread has no parent; it deletes itself after finishing.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}
