// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceLister.h"

#include "devicelog/DeviceToolRun.h"

#include <QEventLoop>
#include <QTimer>

namespace {
/** Words of ideviceinfo when the device has not trusted this computer (or is locked with a passcode). */
bool saysNotTrusted(const QByteArray& output)
{
    // Asked only after ideviceinfo has failed. The phrases are matched with their exact case, and
    // one of them is enough.
    return output.contains("Pairing dialog response pending") || output.contains("Could not connect to lockdownd")
        || output.contains("Invalid HostID") || output.contains("PasswordProtected") || output.contains("not paired")
        || output.contains("user denied pairing");
}
} // namespace

DeviceLister::DeviceLister(QObject* parent)
    : QObject(parent)
{
}

DeviceLister::~DeviceLister() = default;

QString DeviceLister::problemText(Problem problem)
{
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::AdbMissing:
        return QStringLiteral("adb is not installed: install it (Debian package adb) to use Android devices");
    case Problem::AdbFailed:
        return QStringLiteral("adb could not list the Android devices");
    case Problem::IosToolsMissing:
        return QStringLiteral(
            "idevice_id is not installed: install it (Debian package libimobiledevice-utils) to use iOS devices");
    case Problem::IosFailed:
        return QStringLiteral("idevice_id could not list the iOS devices");
    }
    return {};
}

std::optional<ConnectedDevice> DeviceLister::choose(const QList<ConnectedDevice>& devices, const QString& id,
    std::optional<ConnectedDevice::Platform> platform, QString* problem)
{
    // The words for the messages below, which name the platform only when the caller asked for
    // one.
    const QString kind = !platform                        ? QStringLiteral("device")
        : *platform == ConnectedDevice::Platform::Android ? QStringLiteral("Android device")
                                                          : QStringLiteral("iOS device");
    // With an id, the first device that has it decides: it is returned or its problem is told, and
    // no other device is chosen in its place. A problem is written through the pointer without a
    // test, so callers must pass a valid one; on success it is left as it was.
    if (!id.isEmpty()) {
        for (const ConnectedDevice& device : devices) {
            if (device.id != id) {
                continue;
            }
            // The order picks the most useful message: a wrong platform before any state, and
            // "unauthorized", which the user can mend, before the general "%1 is %2", as in "Pixel
            // 7 (abc) is offline".
            if (platform && device.platform != *platform) {
                *problem = QStringLiteral("%1 is not an %2").arg(device.displayName(), kind);
            } else if (device.state == QLatin1String("unauthorized")) {
                *problem = QStringLiteral("%1 does not trust this computer: unlock it and accept the prompt on it")
                               .arg(device.displayName());
            } else if (!device.isReady()) {
                *problem = QStringLiteral("%1 is %2").arg(device.displayName(), device.state);
            } else {
                return device;
            }
            return std::nullopt;
        }
        *problem = QStringLiteral("device %1 is not connected").arg(id);
        return std::nullopt;
    }
    QList<ConnectedDevice> ready;
    for (const ConnectedDevice& device : devices) {
        // Only ready devices count, so one ready phone beside an offline one is chosen without
        // asking.
        if (device.isReady() && (!platform || device.platform == *platform)) {
            ready.append(device);
        }
    }
    if (ready.size() == 1) {
        return ready.constFirst();
    }
    if (ready.isEmpty()) {
        *problem = QStringLiteral("no %1 is connected").arg(kind);
    } else {
        // Two ready Android devices A and B give "2 Android devices are connected (A, B): choose
        // one with --device ID".
        QStringList names;
        for (const ConnectedDevice& device : std::as_const(ready)) {
            names.append(device.id);
        }
        *problem = QStringLiteral("%1 %2s are connected (%3): choose one with --device ID")
                       .arg(QString::number(ready.size()), kind, names.join(QStringLiteral(", ")));
    }
    return std::nullopt;
}

// The pointer leads into m_devices, so it must not be kept past the next listing, which replaces
// that list.
const ConnectedDevice* DeviceLister::find(const QString& id) const
{
    for (const ConnectedDevice& device : m_devices) {
        if (device.id == id) {
            return &device;
        }
    }
    return nullptr;
}

void DeviceLister::list()
{
    // A listing under way is not started again; its listed() signal serves the second caller too.
    if (m_pending > 0) {
        return;
    }
    // One share for each platform, counted before either starts, so that the first to end cannot
    // bring the count to zero alone. m_devices keeps the previous result until done() replaces it.
    m_pending = 2;
    m_android.clear();
    m_ios.clear();
    listAndroid();
    listIos();
}

bool DeviceLister::listNow()
{
    QEventLoop loop;
    // Connected before list() is called, so that the signal cannot be missed. If a listing was
    // already under way, the loop waits for that one.
    connect(this, &DeviceLister::listed, &loop, &QEventLoop::quit);
    list();
    // With nothing pending the signal has already been sent, and a loop entered now would wait for
    // one that does not come.
    if (m_pending > 0) {
        loop.exec();
    }
    return m_pending == 0;
}

void DeviceLister::listAndroid()
{
    const QString adb = DeviceToolRun::findTool(QStringLiteral("adb"));
    if (adb.isEmpty()) {
        m_androidProblem = Problem::AdbMissing;
        m_androidDetails.clear();
        // A missing tool still has to give back its share of the count. The zero timer does so
        // from the event loop, so listed() is not emitted inside list().
        QTimer::singleShot(0, this, &DeviceLister::done);
        return;
    }
    auto* run = new DeviceToolRun(adb, { QStringLiteral("devices"), QStringLiteral("-l") }, this);
    run->setTimeLimit(kToolTimeLimitMs);
    run->setOutputLimit(kToolOutputLimit);
    connect(run, &DeviceToolRun::finished, this, [this, run] {
        // The run is the sender of the signal being handled, so it may only be deleted later; its
        // results can still be read below.
        run->deleteLater();
        if (run->succeeded()) {
            m_android = ConnectedDevice::parseAdbDevices(run->output());
            m_androidProblem = Problem::None;
            m_androidDetails.clear();
        } else {
            // m_android was emptied in list(), so after a failure no Android devices from an
            // earlier listing remain.
            m_androidProblem = Problem::AdbFailed;
            m_androidDetails = QString::fromUtf8(run->allOutput()).trimmed();
        }
        done();
    });
    run->start();
}

void DeviceLister::listIos()
{
    const QString ids = DeviceToolRun::findTool(QStringLiteral("idevice_id"));
    if (ids.isEmpty()) {
        m_iosProblem = Problem::IosToolsMissing;
        m_iosDetails.clear();
        QTimer::singleShot(0, this, &DeviceLister::done);
        return;
    }
    auto* run = new DeviceToolRun(ids, { QStringLiteral("-l") }, this);
    run->setTimeLimit(kToolTimeLimitMs);
    run->setOutputLimit(kToolOutputLimit);
    connect(run, &DeviceToolRun::finished, this, [this, run] {
        run->deleteLater();
        // idevice_id says "ERROR: Unable to retrieve device list!" and fails when usbmuxd is not
        // running, which is also how a computer without any iOS device looks.
        if (run->status() != DeviceToolRun::Status::Finished) {
            m_iosProblem = Problem::IosFailed;
            m_iosDetails = QString::fromUtf8(run->allOutput()).trimmed();
            done();
            return;
        }
        m_iosProblem = Problem::None;
        m_iosDetails.clear();
        // A run that ended with an error is parsed as empty output, which gives no devices and no
        // problem.
        m_ios = ConnectedDevice::parseIdeviceIds(run->succeeded() ? run->output() : QByteArray());
        if (m_ios.isEmpty()) {
            done();
            return;
        }
        // A device described before keeps its name: ideviceinfo talks to the device each time.
        QList<ConnectedDevice> unknown;
        for (ConnectedDevice& device : m_ios) {
            const auto known = m_iosDescribed.constFind(device.id);
            if (known != m_iosDescribed.cend()) {
                // The whole entry is replaced, state included. Only devices that answered are
                // remembered, so that state is the "device" it was stored with.
                device = *known;
            } else {
                unknown.append(device);
            }
        }
        // The count grows before done() below gives up this step's own share; the other way round,
        // listed() could come before the names. With Android finished the count is 1: two unknown
        // devices make it 3, done() leaves 2, and the two answers bring it to 0.
        m_pending += int(unknown.size());
        for (const ConnectedDevice& device : std::as_const(unknown)) {
            describeIos(device);
        }
        done();
    });
    run->start();
}

void DeviceLister::describeIos(const ConnectedDevice& device)
{
    const QString info = DeviceToolRun::findTool(QStringLiteral("ideviceinfo"));
    // Without ideviceinfo the device stays in the list with its id alone and the state "device".
    // Every path through this method leads to one done(), as the caller has counted one for each
    // device.
    if (info.isEmpty()) {
        QTimer::singleShot(0, this, &DeviceLister::done);
        return;
    }
    auto* run = new DeviceToolRun(info, { QStringLiteral("-u"), device.id }, this);
    run->setTimeLimit(kToolTimeLimitMs);
    run->setOutputLimit(kToolOutputLimit);
    // Copied because the parameter refers to a list local to the caller, which is gone when the
    // tool ends. The entry in m_ios is then found again by this id.
    const QString id = device.id;
    connect(run, &DeviceToolRun::finished, this, [this, run, id] {
        run->deleteLater();
        for (ConnectedDevice& listed : m_ios) {
            if (listed.id != id) {
                continue;
            }
            if (run->succeeded()) {
                ConnectedDevice::applyIdeviceInfo(listed, run->output());
                // Only a successful answer is remembered, so a device that is locked or not
                // trusted yet is asked again at the next listing.
                m_iosDescribed.insert(listed.id, listed);
            } else if (saysNotTrusted(run->allOutput())) {
                listed.state = QStringLiteral("unauthorized");
            } else {
                listed.state = QStringLiteral("offline");
            }
        }
        done();
    });
    run->start();
}

void DeviceLister::done()
{
    // Whichever share ends last goes on from here, so the order in which the tools finish does not
    // matter.
    if (--m_pending > 0) {
        return;
    }
    // The list is replaced in one step, Android devices first, before the signal tells receivers
    // to read it.
    m_devices = m_android + m_ios;
    Q_EMIT listed();
}
