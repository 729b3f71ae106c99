// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/LogCommand.h"

#include "devicelog/AndroidLogCapture.h"
#include "devicelog/DeviceLister.h"
#include "devicelog/DeviceLogCapture.h"
#include "devicelog/DeviceLogFacets.h"
#include "devicelog/StopSignal.h"
#include "platform/Resources.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

namespace {
constexpr int kWaitPollMs = 1000;
constexpr QByteArrayView kArrow = " \xe2\x86\x92 ";

void writeOut(QByteArrayView bytes)
{
    std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void sayError(const QString& text)
{
    QTextStream(stderr) << "zeph-uploader: log: " << text << '\n';
}
} // namespace

QString LogCommand::usage()
{
    return QStringLiteral(
        "Usage: zeph-uploader log [--device ID] [--process NAME]... [--level LEVEL]... [--search TEXT]\n"
        "         [--json] [--wait]\n"
        "Streams the log of a connected device (Android through adb, iOS through the device console)\n"
        "until the device goes or Ctrl-C. Without --device the only connected device is taken.\n"
        "--process and --level may be given several times; levels: debug, info, notice, warning, error\n"
        "(or V, D, I, W, E, F). --search keeps the entries that hold TEXT (case-sensitive).\n"
        "--json prints one JSON object a line: date, process, pid, level, tag (Android), message.\n"
        "--wait waits for the device to be connected instead of failing.\n"
        "Exit status: 0 stopped by Ctrl-C or SIGTERM, 1 the device is not connected, went away or its\n"
        "log ended, 2 bad arguments.\n");
}

std::optional<QByteArray> LogCommand::levelNamed(const QString& name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("v") || lower == QLatin1String("verbose") || lower == QLatin1String("d")
        || lower == QLatin1String("debug")) {
        return QByteArray("Debug");
    }
    if (lower == QLatin1String("i") || lower == QLatin1String("info")) {
        return QByteArray("Info");
    }
    if (lower == QLatin1String("notice")) {
        return QByteArray("Notice");
    }
    if (lower == QLatin1String("w") || lower == QLatin1String("warn") || lower == QLatin1String("warning")) {
        return QByteArray("Warning");
    }
    if (lower == QLatin1String("e") || lower == QLatin1String("error") || lower == QLatin1String("f")
        || lower == QLatin1String("fatal")) {
        return QByteArray("Error");
    }
    return std::nullopt;
}

QString LogCommand::parse(const QStringList& arguments, Options* options)
{
    Options result;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QString name = argument;
        std::optional<QString> inlineValue;
        if (argument.startsWith(QLatin1String("--")) && argument.contains(QLatin1Char('='))) {
            name = argument.section(QLatin1Char('='), 0, 0);
            inlineValue = argument.section(QLatin1Char('='), 1);
        }
        const auto value = [&]() -> std::optional<QString> {
            if (inlineValue) {
                return inlineValue;
            }
            if (i + 1 < arguments.size()) {
                return arguments[++i];
            }
            return std::nullopt;
        };
        if (name == QLatin1String("--json") && !inlineValue) {
            result.json = true;
        } else if (name == QLatin1String("--wait") && !inlineValue) {
            result.wait = true;
        } else if (name == QLatin1String("--device") || name == QLatin1String("--process")
            || name == QLatin1String("--level") || name == QLatin1String("--search")) {
            const std::optional<QString> given = value();
            if (!given || given->isEmpty()) {
                return QStringLiteral("%1 needs a value").arg(name);
            }
            if (name == QLatin1String("--device")) {
                if (!result.device.isEmpty()) {
                    return QStringLiteral("--device is given twice");
                }
                result.device = *given;
            } else if (name == QLatin1String("--process")) {
                result.processes.append(given->toUtf8());
            } else if (name == QLatin1String("--level")) {
                const std::optional<QByteArray> level = levelNamed(*given);
                if (!level) {
                    return QStringLiteral("unknown level %1").arg(*given);
                }
                result.levels.append(*level);
            } else {
                result.search = given->toUtf8();
            }
        } else {
            return QStringLiteral("unknown argument %1").arg(argument);
        }
    }
    *options = result;
    return {};
}

bool LogCommand::accepts(const Options& options, QByteArrayView entry)
{
    if (!options.processes.isEmpty() || !options.levels.isEmpty()) {
        const DeviceLogFacets::Parsed parsed = DeviceLogFacets::parse(entry);
        if (!options.processes.isEmpty() && !options.processes.contains(parsed.process)) {
            return false;
        }
        if (!options.levels.isEmpty() && !options.levels.contains(parsed.level)) {
            return false;
        }
    }
    return options.search.isEmpty() || entry.indexOf(options.search) >= 0;
}

DeviceLogRecord LogCommand::recordOfIosEntry(QByteArrayView entry)
{
    DeviceLogRecord record;
    record.entry = entry.toByteArray();
    QByteArrayView text = entry;
    if (text.endsWith('\n')) {
        text.chop(1);
    }
    const DeviceLogFacets::Parsed parsed = DeviceLogFacets::parse(entry);
    record.process = parsed.process.toByteArray();
    record.level = parsed.level.toByteArray();
    const qsizetype arrow = text.indexOf(kArrow);
    if (parsed.process.isEmpty() || arrow < 0) {
        record.message = text.toByteArray();
        return record;
    }
    record.date = text.first(8).toByteArray();
    QByteArrayView rest = text.sliced(arrow + kArrow.size());
    while (rest.startsWith(' ')) {
        rest = rest.sliced(1);
    }
    if (!parsed.level.isEmpty()) {
        rest = rest.sliced(parsed.level.size() + 2);
        if (rest.startsWith(':')) {
            rest = rest.sliced(1);
        }
        while (rest.startsWith(' ')) {
            rest = rest.sliced(1);
        }
    }
    record.message = rest.toByteArray();
    return record;
}

int LogCommand::runCommand(const QStringList& arguments)
{
    if (arguments.contains(QStringLiteral("--help"))) {
        QTextStream(stdout) << usage();
        return 0;
    }
    Options options;
    const QString problem = parse(arguments, &options);
    if (!problem.isEmpty()) {
        QTextStream(stderr) << "zeph-uploader: log: " << problem << '\n' << usage();
        return 2;
    }
    return run(options);
}

int LogCommand::run(const Options& options)
{
    // The device console's progress lines go to the diagnostic log, not among the entries.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    StopSignal stop;
    QEventLoop loop;
    QObject::connect(&stop, &StopSignal::stopRequested, &loop, [&loop] { loop.exit(0); });

    DeviceLister lister;
    std::optional<ConnectedDevice> device;
    QString problem;
    for (;;) {
        lister.listNow();
        device = DeviceLister::choose(lister.devices(), options.device, std::nullopt, &problem);
        if (device || stop.received()) {
            break;
        }
        const bool absent = options.device.isEmpty() ? lister.devices().isEmpty() : !lister.find(options.device);
        if (!options.wait || !absent) {
            for (const auto tool : { lister.androidProblem(), lister.iosProblem() }) {
                if (tool != DeviceLister::Problem::None && absent) {
                    sayError(DeviceLister::problemText(tool));
                }
            }
            sayError(problem);
            return 1;
        }
        QTimer::singleShot(kWaitPollMs, &loop, [&loop] { loop.exit(-1); });
        if (loop.exec() == 0) {
            return 0; // stopped while waiting
        }
    }
    if (!device) {
        return 0;
    }

    const auto emitRecord = [&options](const DeviceLogRecord& record) {
        if (!accepts(options, record.entry)) {
            return;
        }
        if (options.json) {
            writeOut(QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact) + '\n');
        } else {
            writeOut(record.entry);
        }
    };

    int status = 0;
    if (device->platform == ConnectedDevice::Platform::Android) {
        AndroidLogCapture capture(*device, emitRecord);
        QObject::connect(&capture, &AndroidLogCapture::ended, &loop, [&] {
            switch (capture.state()) {
            case AndroidLogCapture::State::DeviceGone:
                sayError(QStringLiteral("%1 went away; the log ends here").arg(device->displayName()));
                break;
            case AndroidLogCapture::State::AdbMissing:
                sayError(DeviceLister::problemText(DeviceLister::Problem::AdbMissing));
                break;
            default:
                sayError(QStringLiteral("the log of %1 ended: %2").arg(device->displayName(), capture.details()));
                break;
            }
            loop.exit(1);
        });
        capture.start();
        status = loop.exec();
        capture.stop();
    } else {
        DeviceLogCapture capture([&](QByteArrayView entry) { emitRecord(recordOfIosEntry(entry)); });
        QObject::connect(&capture, &DeviceLogCapture::ended, &loop, [&] {
            sayError(capture.status().state == DeviceLogStatus::State::NotStarted
                    ? QStringLiteral("the device console could not be started")
                    : QStringLiteral("%1 went away; the log ends here").arg(device->displayName()));
            loop.exit(1);
        });
        capture.start(Resources::path(QStringLiteral("deviceconsole")));
        status = loop.exec();
        capture.stop();
    }
    return status;
}
