// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/PendingUploads.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {
// Keeps upload records as single binary files in a folder named after the history file. keep()
// serializes a record into a new file, records() returns those that can be read back, in name
// order, and drop() removes a file by the path that records() gave. serialized() and
// deserialized() must go through the same fields in the same order and widths, because the stream
// carries no field names.
constexpr quint32 kMagic = 0x5a504852; // "ZPHR"
// Raise this when the fields or their order change: deserialized() refuses any other version, and
// records() then skips the file.
constexpr quint32 kVersion = 1;
constexpr qint64 kMaxRecordBytes = qint64 { 1 } << 20;
constexpr auto kSuffix = ".record";

QByteArray serialized(const UploadRecord& r)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinned on both sides, so that the encoding of strings and byte arrays does not follow the Qt
    // version in use.
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << kVersion << r.account << r.uploadedAt.toMSecsSinceEpoch() << r.appName << r.identifier << r.version
        << r.build << r.platform << r.icon << r.filePath << r.fileName << r.fileSize << r.sha256 << r.pageUrl
        << r.shortLink << qint32(r.installType) << r.description << r.durationMs << qint32(r.retries)
        << qint32(r.outcome) << r.message;
    return bytes;
}

bool deserialized(const QByteArray& bytes, UploadRecord& r)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint32 version = 0;
    qint64 uploadedAt = 0;
    qint32 installType = 0;
    qint32 retries = 0;
    qint32 outcome = 0;
    in >> magic >> version;
    if (magic != kMagic || version != kVersion) {
        return false;
    }
    in >> r.account >> uploadedAt >> r.appName >> r.identifier >> r.version >> r.build >> r.platform >> r.icon
        >> r.filePath >> r.fileName >> r.fileSize >> r.sha256 >> r.pageUrl >> r.shortLink >> installType
        >> r.description >> r.durationMs >> retries >> outcome >> r.message;
    // Checked before the cast to Outcome below; a new outcome outside Published to MayBePublished
    // would be refused until this range is widened.
    if (in.status() != QDataStream::Ok || outcome < UploadRecord::Published || outcome > UploadRecord::MayBePublished) {
        return false;
    }
    r.uploadedAt = QDateTime::fromMSecsSinceEpoch(uploadedAt, Qt::UTC);
    r.installType = installType;
    r.retries = retries;
    r.outcome = UploadRecord::Outcome(outcome);
    return true;
}
} // namespace

PendingUploads::PendingUploads(const QString& historyPath)
{
    const QFileInfo history(historyPath);
    // Only the last suffix is cut: "history.v2.sqlite" gives "history.v2.pending".
    m_folder = history.absolutePath() + QLatin1Char('/') + history.completeBaseName() + QStringLiteral(".pending");
}

bool PendingUploads::keep(const UploadRecord& record)
{
    if (!QFileInfo(m_folder).isDir() && !QDir().mkpath(m_folder)) {
        return false;
    }
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Named by time first, so that the names sort oldest first.
    const QString name = QStringLiteral("%1-%2%3")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                             .arg(QLatin1String(kSuffix));
    // Padding the time to 13 digits makes text order equal time order, and the random part keeps
    // two records of the same millisecond apart.
    QSaveFile file(m_folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(serialized(record));
    // An earlier write error also makes commit() return false, so write() needs no check of its
    // own. The file gets its final name only here.
    return file.commit();
}

QList<std::pair<QString, UploadRecord>> PendingUploads::records() const
{
    QList<std::pair<QString, UploadRecord>> found;
    const QDir folder(m_folder);
    const QStringList names
        = folder.entryList({ QLatin1String("*") + QLatin1String(kSuffix) }, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        if (file.size() > kMaxRecordBytes || !file.open(QIODevice::ReadOnly)) {
            continue;
        }
        UploadRecord record;
        if (deserialized(file.read(kMaxRecordBytes), record)) {
            found.append({ file.fileName(), record });
        }
    }
    return found;
}

bool PendingUploads::isEmpty() const
{
    // Goes by file names alone, so a file that records() skips still counts as kept.
    return QDir(m_folder).entryList({ QLatin1String("*") + QLatin1String(kSuffix) }, QDir::Files).isEmpty();
}

void PendingUploads::drop(const QString& file)
{
    QFile::remove(file);
}
