// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "formats/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QVariantMap>
#include <sys/time.h>

/** @brief Xcode archives made as folders, with their modification times set explicitly. */
namespace ArchiveFixture {

inline bool setModified(const QString& path, const QDateTime& time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    const struct timeval times[2] = { { time_t(ms / 1000), suseconds_t((ms % 1000) * 1000) },
        { time_t(ms / 1000), suseconds_t((ms % 1000) * 1000) } };
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

/**
 * Makes @p folder/@p day/@p name with an app "@p app.app" whose Info.plist holds @p info
 * (nothing is written when @p info is empty), and sets the archive folder's time to @p time.
 * Returns the archive's path.
 */
inline QString make(const QString& folder, const QString& day, const QString& name, const QString& app,
    const QVariantMap& info, const QDateTime& time, const QByteArray& profile = {})
{
    const QString archive = folder + "/" + day + "/" + name;
    const QString appFolder = archive + "/Products/Applications/" + app + ".app";
    QDir().mkpath(appFolder);
    if (!info.isEmpty()) {
        PropertyList::writeXmlFile(appFolder + "/Info.plist", info);
    }
    if (!profile.isEmpty()) {
        QFile file(appFolder + "/embedded.mobileprovision");
        file.open(QIODevice::WriteOnly);
        file.write(profile);
    }
    setModified(archive, time);
    return archive;
}

inline QVariantMap info(const QString& identifier, const QString& name, const QString& version, const QString& build)
{
    return { { "CFBundleIdentifier", identifier }, { "CFBundleName", name }, { "CFBundleShortVersionString", version },
        { "CFBundleVersion", build } };
}

/** A provisioning profile as the tools embed it: a property list inside signature bytes. */
inline QByteArray profile(const QString& name, const QVariantMap& extra = {})
{
    QVariantMap plist = extra;
    plist.insert("Name", name);
    return QByteArray("\x30\x82\x1f\x00signature") + PropertyList::writeXml(plist) + QByteArray("\x00\xa0trailer", 9);
}

} // namespace ArchiveFixture
