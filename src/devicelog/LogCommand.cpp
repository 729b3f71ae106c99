// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/LogCommand.h"

#include "devicelog/AndroidLogCapture.h"
#include "devicelog/DeviceLister.h"
#include "devicelog/DeviceLogCapture.h"
#include "devicelog/DeviceLogFacets.h"
#include "platform/Resources.h"
#include "platform/StopSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTextStream>
#include <QTimer>
#include <csignal>

namespace {
// Streams one device's log, filtered, as text or JSON lines. run() turns the command line into
// Options, and stream() finds the device, polling for it when asked to wait, then starts the
// capture for its platform. Both captures hand their entries to one shared function, which applies
// accepts() and writes what passes. One event loop serves the waiting and the capture, and it is
// left when the log ends or a stop signal comes.
constexpr int kWaitPollMs = 1000;
// The UTF-8 bytes of the arrow with a space on each side, 5 in all, as entries are searched as
// bytes and not as QString.
constexpr QByteArrayView kArrow = " \xe2\x86\x92 ";

} // namespace

LogCommand::LogCommand()
    : Command(QStringLiteral("log"), QStringLiteral("stream the log of a connected Android or iOS device"))
{
    addOption({ QStringLiteral("device"),
        QStringLiteral("the device's adb serial or UDID (zeph-uploader devices); without it the only one"),
        QStringLiteral("ID") });
    addRepeatableOption({ QStringLiteral("process"),
        QStringLiteral("only the entries of this process; may be given several times"), QStringLiteral("NAME") });
    addRepeatableOption({ QStringLiteral("level"),
        QStringLiteral("only this level: debug, info, notice, warning, error (or V D I W E F); may be repeated"),
        QStringLiteral("LEVEL") });
    addOption({ QStringLiteral("search"), QStringLiteral("only the entries that hold TEXT (case-sensitive)"),
        QStringLiteral("TEXT") });
    addOption({ QStringLiteral("json"),
        QStringLiteral("one JSON object a line: date, process, pid, level, tag (Android), message") });
    addOption({ QStringLiteral("wait"), QStringLiteral("wait for the device to be connected instead of failing") });
    setNotes(QStringLiteral("Android devices are read with adb logcat -v threadtime, iOS devices through the device\n"
                            "console. The log streams until the device goes away or Ctrl-C.\n"
                            "Exit status: 1 the device is not connected, went away or its log ended, 2 bad arguments,\n"
                            "130 or 143 stopped by SIGINT (Ctrl-C) or SIGTERM.\n"));
}

// Returns an empty string on success and otherwise the message for the user. The result is built
// in a local and copied at the end, so *options stays untouched when an argument is bad.
QString LogCommand::optionsFrom(const QCommandLineParser& parser, Options* options)
{
    Options result;
    result.json = parser.isSet(QStringLiteral("json"));
    result.wait = parser.isSet(QStringLiteral("wait"));
    result.device = parser.value(QStringLiteral("device"));
    // Refused because stream() reads an empty device as "the only connected one", which is not
    // what an ID that came out empty was meant to say.
    if (parser.isSet(QStringLiteral("device")) && result.device.isEmpty()) {
        return QStringLiteral("--device needs an ID");
    }
    for (const QString& process : parser.values(QStringLiteral("process"))) {
        if (process.isEmpty()) {
            return QStringLiteral("--process needs a NAME");
        }
        result.processes.append(process.toUtf8());
    }
    for (const QString& name : parser.values(QStringLiteral("level"))) {
        const std::optional<QByteArray> level = levelNamed(name);
        if (!level) {
            return QStringLiteral("unknown level \"%1\"").arg(name);
        }
        result.levels.append(*level);
    }
    result.search = parser.value(QStringLiteral("search")).toUtf8();
    *options = result;
    return {};
}

ExitStatus LogCommand::run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err)
{
    Options options;
    const QString problem = optionsFrom(parser, &options);
    if (!problem.isEmpty()) {
        err << usageError(problem) << '\n';
        return ExitStatus::BadArguments;
    }
    return stream(options, out, err);
}

// Folds the Android letters and the longer names, in either case, into five level words: "V" gives
// "Debug" and "fatal" gives "Error". accepts() compares these words exactly with the parsed level,
// so their spelling and capitals must stay the same as there.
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

// Values of one filter are alternatives, while the different filters must all pass: processes A
// and B with level Error let through the errors of A or B. An empty filter passes everything, and
// the entry is parsed only when a process or level filter needs it.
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

// Splits an entry at the arrow. "12:34:56 Phone App → <Error>: failed" leaves "<Error>: failed"
// after it; dropping the level, the colon and the space gives the message "failed", with the date
// "12:34:56". The views point into the caller's entry, so each field is copied into the record.
DeviceLogRecord LogCommand::recordOfIosEntry(QByteArrayView entry)
{
    DeviceLogRecord record;
    // Keeps the line break, since the text output writes the entry as it is and adds none; only
    // the message is taken from the chopped view.
    record.entry = entry.toByteArray();
    QByteArrayView text = entry;
    if (text.endsWith('\n')) {
        text.chop(1);
    }
    const DeviceLogFacets::Parsed parsed = DeviceLogFacets::parse(entry);
    record.process = parsed.process.toByteArray();
    record.level = parsed.level.toByteArray();
    const qsizetype arrow = text.indexOf(kArrow);
    // A line without a process or an arrow is not dropped: all of its text becomes the message,
    // and the date stays empty.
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
        // The 2 stands for the angle brackets: "Error" has 5 characters, so 7 are skipped for
        // "<Error>".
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

ExitStatus LogCommand::stream(const Options& options, QTextStream& out, QTextStream& err) const
{
    const auto failed = [this, &err](const QString& text) { return fail(err, ExitStatus::Failed, text); };
    // The device console's progress lines go to the diagnostic log, not among the entries.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const StopSignals stop;
    QEventLoop loop;

    DeviceLister lister;
    std::optional<ConnectedDevice> device;
    QString problem;
    for (;;) {
        lister.listNow();
        // Checked straight after listing, so that a signal during the listing or the wait before
        // it gives the signal's status and not a message about a device that is not connected.
        if (stop.received() != 0) {
            return stopped(err, stop.received());
        }
        device = DeviceLister::choose(lister.devices(), options.device, std::nullopt, &problem);
        if (device) {
            break;
        }
        // Waiting can help only when the device is absent: none connected, or the given ID not
        // among them. With two devices and no ID, the command fails at once even with --wait.
        const bool absent = options.device.isEmpty() ? lister.devices().isEmpty() : !lister.find(options.device);
        if (!options.wait || !absent) {
            // Tool problems are told only when the device is absent, as they may be why it was not
            // seen.
            for (const auto tool : { lister.androidProblem(), lister.iosProblem() }) {
                if (tool != DeviceLister::Problem::None && absent) {
                    failed(DeviceLister::problemText(tool));
                }
            }
            return failed(problem);
        }
        // Waits in the event loop for up to 1000 ms rather than sleeping, so that a stop signal
        // can end the pause early.
        QTimer::singleShot(kWaitPollMs, &loop, [&loop] { loop.exit(0); });
        loop.exec();
    }

    // The filters see the whole entry, so --search also matches the date or the process name, in
    // JSON output too. Each entry is flushed, so that a program reading from a pipe gets it at
    // once.
    const auto emitRecord = [&options, &out](const DeviceLogRecord& record) {
        if (!accepts(options, record.entry)) {
            return;
        }
        if (options.json) {
            out << QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact) << '\n';
        } else {
            out << QString::fromUtf8(record.entry);
        }
        out.flush();
    };

    // Never changed below: a log that ends without a stop signal counts as a failure.
    ExitStatus status = ExitStatus::Failed;
    if (device->platform == ConnectedDevice::Platform::Android) {
        AndroidLogCapture capture(*device, emitRecord);
        QObject::connect(&capture, &AndroidLogCapture::ended, &loop, [&] {
            switch (capture.state()) {
            case AndroidLogCapture::State::DeviceGone:
                failed(QStringLiteral("%1 went away; the log ends here").arg(device->displayName()));
                break;
            case AndroidLogCapture::State::AdbMissing:
                failed(DeviceLister::problemText(DeviceLister::Problem::AdbMissing));
                break;
            default:
                failed(QStringLiteral("the log of %1 ended: %2").arg(device->displayName(), capture.details()));
                break;
            }
            loop.exit(0);
        });
        capture.start();
        loop.exec();
        // After a signal the loop returns with the capture still running, so it is stopped here in
        // either case. The capture lives in this block and goes before the loop and the streams
        // its handlers use.
        capture.stop();
    } else {
        // This capture delivers shaped bytes only, so the fields are recovered from the text; the
        // Android capture hands over finished records.
        DeviceLogCapture capture([&](QByteArrayView entry) { emitRecord(recordOfIosEntry(entry)); });
        QObject::connect(&capture, &DeviceLogCapture::ended, &loop, [&] {
            failed(capture.status().state == DeviceLogStatus::State::NotStarted
                    ? QStringLiteral("the device console could not be started")
                    : QStringLiteral("%1 went away; the log ends here").arg(device->displayName()));
            loop.exit(0);
        });
        capture.start(Resources::path(QStringLiteral("deviceconsole")));
        loop.exec();
        capture.stop();
    }
    // A stop signal ends every event loop; the capture has ended above, adb with it.
    return stop.received() != 0 ? stopped(err, stop.received()) : status;
}
