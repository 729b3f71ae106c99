// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/Configuration.h"

#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <optional>

namespace {
struct Setting
{
    const char* key;
    const char* variable;
    QString Configuration::*field;
};

const Setting kSettings[] = {
    { "service_host", "ZEPH_SERVICE_HOST", &Configuration::serviceHost },
    { "upload_host", "ZEPH_UPLOAD_HOST", &Configuration::uploadHost },
    { "page_scheme", "ZEPH_PAGE_SCHEME", &Configuration::pageScheme },
    { "ca_certificates", "ZEPH_CA_CERTIFICATES", &Configuration::caCertificates },
    { "default_api_key", "ZEPH_DEFAULT_API_KEY", &Configuration::defaultApiKey },
    { "store_key", "ZEPH_STORE_KEY", &Configuration::storeKey },
    { "signature_salt", "ZEPH_SIGNATURE_SALT", &Configuration::signatureSalt },
    { "xcodebuild", "ZEPH_XCODEBUILD", &Configuration::xcodebuild },
    { "archive_folder", "ZEPH_ARCHIVE_FOLDER", &Configuration::archiveFolder },
    { "work_folder", "ZEPH_WORK_FOLDER", &Configuration::workFolder },
};

QMutex g_mutex;
std::optional<Configuration> g_instance;

QString expandHome(const QString& path)
{
    if (path == "~" || path.startsWith("~/")) {
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

void readFile(Configuration& config, const QString& path)
{
    if (path.isEmpty() || !QFile::exists(path)) {
        return;
    }
    const QSettings file(path, QSettings::IniFormat);
    for (const Setting& setting : kSettings) {
        const QVariant value = file.value(QLatin1String(setting.key));
        if (value.isValid()) {
            config.*setting.field = value.toString().trimmed();
        }
    }
}
} // namespace

QString Configuration::userFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("zeph-uploader/zeph.conf"));
}

Configuration Configuration::load()
{
    Configuration config;
    config.pageScheme = QStringLiteral("https");
    config.xcodebuild = QStringLiteral("/usr/bin/xcodebuild");
    config.archiveFolder = QStringLiteral("~/Library/Developer/Xcode/Archives");
    readFile(config, Resources::path(QStringLiteral("zeph.conf")));
    readFile(config, userFile());
    for (const Setting& setting : kSettings) {
        if (qEnvironmentVariableIsSet(setting.variable)) {
            config.*setting.field = qEnvironmentVariable(setting.variable);
        }
    }
    config.archiveFolder = expandHome(config.archiveFolder);
    config.workFolder = config.workFolder.isEmpty() ? WorkFolder::defaultPath() : expandHome(config.workFolder);
    config.caCertificates = expandHome(config.caCertificates);
    return config;
}

const Configuration& Configuration::instance()
{
    QMutexLocker lock(&g_mutex);
    if (!g_instance) {
        g_instance = load();
    }
    return *g_instance;
}

void Configuration::reload()
{
    QMutexLocker lock(&g_mutex);
    g_instance = load();
}

QString Configuration::ensureWorkFolder() const
{
    QString error;
    if (!WorkFolder::ensure(workFolder, &error)) {
        qCWarning(lcApp).noquote() << "Work folder unusable:" << error;
        return {};
    }
    return workFolder;
}

QString Configuration::pageUrl(const QString& pathAndQuery) const
{
    return QStringLiteral("%1://%2/%3").arg(pageScheme, serviceHost, pathAndQuery);
}
