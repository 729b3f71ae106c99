// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/ConnectedDevice.h"

#include <QList>

namespace {
/** A word that may stand in a log entry's device place: letters, digits and underscores. */
QString asWord(const QString& text)
{
    QString word;
    word.reserve(text.size());
    for (const QChar c : text) {
        // Each UTF-16 unit is judged alone, so the result is as long as the input: "iPhone14,2"
        // becomes "iPhone14_2", and a character outside the basic plane becomes two underscores.
        word += (c.isLetterOrNumber() || c == QLatin1Char('_')) ? c : QLatin1Char('_');
    }
    return word;
}

// Takes 0x21 to 0x7e, so blanks and control characters fail. A byte from 0x80 up fails whether
// char is signed (it is negative) or unsigned (it is above 0x7e). Empty text fails too, which the
// parsers rely on to drop blank lines.
bool isPrintableAscii(QByteArrayView text)
{
    for (const char c : text) {
        if (c < 0x21 || c > 0x7e) {
            return false;
        }
    }
    return !text.isEmpty();
}
} // namespace

QString ConnectedDevice::platformName() const
{
    return platform == Platform::Android ? QStringLiteral("android") : QStringLiteral("ios");
}

QString ConnectedDevice::displayName() const
{
    if (name.isEmpty() || name == id) {
        return id;
    }
    return QStringLiteral("%1 (%2)").arg(name, id);
}

QString ConnectedDevice::logName() const
{
    // The model comes first and the id is the last resort, so the word is empty only when all
    // three are.
    return asWord(!model.isEmpty() ? model : !name.isEmpty() ? name : id);
}

QJsonObject ConnectedDevice::toJson() const
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("platform"), platformName() },
        { QStringLiteral("name"), name }, { QStringLiteral("model"), model }, { QStringLiteral("state"), state } };
}

QList<ConnectedDevice> ConnectedDevice::parseAdbDevices(QByteArrayView output)
{
    QList<ConnectedDevice> devices;
    for (const QByteArrayView line : QByteArray::fromRawData(output.data(), output.size()).split('\n')) {
        // simplified() turns runs of blanks into one and drops a trailing carriage return, so the
        // split leaves no empty words between the columns.
        const QList<QByteArray> words = line.toByteArray().simplified().split(' ');
        // "List of devices attached", the server's start-up lines, blank lines: not devices.
        if (words.size() < 2 || line.startsWith("List of devices") || line.startsWith('*')
            || !isPrintableAscii(words[0])) {
            continue;
        }
        ConnectedDevice device;
        device.platform = Platform::Android;
        device.id = QString::fromUtf8(words[0]);
        // The state is every word up to the first key:value one ("no permissions (…)" has blanks).
        qsizetype i = 1;
        // "emulator-5554 device product:x model:Pixel_7" gives the state "device", and the loop
        // below then starts at "product:x" and finds the model "Pixel_7".
        QStringList state;
        while (i < words.size() && !words[i].contains(':')) {
            state.append(QString::fromUtf8(words[i]));
            ++i;
        }
        device.state = state.join(QLatin1Char(' '));
        for (; i < words.size(); ++i) {
            const QByteArray& word = words[i];
            if (word.startsWith("model:")) {
                device.model = QString::fromUtf8(word.mid(6));
            }
        }
        // The second word already held a colon, so the line names no state and is not taken as a
        // device.
        if (device.state.isEmpty()) {
            continue;
        }
        // The model keeps its underscores and the name gets blanks: "Pixel_7" and "Pixel 7".
        // Without a model the name stays empty, and displayName() falls back to the id.
        device.name = QString(device.model).replace(QLatin1Char('_'), QLatin1Char(' '));
        devices.append(device);
    }
    return devices;
}

QList<ConnectedDevice> ConnectedDevice::parseIdeviceIds(QByteArrayView output)
{
    QList<ConnectedDevice> devices;
    for (const QByteArray& raw : QByteArray::fromRawData(output.data(), output.size()).split('\n')) {
        // "UDID" or, with newer tools, "UDID (USB)".
        const QByteArray udid = raw.trimmed().split(' ').constFirst();
        if (!isPrintableAscii(udid)) {
            continue;
        }
        ConnectedDevice device;
        device.platform = Platform::iOS;
        device.id = QString::fromUtf8(udid);
        // The tool's list tells no state, so the device counts as ready until DeviceLister asks it
        // for its details and may change this.
        device.state = QStringLiteral("device");
        bool seen = false;
        for (const ConnectedDevice& other : std::as_const(devices)) {
            // An id that is listed twice gives one device, the first.
            seen = seen || other.id == device.id;
        }
        if (!seen) {
            devices.append(device);
        }
    }
    return devices;
}

void ConnectedDevice::applyIdeviceInfo(ConnectedDevice& device, QByteArrayView output)
{
    for (const QByteArray& line : QByteArray::fromRawData(output.data(), output.size()).split('\n')) {
        const qsizetype colon = line.indexOf(": ");
        // Skips lines without the separator (-1) and lines with an empty key (0). The first
        // separator counts, so "DeviceName: Lab: iPad" gives the value "Lab: iPad".
        if (colon <= 0) {
            continue;
        }
        const QByteArray key = line.left(colon);
        const QString value = QString::fromUtf8(line.mid(colon + 2)).trimmed();
        // Other keys are passed over, and a field whose key does not occur keeps the value it had.
        if (key == "DeviceName") {
            device.name = value;
        } else if (key == "ProductType") {
            device.model = value;
        }
    }
}
