// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/PackageInspection.h"

#include "formats/DateFormat.h"
#include "platform/Localization.h"

QString PackageRecord::fileSize(quint64 bytes)
{
    // Single precision on purpose: the record has always been computed this way.
    float megabytes = float(bytes);
    megabytes = megabytes * 0.0009765625f;
    megabytes = megabytes * 0.0009765625f;
    return QString::asprintf("%.2fMB", double(megabytes));
}

QString PackageRecord::createdDate(const QDateTime& time)
{
    // Without a string table the key comes back as itself, which is no date pattern.
    const QString pattern = L("TimeFormat");
    return DateFormat::format(
        time, pattern == QLatin1String("TimeFormat") ? QStringLiteral("yyyy-MM-dd HH:mm") : pattern);
}
