// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/InstallCommand.h"

#include "devicelog/DeviceInstaller.h"
#include "devicelog/DeviceLister.h"
#include "platform/StopSignals.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>
#include <csignal>

// Installs one package on one device and waits for the result. run() checks the options and passes
// them to install(), which checks the package, picks a device of its platform and starts a
// DeviceInstaller. A local event loop then waits until the installer finishes or a stop signal
// arrives. Progress and failures go to the error stream, and only the success line goes to the
// output stream.
InstallCommand::InstallCommand()
    : Command(QStringLiteral("install"), QStringLiteral("install an .apk or .ipa on a connected device"))
{
    addArgument({ QStringLiteral("FILE"), QStringLiteral("an .apk or an .ipa") });
    addOption({ QStringLiteral("device"),
        QStringLiteral("the device's adb serial or UDID (zeph-uploader devices); without it the only one of the "
                       "package's platform"),
        QStringLiteral("ID") });
    setNotes(
        QStringLiteral("An .apk is installed with adb install -r, an .ipa with ideviceinstaller -i; an .ipa whose\n"
                       "provisioning profile does not list the device is refused before anything runs.\n"
                       "Exit status: 0 installed, 1 not installed, 2 bad arguments or no package, 130 or 143 stopped\n"
                       "by SIGINT (Ctrl-C) or SIGTERM.\n"));
}

ExitStatus InstallCommand::run(const QCommandLineParser& parser, QTextStream& out, QTextStream& err)
{
    // An empty ID has to be refused here: install() receives an empty string for a missing
    // --device as well and could not tell the two apart.
    if (parser.isSet(QStringLiteral("device")) && parser.value(QStringLiteral("device")).isEmpty()) {
        err << usageError(QStringLiteral("--device needs an ID")) << '\n';
        return ExitStatus::BadArguments;
    }
    // constFirst() needs a non-empty list, so FILE must have been given by the time this runs.
    return install(parser.positionalArguments().constFirst(), parser.value(QStringLiteral("device")), out, err);
}

ExitStatus InstallCommand::install(
    const QString& packagePath, const QString& deviceId, QTextStream& out, QTextStream& err) const
{
    const std::optional<ConnectedDevice::Platform> platform = DeviceInstaller::platformOf(packagePath);
    if (!platform) {
        err << "zeph-uploader: install: " << packagePath << " is not an .apk or an .ipa\n";
        return ExitStatus::BadArguments;
    }
    if (!QFileInfo(packagePath).isFile()) {
        err << "zeph-uploader: install: " << packagePath << " cannot be read\n";
        return ExitStatus::BadArguments;
    }
    DeviceLister lister;
    lister.listNow();
    QString problem;
    const std::optional<ConnectedDevice> device = DeviceLister::choose(lister.devices(), deviceId, platform, &problem);
    if (!device) {
        // Only the tools of the package's own platform matter: for an .apk, a problem with the iOS
        // tools is not mentioned. The tool problem is printed first as the likely cause, and the
        // second fail() gives the status.
        const DeviceLister::Problem tool
            = *platform == ConnectedDevice::Platform::Android ? lister.androidProblem() : lister.iosProblem();
        if (tool != DeviceLister::Problem::None) {
            fail(err, ExitStatus::Failed, DeviceLister::problemText(tool));
        }
        return fail(err, ExitStatus::Failed, problem);
    }
    const StopSignals stop;
    DeviceInstaller installer(packagePath, *device);
    QEventLoop loop;
    // The signal ends the loop; the install tool is killed before anything else happens.
    QObject::connect(&stop, &StopSignals::stopRequested, &installer, &DeviceInstaller::cancel);
    // finished() must arrive while the loop runs, since a quit() before exec() has no effect and
    // the wait would go on.
    QObject::connect(&installer, &DeviceInstaller::finished, &loop, &QEventLoop::quit);
    // Starting at -1 lets 0% be printed. Reports of 10, 10 and 11 print two lines, and a negative
    // percentage prints none.
    int lastPercent = -1;
    QObject::connect(&installer, &DeviceInstaller::progressChanged, &loop, [&](int percent, const QString&) {
        if (percent >= 0 && percent != lastPercent) {
            lastPercent = percent;
            err << "zeph-uploader: install: " << percent << "%\n";
            err.flush();
        }
    });
    err << "zeph-uploader: install: installing " << QFileInfo(packagePath).fileName() << " on " << device->displayName()
        << '\n';
    err.flush();
    installer.start();
    loop.exec();
    installer.cancel(); // nothing to do unless the loop ended early
    // The signal is looked at before the outcome, so a stopped run gives the signal's status
    // whatever the installer reports.
    if (stop.received() != 0) {
        return stopped(err, stop.received());
    }
    if (installer.outcome() == DeviceInstaller::Outcome::Installed) {
        out << "installed " << QFileInfo(packagePath).fileName() << " on " << device->displayName() << '\n';
        return ExitStatus::Success;
    }
    err << "zeph-uploader: install: " << DeviceInstaller::outcomeText(installer.outcome()) << '\n';
    // The details go below the reason, each line indented by two spaces to set them apart from
    // this command's own messages.
    const QString details = installer.details();
    if (!details.isEmpty()) {
        for (const QString& line : details.split(QLatin1Char('\n'))) {
            err << "  " << line << '\n';
        }
    }
    err.flush();
    return ExitStatus::Failed;
}
