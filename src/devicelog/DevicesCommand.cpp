// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DevicesCommand.h"

#include "devicelog/DeviceLister.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

// Prints the connected devices once and exits. run() only reads the --json flag; list() asks a
// DeviceLister for both platforms, writes problems to the error stream and devices to the output
// stream, and derives the exit status from the problems. table() turns the devices into aligned
// text and touches no stream.
DevicesCommand::DevicesCommand()
    : Command(QStringLiteral("devices"), QStringLiteral("list the connected Android and iOS devices"))
{
    addOption({ QStringLiteral("json"),
        QStringLiteral("one JSON array of objects (id, platform, name, model, state) instead of a table") });
    setNotes(
        QStringLiteral("Android devices come from adb devices -l, iOS devices from idevice_id -l and ideviceinfo.\n"
                       "A state other than \"device\" (unauthorized, offline) means the device cannot be used yet.\n"
                       "Exit status: 0 listed (a platform whose tools are missing is said on stderr), 1 neither\n"
                       "platform could be listed, 2 bad arguments.\n"));
}

ExitStatus DevicesCommand::run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err)
{
    return list(parser.isSet(QStringLiteral("json")), out, err);
}

QString DevicesCommand::table(const QList<ConnectedDevice>& devices)
{
    const QStringList headers { QStringLiteral("ID"), QStringLiteral("PLATFORM"), QStringLiteral("STATE"),
        QStringLiteral("MODEL"), QStringLiteral("NAME") };
    // The headers are the first row, so their lengths count towards the column widths too.
    QList<QStringList> rows { headers };
    for (const ConnectedDevice& device : devices) {
        rows.append({ device.id, device.platformName(), device.state, device.model, device.name });
    }
    QList<qsizetype> widths(headers.size(), 0);
    for (const QStringList& row : std::as_const(rows)) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    QString text;
    for (const QStringList& row : std::as_const(rows)) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            // Columns but the last are padded to their widest cell plus two spaces: a longest ID
            // of 12 characters makes a column of 14. The last needs no padding, as nothing follows
            // it.
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        }
        // Trimming removes the padding left at the end of a line when the name is empty.
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

ExitStatus DevicesCommand::list(bool json, QTextStream& out, QTextStream& err)
{
    DeviceLister lister;
    lister.listNow();
    // Each platform is reported on its own, so a problem with one does not hide the other's
    // devices. simplified() folds details of several lines into one.
    for (const auto& [problem, details] : { std::pair { lister.androidProblem(), lister.androidDetails() },
             std::pair { lister.iosProblem(), lister.iosDetails() } }) {
        if (problem != DeviceLister::Problem::None) {
            err << "zeph-uploader: devices: " << DeviceLister::problemText(problem)
                << (details.isEmpty() ? QString() : QStringLiteral(": ") + details.simplified()) << '\n';
        }
    }
    // Flushed before the devices are written, so that on a terminal the problems come first.
    err.flush();
    // Without devices, JSON output is still an array, "[]", while the table form leaves the output
    // stream empty and says so on the error stream.
    if (json) {
        QJsonArray array;
        for (const ConnectedDevice& device : lister.devices()) {
            array.append(device.toJson());
        }
        out << QJsonDocument(array).toJson(QJsonDocument::Compact) << '\n';
    } else if (lister.devices().isEmpty()) {
        err << "zeph-uploader: devices: no device is connected\n";
    } else {
        out << table(lister.devices());
    }
    out.flush();
    // Only two problems together make a failure; a platform that was listed without a problem but
    // has no devices counts as success.
    const bool nothingListed
        = lister.androidProblem() != DeviceLister::Problem::None && lister.iosProblem() != DeviceLister::Problem::None;
    return nothingListed ? ExitStatus::Failed : ExitStatus::Success;
}
