// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/UploadRecord.h"

#include <QBuffer>
#include <QImage>
#include <QList>

namespace HistoryFixture {

// Builds upload records whose fields follow from a few arguments, so a test can predict what it
// reads back. upload() fills a record, takes its icon from pngIcon() and derives time, build and
// size from the minutes offset. The account is kAccount unless the caller passes another.
inline const QString kAccount = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QDateTime kStart = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);

inline QByteArray pngIcon(QRgb colour)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

/** An upload with every field set; @p minutes after kStart. */
inline UploadRecord upload(const QString& name, const QString& identifier, const QString& version, int minutes,
    const QString& account = kAccount)
{
    UploadRecord r;
    r.account = account;
    // Offset 4 gives 09:34 UTC, build "104" and size 1234571, so a larger offset is a later
    // upload.
    r.uploadedAt = kStart.addSecs(qint64(minutes) * 60);
    r.appName = name;
    r.identifier = identifier;
    r.version = version;
    r.build = QStringLiteral("%1").arg(100 + minutes);
    r.platform = identifier.startsWith(QLatin1String("com.")) ? QStringLiteral("ios") : QStringLiteral("android");
    // Static, so the PNG is encoded on the first call and shared by later records.
    static const QByteArray icon = pngIcon(qRgb(20, 120, 200));
    r.icon = icon;
    r.filePath = QStringLiteral("/builds/%1-%2.ipa").arg(name, version);
    r.fileName = QStringLiteral("%1-%2.ipa").arg(name, version);
    r.fileSize = 1'234'567 + minutes;
    r.sha256 = QByteArray(64, 'a');
    r.pageUrl = QStringLiteral("https://zeph.test/%1").arg(identifier.section(u'.', -1));
    r.shortLink = identifier.section(u'.', -1);
    r.installType = 2;
    r.description = QStringLiteral("build %1").arg(minutes);
    r.durationMs = 4321;
    r.retries = 1;
    return r;
}

} // namespace HistoryFixture
