// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/DeviceInstaller.h"

#include "devicelog/DeviceToolRun.h"
#include "formats/PropertyList.h"
#include "formats/ZipArchive.h"
#include "packages/ProvisioningProfile.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

namespace {
// The search is case-sensitive and finds a word anywhere in the text, which is why classify()
// lists some phrases in two spellings.
bool containsAny(const QByteArray& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.contains(word)) {
            return true;
        }
    }
    return false;
}

/** The property list of the app's embedded profile in an .ipa; empty without one. */
QVariantMap embeddedProfile(const QString& ipaPath)
{
    ZipArchive package;
    // A package that cannot be opened gives the same empty map as one without a profile, so
    // checkBefore() lets it through to the tool.
    if (!package.open(ipaPath)) {
        return {};
    }
    // [^/]+ allows a single folder below Payload, so the profile of an extension deeper inside the
    // app does not match.
    static const QRegularExpression inApp(QStringLiteral("^Payload/[^/]+\\.app/embedded\\.mobileprovision$"));
    for (const ZipEntryInfo& entry : package.entries()) {
        if (entry.isReadableFile() && inApp.match(entry.path).hasMatch()) {
            // The first match decides. The size limit bounds what is read into memory, and a
            // failed read counts as no profile.
            const std::optional<QByteArray> bytes = package.read(entry, PropertyList::maxBytes);
            return bytes ? ProvisioningProfile::propertyListOfBytes(*bytes) : QVariantMap();
        }
    }
    return {};
}
} // namespace

DeviceInstaller::DeviceInstaller(const QString& packagePath, const ConnectedDevice& device, QObject* parent)
    : QObject(parent)
    , m_packagePath(packagePath)
    , m_device(device)
{
}

DeviceInstaller::~DeviceInstaller() = default;

std::optional<ConnectedDevice::Platform> DeviceInstaller::platformOf(const QString& packagePath)
{
    // Only the last extension counts, in any case of letters: "App.IPA" is for iOS. The contents
    // are not looked at.
    const QString suffix = QFileInfo(packagePath).suffix().toLower();
    if (suffix == QLatin1String("apk")) {
        return ConnectedDevice::Platform::Android;
    }
    if (suffix == QLatin1String("ipa")) {
        return ConnectedDevice::Platform::iOS;
    }
    return std::nullopt;
}

std::optional<DeviceInstaller::Outcome> DeviceInstaller::checkBefore(
    const QString& packagePath, const ConnectedDevice& device)
{
    const std::optional<ConnectedDevice::Platform> platform = platformOf(packagePath);
    // isFile() also turns away a folder named like a package and a path that does not exist.
    if (!platform || !QFileInfo(packagePath).isFile()) {
        return Outcome::NotAPackage;
    }
    if (*platform != device.platform) {
        return Outcome::WrongPlatform;
    }
    if (*platform != ConnectedDevice::Platform::iOS) {
        return std::nullopt;
    }
    const QVariantMap profile = embeddedProfile(packagePath);
    // An empty map means there is nothing to judge by, so it must not be taken for a profile that
    // lacks the device.
    if (profile.isEmpty() || profile.value(QStringLiteral("ProvisionsAllDevices")).toBool()) {
        return std::nullopt;
    }
    // A profile without a device list (the store's) installs on no device at all.
    const QVariantList listed = profile.value(QStringLiteral("ProvisionedDevices")).toList();
    for (const QVariant& udid : listed) {
        // The case of the hexadecimal letters in a UDID carries no meaning, so it must not decide
        // the match.
        if (udid.toString().compare(device.id, Qt::CaseInsensitive) == 0) {
            return std::nullopt;
        }
    }
    return Outcome::ProfileLacksDevice;
}

DeviceInstaller::Outcome DeviceInstaller::classify(
    ConnectedDevice::Platform platform, bool exitedCleanly, const QByteArray& output)
{
    // The tool's words are looked at before its exit status, so a known failure is told even when
    // the tool exits with 0. The groups are tried in order and the first hit wins: output with
    // both "INSUFFICIENT_STORAGE" and "not found" is NotEnoughSpace.
    if (containsAny(output,
            { "INSUFFICIENT_STORAGE", "OutOfSpace", "InsufficientSpace", "not enough space", "No space left",
                "Not enough space" })) {
        return Outcome::NotEnoughSpace;
    }
    if (containsAny(output,
            { "NO_CERTIFICATES", "INCONSISTENT_CERTIFICATES", "UPDATE_INCOMPATIBLE", "SHARED_USER_INCOMPATIBLE",
                "signatures do not match", "VERIFICATION_FAILURE", "ApplicationVerificationFailed", "code signature",
                "0xe8008015", "0xe800801c", "SignatureVerification" })) {
        return Outcome::SignatureRefused;
    }
    if (containsAny(output,
            { "device unauthorized", "Pairing dialog response pending", "Could not connect to lockdownd",
                "PasswordProtected", "Invalid HostID", "not paired", "user denied pairing" })) {
        return Outcome::NotTrusted;
    }
    // "not found" is the broadest phrase, so it comes after the more telling ones.
    if (containsAny(output, { "not found", "no devices/emulators found", "No device found" })) {
        return Outcome::DeviceNotFound;
    }
    if (platform == ConnectedDevice::Platform::Android) {
        // adb prints what pm said; without the shell protocol its exit status says nothing.
        return exitedCleanly && output.contains("Success") && !output.contains("Failure") ? Outcome::Installed
                                                                                          : Outcome::Failed;
    }
    // For iOS no word of success is asked for: exit status 0 and no "ERROR" in capitals is enough.
    return exitedCleanly && !output.contains("ERROR") ? Outcome::Installed : Outcome::Failed;
}

int DeviceInstaller::progressOf(const QByteArray& line)
{
    // ideviceinstaller: "Install: CopyingApplication (40%)"; adb: "[ 42%] /data/local/tmp/app.apk".
    static const QRegularExpression percent(QStringLiteral(R"((?:\(|\[)\s*(\d{1,3})%(?:\)|\]))"));
    // "[ 42%] /data/x" gives 42 and "Install: Copying (40%)" gives 40. A percentage outside
    // brackets is not taken, and "(250%)" is held to 100 below.
    const QRegularExpressionMatch match = percent.match(QString::fromUtf8(line));
    if (!match.hasMatch()) {
        return -1;
    }
    return std::min(100, match.captured(1).toInt());
}

QString DeviceInstaller::outcomeText(Outcome outcome)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when an Outcome is added.
    switch (outcome) {
    case Outcome::Installed:
        return QStringLiteral("installed");
    case Outcome::NotEnoughSpace:
        return QStringLiteral("the device has not enough space for the app");
    case Outcome::SignatureRefused:
        return QStringLiteral("the device refuses the package's signature");
    case Outcome::NotTrusted:
        return QStringLiteral("the device does not trust this computer: unlock it and accept the prompt on it");
    case Outcome::ProfileLacksDevice:
        return QStringLiteral("the package's provisioning profile does not list this device");
    case Outcome::WrongPlatform:
        return QStringLiteral("the package is not for this device's platform");
    case Outcome::NotAPackage:
        return QStringLiteral("not an .apk or .ipa file");
    case Outcome::ToolMissing:
        return QStringLiteral("the install tool is not installed");
    case Outcome::DeviceNotFound:
        return QStringLiteral("the device is not connected");
    case Outcome::Failed:
        return QStringLiteral("the install failed");
    case Outcome::TimedOut:
        return QStringLiteral("the install took too long and was stopped");
    case Outcome::Cancelled:
        return QStringLiteral("the install was cancelled");
    }
    return {};
}

void DeviceInstaller::start()
{
    // An installer works once: a call while it runs or after it has finished does nothing. Another
    // try needs a new object.
    if (m_running || m_finished) {
        return;
    }
    // Set before the checks, so that cancel() also works while a queued finish() below is still
    // waiting.
    m_running = true;
    if (const std::optional<Outcome> problem = checkBefore(m_packagePath, m_device)) {
        // The zero timer puts finish() off until the event loop runs, so finished() is not emitted
        // from inside start() and a caller may still connect after calling it. With this as
        // context, the call is dropped if the installer is destroyed first.
        QTimer::singleShot(0, this, [this, outcome = *problem] { finish(outcome, {}); });
        return;
    }
    const bool android = m_device.platform == ConnectedDevice::Platform::Android;
    const QString tool = DeviceToolRun::findTool(android ? QStringLiteral("adb") : QStringLiteral("ideviceinstaller"));
    if (tool.isEmpty()) {
        QTimer::singleShot(0, this, [this] { finish(Outcome::ToolMissing, {}); });
        return;
    }
    // An absolute path does not depend on the tool's working directory, and a file name that
    // begins with a dash cannot be read as an option.
    const QString path = QFileInfo(m_packagePath).absoluteFilePath();
    const QStringList arguments = android
        ? QStringList { QStringLiteral("-s"), m_device.id, QStringLiteral("install"), QStringLiteral("-r"), path }
        : QStringList { QStringLiteral("-u"), m_device.id, QStringLiteral("-i"), path };
    m_run = new DeviceToolRun(tool, arguments, this);
    m_run->setTimeLimit(kTimeLimitMs);
    m_run->setOutputLimit(kOutputLimit);
    connect(m_run, &DeviceToolRun::outputRead, this, [this](const QByteArray& piece) {
        // Output comes in pieces that need not end where a line ends. "[ 4" is kept here until
        // "2%] x" and its newline arrive, and then one signal with 42 goes out.
        m_partialLine += piece;
        // Progress lines end with a newline or, on a terminal-minded tool, a carriage return.
        for (;;) {
            const auto end = std::find_if(
                m_partialLine.cbegin(), m_partialLine.cend(), [](char c) { return c == '\n' || c == '\r'; });
            if (end == m_partialLine.cend()) {
                break;
            }
            const qsizetype length = end - m_partialLine.cbegin();
            const QByteArray line = m_partialLine.left(length).trimmed();
            // The line was copied out first, since removing bytes invalidates the iterator. The
            // extra 1 takes the terminator along; after "\r\n" an empty line remains, which the
            // test below skips.
            m_partialLine.remove(0, length + 1);
            if (!line.isEmpty()) {
                Q_EMIT progressChanged(progressOf(line), QString::fromUtf8(line));
            }
        }
    });
    connect(m_run, &DeviceToolRun::finished, this, [this, android] {
        DeviceToolRun* run = m_run;
        const QString said = QString::fromUtf8(run->allOutput()).trimmed();
        switch (run->status()) {
        // Only a run with this status is judged by its exit code and words. The other statuses
        // lead straight to an outcome, whatever the tool printed.
        case DeviceToolRun::Status::Finished:
            finish(classify(android ? ConnectedDevice::Platform::Android : ConnectedDevice::Platform::iOS,
                       run->exitCode() == 0, run->allOutput()),
                said);
            break;
        case DeviceToolRun::Status::Cancelled:
            finish(Outcome::Cancelled, said);
            break;
        case DeviceToolRun::Status::TimedOut:
            finish(Outcome::TimedOut, said);
            break;
        case DeviceToolRun::Status::NotFound:
            finish(Outcome::ToolMissing, said);
            break;
        default:
            finish(Outcome::Failed, said);
            break;
        }
    });
    m_run->start();
}

void DeviceInstaller::cancel()
{
    // With a tool running, the outcome comes later through its finished handler. Without one,
    // start() has only queued a result: finish() runs at once here, and the queued call then finds
    // m_finished set.
    if (m_run) {
        m_run->cancel();
    } else if (m_running) {
        finish(Outcome::Cancelled, {});
    }
}

void DeviceInstaller::finish(Outcome outcome, const QString& details)
{
    // The first outcome stands; later calls change nothing and emit nothing, so finished() comes
    // once.
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_running = false;
    m_outcome = outcome;
    m_details = details;
    // Emitted last, so that receivers already find isRunning() false and the final outcome and
    // details.
    Q_EMIT finished();
}
