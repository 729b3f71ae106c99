// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/Configuration.h"

#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <utility>

namespace {
// Builds the settings by laying sources over each other: load() starts from built-in values,
// applies two files and then the environment through one table, and notes which source won for
// each key. Only then does it check the hosts and the page scheme, storing faulty values as
// problems instead of failing, and resolve the folder paths. One shared object, guarded by a
// mutex, is loaded on first use. reload() assigns into that same object, so references from
// instance() see the new values, and no other thread may be reading through one meanwhile.
struct Setting
{
    const char* key;
    const char* variable;
    // A pointer to member lets readFile() and load() write whichever setting the row names with
    // one expression.
    QString Configuration::*field;
};

// A setting without a row here is reached by neither a file nor a variable. The key is also the
// name under which its source is remembered and a problem is reported.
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

// Guards the creation and replacement of g_instance, not later reads through the reference that
// instance() returns.
QMutex g_mutex;
std::optional<Configuration> g_instance;

QString expandHome(const QString& path)
{
    // Only the current user's home is expanded: "~/a" becomes the home path plus "/a", while
    // "~name/a" stays as it is.
    if (path == "~" || path.startsWith("~/")) {
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

/** Where each setting's value came from: a file's path or a variable's name. */
using Sources = QMap<QString, std::pair<QString, bool>>;

// Overlays the keys that the file holds on config and leaves the others alone, so the order of the
// calls decides which file wins. A missing file is no error.
void readFile(Configuration& config, const QString& path, Sources& sources)
{
    if (path.isEmpty() || !QFile::exists(path)) {
        return;
    }
    const QSettings file(path, QSettings::IniFormat);
    for (const Setting& setting : kSettings) {
        const QVariant value = file.value(QLatin1String(setting.key));
        // Validity tells a missing key from an empty one: "upload_host=" is valid and clears what
        // an earlier source gave.
        if (value.isValid()) {
            config.*setting.field = value.toString().trimmed();
            // insert() replaces the entry of an earlier file, so a problem names the source that
            // really supplied the value.
            sources.insert(QLatin1String(setting.key), { QDir::toNativeSeparators(path), false });
        }
    }
}

/** Why @p host (a name or address with an optional port) cannot be used, or nothing. */
std::optional<Configuration::Problem::Reason> hostProblem(const QString& host)
{
    using Reason = Configuration::Problem::Reason;
    if (host.isEmpty()) {
        return Reason::Empty;
    }
    for (const QChar c : host) {
        if (c.isSpace()) {
            return Reason::Blank;
        }
    }
    if (host.contains(QLatin1Char('/')) || host.contains(QLatin1Char('?')) || host.contains(QLatin1Char('#'))
        || host.contains(QLatin1Char('@')) || host.contains(QLatin1Char('\\'))) {
        return Reason::Path;
    }
    // The port follows the last colon, after the bracket of an IPv6 address.
    const qsizetype bracket = host.lastIndexOf(QLatin1Char(']'));
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    QString name = host;
    // Without a bracket only a single colon marks a port, because a bare IPv6 address has several.
    // In "[::1]:443" the bracket is at 4 and the last colon at 5, so the port is "443"; in "[::1]"
    // the last colon, at 2, belongs to the address.
    if (colon > bracket && (bracket >= 0 || host.count(QLatin1Char(':')) == 1)) {
        const QString port = host.mid(colon + 1);
        bool ok = false;
        const int number = port.toInt(&ok);
        // toInt() alone would accept a sign, as in "+80", so each character must be a digit. An
        // empty port, as in "host:", fails here too, and a number too large for int clears ok.
        const bool digits = !port.isEmpty() && std::all_of(port.cbegin(), port.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (!digits || !ok || number < 1 || number > 65535) {
            return Reason::Port;
        }
        name = host.left(colon);
    }
    // Catches ":443", which is not empty as a whole but has no name before its port.
    if (name.isEmpty()) {
        return Reason::Empty;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict parsing leaves the final word on the name's form to QUrl. The URL serves only this
    // test; the setting keeps its text.
    url.setAuthority(host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return Reason::NotAHost;
    }
    return std::nullopt;
}

// The comparison is case-sensitive, so "HTTPS" is refused.
bool isPageScheme(const QString& scheme)
{
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}
} // namespace

QString Configuration::userFile()
{
    // The generic location carries no application name, so the program's folder is part of the
    // file name here.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("zeph-uploader/zeph.conf"));
}

Configuration Configuration::load()
{
    // Hosts have no built-in value: if no source names them, they stay empty and are reported as
    // problems.
    Configuration config;
    config.pageScheme = QStringLiteral("https");
    config.xcodebuild = QStringLiteral("/usr/bin/xcodebuild");
    config.archiveFolder = QStringLiteral("~/Library/Developer/Xcode/Archives");
    Sources sources;
    readFile(config, Resources::path(QStringLiteral("zeph.conf")), sources);
    readFile(config, userFile(), sources);
    for (const Setting& setting : kSettings) {
        // A variable that is set but empty still counts and overrides the files. Its value is not
        // trimmed, unlike a file's, so a blank around a host is reported.
        if (qEnvironmentVariableIsSet(setting.variable)) {
            config.*setting.field = qEnvironmentVariable(setting.variable);
            sources.insert(QLatin1String(setting.key), { QLatin1String(setting.variable), true });
        }
    }
    const auto note = [&config, &sources](const char* key, const QString& value, Problem::Reason reason) {
        Problem problem;
        problem.setting = QLatin1String(key);
        // A key that no source supplied yields an empty name and false, which the problem texts
        // show as built in.
        const auto source = sources.value(problem.setting);
        problem.source = source.first;
        problem.fromVariable = source.second;
        problem.value = value;
        problem.reason = reason;
        config.m_problems << problem;
    };
    // The checks wait until all sources are applied, so a bad value that a later source replaced
    // is not reported.
    if (const auto reason = hostProblem(config.serviceHost)) {
        note("service_host", config.serviceHost, *reason);
    }
    if (const auto reason = hostProblem(config.uploadHost)) {
        note("upload_host", config.uploadHost, *reason);
    }
    if (!isPageScheme(config.pageScheme)) {
        note("page_scheme", config.pageScheme, Problem::Reason::Scheme);
    }
    // Expansion comes after the overlays so that "~" works in the built-in archive path and in
    // values from files and variables alike.
    config.archiveFolder = expandHome(config.archiveFolder);
    config.workFolder = config.workFolder.isEmpty() ? WorkFolder::defaultPath() : expandHome(config.workFolder);
    config.caCertificates = expandHome(config.caCertificates);
    return config;
}

const Configuration& Configuration::instance()
{
    // load() runs with this lock held and QMutex is not recursive, so nothing that load() calls
    // may come back to instance() or reload().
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

QStringList Configuration::problemTexts() const
{
    QStringList texts;
    for (const Problem& problem : m_problems) {
        texts << problem.text();
    }
    return texts;
}

bool Configuration::sayProblems(QTextStream& out, const QString& command) const
{
    for (const Problem& problem : m_problems) {
        out << "zeph-uploader: " << command << ": " << problem.englishText() << '\n';
    }
    // The lines leave the stream's buffer before the caller acts on the result, for instance by
    // ending the command.
    out.flush();
    return !m_problems.isEmpty();
}

// load() notes at most one problem per setting, so the first match is the only one. The pointer
// leads into m_problems and must not be kept across a reload().
const Configuration::Problem* Configuration::problemOf(const QString& setting) const
{
    for (const Problem& problem : m_problems) {
        if (problem.setting == setting) {
            return &problem;
        }
    }
    return nullptr;
}

QString Configuration::Problem::text() const
{
    const QString why = reason == Reason::Empty ? L("SettingHostEmpty")
        : reason == Reason::Blank               ? L("SettingHostBlank")
        : reason == Reason::Path                ? L("SettingHostPath")
        : reason == Reason::Port                ? L("SettingHostPort")
        : reason == Reason::Scheme              ? L("SettingPageScheme")
                                                : L("SettingHostInvalid");
    const QString from = source.isEmpty() ? L("SettingSourceBuiltIn")
        : fromVariable                    ? L("SettingSourceVariable").arg(source)
                                          : L("SettingSourceFile").arg(source);
    // Passing the texts in one arg() call fills all places in a single pass, so a "%1" inside the
    // faulty value is shown as typed.
    return L("SettingUnusable").arg(setting, from, value, why);
}

QString Configuration::Problem::englishText() const
{
    const char* why = reason == Reason::Empty ? "a host is needed"
        : reason == Reason::Blank             ? "a host has no blanks"
        : reason == Reason::Path              ? "a host name only, without a path, query or user part"
        : reason == Reason::Port              ? "the port must be a number from 1 to 65535"
        : reason == Reason::Scheme            ? "pages open with http or https only"
                                              : "this is no host name";
    const QString from = source.isEmpty() ? QStringLiteral("built in")
        : fromVariable                    ? QStringLiteral("from the variable %1").arg(source)
                                          : QStringLiteral("from the file %1").arg(source);
    return QStringLiteral("the setting %1 (%2) cannot be used: \"%3\": %4")
        .arg(setting, from, value, QLatin1String(why));
}

QString Configuration::pageUrl(const QString& pathAndQuery) const
{
    if (!isPageScheme(pageScheme)) {
        return {};
    }
    // The single arg() call also matters here: in chained calls an escape such as "%2F" in an
    // argument could be taken for a place marker. The slash is added here, so the path comes
    // without one.
    return QStringLiteral("%1://%2/%3").arg(pageScheme, serviceHost, pathAndQuery);
}
