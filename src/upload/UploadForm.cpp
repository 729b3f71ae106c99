// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/UploadForm.h"

#include "account/SRLoginModel.h"
#include "packages/PackageInspector.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <algorithm>

// Builds the parts of a package upload request and works out the progress bar's value. No state is
// kept here: the address comes from the configuration, the text fields from the given settings and
// the current account, the file part's name and type from the package's path. The name has to be
// cut from the path first, since the content type is judged by that name.
QUrl UploadForm::endpoint()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Set as an authority, not as a host, so that a configured value with a port, such as
    // "host:8443", is split into both.
    url.setAuthority(Configuration::instance().uploadHost);
    url.setPath(QStringLiteral("/apiv1/app/upload"));
    return url;
}

UploadForm::Fields UploadForm::fields(const QVariantMap& settings)
{
    const QString userKey = SRLoginModel::currentAPIKey();
    // Key and user id are checked separately: without a valid key the default one is sent, and
    // without a valid id uKey goes out empty instead of being left out.
    const QString apiKey = DataCheck::isValidString(userKey) ? userKey : Configuration::instance().defaultApiKey;
    const QVariant uid = SRLoginModel::currentUid();
    const QString uKey = DataCheck::isValidString(uid) ? uid.toString() : QString();
    Fields list {
        { QStringLiteral("_api_key"), apiKey },
        { QStringLiteral("clientVersion"), QCoreApplication::applicationVersion() },
        { QStringLiteral("installType"), settings.value(QStringLiteral("installType")).toString() },
        { QStringLiteral("name"), settings.value(QStringLiteral("name")).toString() },
        { QStringLiteral("osType"), QStringLiteral("1") },
        { QStringLiteral("osVersion"), QSysInfo::productVersion() },
        { QStringLiteral("password"), settings.value(QStringLiteral("password")).toString() },
        { QStringLiteral("shortcut"), settings.value(QStringLiteral("shortcut")).toString() },
        { QStringLiteral("uKey"), uKey },
        { QStringLiteral("updateDescription"), settings.value(QStringLiteral("description")).toString() },
    };
    // Sorted by character code, so "_api_key" comes before the lower-case names and "uKey" before
    // "updateDescription". A field may therefore be added anywhere in the list above.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return list;
}

QString UploadForm::fileName(const QString& path)
{
    // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole text.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString UploadForm::contentType(const QString& fileName)
{
    // Any kind other than IPA gets the Android type, an unknown one included.
    return PackageInspector::kindOf(fileName) == PackageInspector::Kind::IPA
        ? QStringLiteral("application/iphone-package-archive")
        : QStringLiteral("application/vnd.android.package-archive");
}

// Half of the file gives 0.49; 1010 bytes sent of 1000 would give 0.9898 and is cut to 0.98.
double UploadForm::progressValue(qint64 bytesSent, quint64 fileSize)
{
    if (fileSize == 0) {
        return 0.0;
    }
    // The count includes the text fields and part headers: keep the bar at 98 % until the end.
    return std::min(static_cast<double>(bytesSent) / static_cast<double>(fileSize) * 0.98, 0.98);
}
