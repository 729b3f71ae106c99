// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DevicesCommand.h"

#include "devicelog/DeviceLister.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

QString DevicesCommand::usage()
{
    return QStringLiteral(
        "Usage: zeph-uploader devices [--json]\n"
        "Lists the connected Android (adb) and iOS (libimobiledevice) devices: id, platform,\n"
        "state, model and name; --json prints one JSON array of objects with those keys.\n"
        "A state other than \"device\" (unauthorized, offline) means the device cannot be used yet.\n");
}

int DevicesCommand::runCommand(const QStringList& arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    bool json = false;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--json")) {
            json = true;
        } else if (argument == QLatin1String("--help")) {
            out << usage();
            return 0;
        } else {
            err << "zeph-uploader: devices: unknown argument " << argument << '\n' << usage();
            return 2;
        }
    }
    return run(json, out, err);
}

QString DevicesCommand::table(const QList<ConnectedDevice>& devices)
{
    const QStringList headers { QStringLiteral("ID"), QStringLiteral("PLATFORM"), QStringLiteral("STATE"),
        QStringLiteral("MODEL"), QStringLiteral("NAME") };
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
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        }
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

int DevicesCommand::run(bool json, QTextStream& out, QTextStream& err)
{
    DeviceLister lister;
    lister.listNow();
    for (const auto& [problem, details] : { std::pair { lister.androidProblem(), lister.androidDetails() },
             std::pair { lister.iosProblem(), lister.iosDetails() } }) {
        if (problem != DeviceLister::Problem::None) {
            err << "zeph-uploader: devices: " << DeviceLister::problemText(problem)
                << (details.isEmpty() ? QString() : QStringLiteral(": ") + details.simplified()) << '\n';
        }
    }
    err.flush();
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
    const bool nothingListed
        = lister.androidProblem() != DeviceLister::Problem::None && lister.iosProblem() != DeviceLister::Problem::None;
    return nothingListed ? 1 : 0;
}
