// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/InstallCommand.h"

#include "devicelog/DeviceInstaller.h"
#include "devicelog/DeviceLister.h"
#include "devicelog/StopSignal.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>

QString InstallCommand::usage()
{
    return QStringLiteral("Usage: zeph-uploader install FILE [--device ID]\n"
                          "Installs an .apk (adb install -r) or an .ipa (ideviceinstaller -i) on a connected device\n"
                          "of its platform; without --device, the only one connected (zeph-uploader devices lists\n"
                          "them). Exit status: 0 installed, 1 not installed, 2 bad arguments, 130 stopped.\n");
}

int InstallCommand::runCommand(const QStringList& arguments)
{
    QTextStream err(stderr);
    QString path;
    QString device;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help")) {
            QTextStream(stdout) << usage();
            return 0;
        }
        if (argument == QLatin1String("--device") || argument.startsWith(QLatin1String("--device="))) {
            const QString value = argument.contains(QLatin1Char('=')) ? argument.section(QLatin1Char('='), 1)
                : i + 1 < arguments.size()                            ? arguments[++i]
                                                                      : QString();
            if (value.isEmpty() || !device.isEmpty()) {
                err << "zeph-uploader: install: --device takes one ID\n" << usage();
                return 2;
            }
            device = value;
        } else if (argument.startsWith(QLatin1String("--")) || !path.isEmpty()) {
            err << "zeph-uploader: install: unknown argument " << argument << '\n' << usage();
            return 2;
        } else {
            path = argument;
        }
    }
    if (path.isEmpty()) {
        err << "zeph-uploader: install: install needs a FILE (an .apk or an .ipa)\n" << usage();
        return 2;
    }
    return run(path, device);
}

int InstallCommand::run(const QString& packagePath, const QString& deviceId)
{
    QTextStream err(stderr);
    const auto fail = [&err](const QString& text) {
        err << "zeph-uploader: install: " << text << '\n';
        err.flush();
        return 1;
    };
    const std::optional<ConnectedDevice::Platform> platform = DeviceInstaller::platformOf(packagePath);
    if (!platform) {
        err << "zeph-uploader: install: " << packagePath << " is not an .apk or an .ipa\n";
        return 2;
    }
    if (!QFileInfo(packagePath).isFile()) {
        err << "zeph-uploader: install: " << packagePath << " cannot be read\n";
        return 2;
    }
    DeviceLister lister;
    lister.listNow();
    QString problem;
    const std::optional<ConnectedDevice> device = DeviceLister::choose(lister.devices(), deviceId, platform, &problem);
    if (!device) {
        const DeviceLister::Problem tool
            = *platform == ConnectedDevice::Platform::Android ? lister.androidProblem() : lister.iosProblem();
        if (tool != DeviceLister::Problem::None) {
            fail(DeviceLister::problemText(tool));
        }
        return fail(problem);
    }
    StopSignal stop;
    DeviceInstaller installer(packagePath, *device);
    QEventLoop loop;
    QObject::connect(&stop, &StopSignal::stopRequested, &installer, &DeviceInstaller::cancel);
    QObject::connect(&installer, &DeviceInstaller::finished, &loop, &QEventLoop::quit);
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
    if (installer.outcome() == DeviceInstaller::Outcome::Installed) {
        QTextStream(stdout) << "installed " << QFileInfo(packagePath).fileName() << " on " << device->displayName()
                            << '\n';
        return 0;
    }
    err << "zeph-uploader: install: " << DeviceInstaller::outcomeText(installer.outcome()) << '\n';
    const QString details = installer.details();
    if (!details.isEmpty()) {
        for (const QString& line : details.split(QLatin1Char('\n'))) {
            err << "  " << line << '\n';
        }
    }
    err.flush();
    return installer.outcome() == DeviceInstaller::Outcome::Cancelled ? 130 : 1;
}
