// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Localization.h"

#include "platform/DefaultsStore.h"
#include "platform/Resources.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <optional>

namespace {
// Picks the language of the program's texts and makes Qt follow it. install() turns the wanted
// languages into table names, tries them in order and installs the first that loads, then matches
// Qt's own table and the default locale to it. The installed translators are kept in
// function-local statics, so a later call replaces them. useFormatsOf() works separately, through
// environment variables that it changes briefly, and has to run before anything else reads the
// system locale.
constexpr auto kDevelopmentLanguage = "zh_Hans";

// "zh-hans", "zh-Hans-CN", "zh_Hans" -> "zh_Hans"; "en-US" -> "en_US"
QString tableName(const QString& language)
{
    QStringList parts = language.split(QRegularExpression("[-_]"), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return {};
    }
    parts[0] = parts[0].toLower();
    for (int i = 1; i < parts.size(); ++i) {
        // A part of four letters is taken as a script and gets one capital, any other as a region
        // in capitals: "ZH-HANT-tw" becomes "zh_Hant_TW".
        parts[i] = parts[i].size() == 4 ? parts[i].left(1).toUpper() + parts[i].mid(1).toLower() : parts[i].toUpper();
    }
    return parts.join('_');
}

// Null when the file is missing or cannot be loaded, which lets install() go on to the next
// candidate.
QTranslator* loadTable(const QString& name)
{
    const QString file = Resources::path(QStringLiteral("translations/zeph_%1.qm").arg(name));
    if (file.isEmpty()) {
        return nullptr;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(file)) {
        delete translator;
        return nullptr;
    }
    return translator;
}
// The toolkit's own texts (standard buttons such as OK) in the same language.
void installToolkitTable(const QString& name)
{
    static QTranslator* toolkit = nullptr;
    // The old table goes first, so when the new language has none the toolkit falls back to its
    // built-in texts, not to the previous language.
    if (toolkit) {
        QCoreApplication::removeTranslator(toolkit);
        delete toolkit;
        toolkit = nullptr;
    }
    // Qt names its Simplified Chinese table by region; the prefix test also covers "zh_Hans_CN".
    const QString qtName = name.startsWith(QLatin1String("zh_Hans")) ? QStringLiteral("zh_CN") : name;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qt_") + qtName, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        toolkit = translator;
        QCoreApplication::installTranslator(toolkit);
    } else {
        delete translator;
    }
}
} // namespace

void Localization::useFormatsOf(const QString& language)
{
    // Qt reads the system locale from these variables once, on first use; LC_ALL would win over them.
    const QByteArray locale = QLocale(tableName(language)).name().toLatin1() + ".UTF-8";
    const char* const names[] = { "LC_ALL", "LC_TIME", "LC_NUMERIC" };
    QList<std::optional<QByteArray>> saved;
    for (const char* name : names) {
        // An unset variable is kept apart from one set to nothing, so that the loop at the end can
        // restore either state exactly.
        saved << (qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    qunsetenv("LC_ALL");
    qputenv("LC_TIME", locale);
    qputenv("LC_NUMERIC", locale);
    (void)QLocale::system();
    for (int i = 0; i < saved.size(); ++i) {
        if (saved[i]) {
            qputenv(names[i], *saved[i]);
        } else {
            qunsetenv(names[i]);
        }
    }
}

QStringList Localization::preferredLanguages()
{
    QStringList languages = DefaultsStore::standard().value("AppleLanguages").toStringList();
    languages += QLocale::system().uiLanguages();
    return languages;
}

QString Localization::install(const QStringList& languages)
{
    static QTranslator* current = nullptr;
    QStringList candidates;
    for (const QString& language : languages) {
        const QString name = tableName(language);
        if (!name.isEmpty()) {
            candidates << name;
            // "zh_Hans_CN" falls back to "zh_Hans", as the platform does.
            const qsizetype cut = name.lastIndexOf('_');
            // Only the last part is dropped, and the short form comes before the next language:
            // "en-US", "de" gives en_US, en, de, and then the development language.
            if (cut > 0) {
                candidates << name.left(cut);
            }
        }
    }
    candidates << kDevelopmentLanguage;
    for (const QString& name : std::as_const(candidates)) {
        if (QTranslator* translator = loadTable(name)) {
            // The previous table is removed only once a new one has loaded, so a call that finds
            // none leaves the current texts in place.
            if (current) {
                QCoreApplication::removeTranslator(current);
                delete current;
            }
            current = translator;
            QCoreApplication::installTranslator(current);
            installToolkitTable(name);
            // Qt formats numbers, sizes and dates (the file dialog's columns among them) in the
            // language the texts are shown in, not in the system's.
            QLocale::setDefault(QLocale(name));
            return name;
        }
    }
    // Reached only when even the development language has no table; the default locale is then
    // left unchanged.
    return {};
}
