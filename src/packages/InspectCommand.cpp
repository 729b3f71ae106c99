// SPDX-License-Identifier: GPL-3.0-or-later
#include "packages/InspectCommand.h"

#include "packages/InspectionFolder.h"
#include "packages/PackageInspector.h"
#include "platform/Localization.h"
#include "service/Configuration.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTextStream>

namespace {
/** Copies the icon at @p from to @p to; false with the reason when it cannot. */
bool copyIcon(const QString& from, const QString& to, QString* error)
{
    QFile source(from);
    // QSaveFile replaces the target only in commit(), so a copy that fails half way leaves an
    // existing file as it was.
    QSaveFile target(to);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the icon: %1").arg(source.errorString());
        return false;
    }
    if (!target.open(QIODevice::WriteOnly) || target.write(source.readAll()) < 0 || !target.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(to, target.errorString());
        return false;
    }
    return true;
}
} // namespace

InspectCommand::InspectCommand()
    : Command(QStringLiteral("inspect"), QStringLiteral("print the record of an .ipa, .apk or Xcode archive as JSON"))
{
    addOption({ QStringLiteral("icon-out"), QStringLiteral("also write the app's icon to FILE (its iconPath)"),
        QStringLiteral("FILE") });
    addArgument({ QStringLiteral("PATH"), QStringLiteral("an .ipa, an .apk or an .xcarchive folder") });
    setNotes(QStringLiteral("Exit status: 0 printed, 1 the package cannot be read or holds no icon for --icon-out,\n"
                            "2 bad arguments.\n"));
}

// Nothing goes to out until the icon has been copied, so a failing run prints no JSON and a script
// can rely on the exit status alone.
ExitStatus InspectCommand::run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err)
{
    // Kept optional so that an option left out, which is fine, differs from one given with an
    // empty value, which is a bad argument.
    const std::optional<QString> iconValue = CommandParsing::value(parser, QStringLiteral("icon-out"));
    const QString iconOut = iconValue.value_or(QString());
    if (iconValue && iconOut.isEmpty()) {
        err << usageError(QStringLiteral("--icon-out takes a FILE")) << '\n';
        return ExitStatus::BadArguments;
    }
    // Progress lines ("File exist.", skipped entries) would crowd the one line of a failure.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // Comes before the inspection because a failure text can come from L(), as the one for a
    // missing aapt does.
    Localization::install({ QStringLiteral("zh-hans") });
    const QString workFolder = Configuration::instance().ensureWorkFolder();
    if (workFolder.isEmpty()) {
        return fail(err, ExitStatus::Failed,
            QStringLiteral("the work folder %1 cannot be used").arg(Configuration::instance().workFolder));
    }
    // A folder of its own inside the work folder, so that a running window's inspection is left alone.
    QString error;
    // Must stay in scope until copyIcon() has run, since a package's icon lies inside this folder.
    InspectionFolder folder = InspectionFolder::make(workFolder, &error);
    if (!folder.isValid()) {
        return fail(err, ExitStatus::Failed, error);
    }
    // Needs PATH to be present: constFirst() on an empty list is undefined.
    const QString path = parser.positionalArguments().constFirst();
    const PackageInspection result = PackageInspector::inspect(path, folder.path());
    if (!result.ok()) {
        return fail(err, ExitStatus::Failed, result.error);
    }
    QVariantMap record = result.appInfo;
    const bool archive = PackageInspector::kindOf(path) == PackageInspector::Kind::Archive;
    // A package's icon is written in the inspection's folder, which goes when the command ends.
    const QString icon = archive
        ? record.value(QStringLiteral("iconPath")).toString()
        : (result.iconEntry.isEmpty() ? QString() : record.value(QStringLiteral("iconPath")).toString());
    // For an .ipa or .apk, iconPath points into the short-lived folder and would be useless to the
    // reader of the JSON. The entry's name inside the package is given instead, when an icon was
    // found.
    if (!archive) {
        record.remove(QStringLiteral("iconPath"));
        if (!result.iconEntry.isEmpty()) {
            record.insert(QStringLiteral("iconEntry"), result.iconEntry);
        }
    }
    if (!iconOut.isEmpty()) {
        // The path alone proves nothing: a package's icon may have been found but not written, and
        // iconPath() can return a name it never tested. A missing icon is a failure only when
        // --icon-out asks for one.
        if (icon.isEmpty() || !QFileInfo(icon).isFile()) {
            return fail(
                err, ExitStatus::Failed, QStringLiteral("%1 holds no icon; nothing written to %2").arg(path, iconOut));
        }
        if (!copyIcon(icon, iconOut, &error)) {
            return fail(err, ExitStatus::Failed, error);
        }
        // Puts iconPath back for a package, or replaces an archive's own, now naming the copy that
        // stays. A relative FILE is resolved against the current directory.
        record.insert(QStringLiteral("iconPath"), QFileInfo(iconOut).absoluteFilePath());
    }
    // Compact form has no line breaks, so the whole record is one line.
    out << QJsonDocument(QJsonObject::fromVariantMap(record)).toJson(QJsonDocument::Compact) << '\n';
    return ExitStatus::Success;
}
