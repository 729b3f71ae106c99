// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/SLDeviceLogDevicePicker.h"

#include "platform/Localization.h"

#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>

// Offers one entry for iOS and one for each Android device as log sources, and keeps them current
// while the box is visible. A timer, showing the box and opening its popup call refresh(), and the
// lister's answer leads to fill(). The choice is held in m_chosenId rather than in the current
// index, so it outlives each refill; an empty id stands for iOS. Refills are silent:
// sourceChanged() comes from a pick by the user or from choose().
SLDeviceLogDevicePicker::SLDeviceLogDevicePicker(QWidget* parent)
    : QComboBox(parent)
    , m_lister(new DeviceLister(this))
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("devicePicker"));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_timer->setInterval(kRefreshIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SLDeviceLogDevicePicker::refresh);
    connect(m_lister, &DeviceLister::listed, this, [this] {
        // Set before the signal goes out, so that a receiver calling note() already gets an
        // answer.
        m_listedOnce = true;
        fill();
        Q_EMIT listed();
    });
    // Choosing the same device again asks for its capture again (after it came back, say).
    connect(this, &QComboBox::activated, this, [this](int index) {
        // The signal comes from the user's picks and not from setCurrentIndex(), so fill() does
        // not end up here. The iOS entry carries an empty id.
        m_chosenId = itemData(index).toString();
        Q_EMIT sourceChanged();
    });
    fill();
}

void SLDeviceLogDevicePicker::showEvent(QShowEvent* event)
{
    QComboBox::showEvent(event);
    refresh();
    // A pause holds back just the timer; showing the box still lists the devices once.
    if (!m_refreshPaused) {
        m_timer->start();
    }
}

void SLDeviceLogDevicePicker::showPopup()
{
    refresh();
    QComboBox::showPopup();
}

void SLDeviceLogDevicePicker::setRefreshPaused(bool paused)
{
    // A repeated call neither lists again nor restarts the interval. While the box is hidden the
    // flag is merely stored, and showEvent() reads it.
    if (paused == m_refreshPaused) {
        return;
    }
    m_refreshPaused = paused;
    if (paused) {
        m_timer->stop();
    } else if (isVisible()) {
        refresh();
        m_timer->start();
    }
}

void SLDeviceLogDevicePicker::hideEvent(QHideEvent* event)
{
    QComboBox::hideEvent(event);
    m_timer->stop();
}

void SLDeviceLogDevicePicker::refresh()
{
    m_lister->list();
}

QString SLDeviceLogDevicePicker::iosTitle() const
{
    QStringList names;
    for (const ConnectedDevice& device : m_lister->devices()) {
        if (device.platform == ConnectedDevice::Platform::iOS) {
            // A device without a name is shown by its id.
            names.append(device.name.isEmpty() ? device.id : device.name);
        }
    }
    return names.isEmpty() ? L("DeviceLogSourceIos")
                           : L("DeviceLogSourceIosNamed").arg(names.join(QStringLiteral(", ")));
}

void SLDeviceLogDevicePicker::fill()
{
    // Clearing, adding and selecting would otherwise report index changes at each refill although
    // the choice is the same. The block ends with this method, so callers send their own signals
    // after it.
    const QSignalBlocker blocker(this);
    clear();
    addItem(iosTitle(), QString());
    auto* items = qobject_cast<QStandardItemModel*>(model());
    // Index 0 is the iOS entry, so 0 after the loop also means that no ready device matched the
    // chosen id.
    int chosen = 0;
    for (const ConnectedDevice& device : m_lister->devices()) {
        if (device.platform != ConnectedDevice::Platform::Android) {
            continue;
        }
        const QString state = device.state == QLatin1String("unauthorized") ? L("DeviceLogStateUnauthorized")
            : device.state == QLatin1String("offline")                      ? L("DeviceLogStateOffline")
                                                                            : device.state;
        const QString title = device.isReady() ? L("DeviceLogSourceAndroid").arg(device.displayName())
                                               : L("DeviceLogSourceAndroidNotReady").arg(device.displayName(), state);
        addItem(title, device.id);
        if (!device.isReady() && items) {
            items->item(count() - 1)->setEnabled(false);
        }
        if (device.id == m_chosenId && device.isReady()) {
            chosen = count() - 1;
        }
    }
    // A chosen device that went stays shown as chosen: its capture says that it has ended.
    if (chosen == 0 && !m_chosenId.isEmpty()) {
        addItem(L("DeviceLogSourceAndroidGone").arg(m_chosenId), m_chosenId);
        if (items) {
            items->item(count() - 1)->setEnabled(false);
        }
        chosen = count() - 1;
    }
    setCurrentIndex(chosen);
}

// Gives nothing for iOS. For a chosen device that is no longer listed it gives a record with just
// the id filled in, so the caller can tell that from no Android choice.
std::optional<ConnectedDevice> SLDeviceLogDevicePicker::chosenAndroidDevice() const
{
    if (m_chosenId.isEmpty()) {
        return std::nullopt;
    }
    if (const ConnectedDevice* device = m_lister->find(m_chosenId)) {
        return *device;
    }
    ConnectedDevice gone;
    gone.id = m_chosenId;
    return gone;
}

// Accepts an empty id, for iOS, or a listed Android device that is ready; a refusal leaves the
// choice as it was. Choosing the current id again succeeds without a signal, unlike picking it in
// the box.
bool SLDeviceLogDevicePicker::choose(const QString& id)
{
    if (!id.isEmpty()) {
        const ConnectedDevice* device = m_lister->find(id);
        if (!device || device->platform != ConnectedDevice::Platform::Android || !device->isReady()) {
            return false;
        }
    }
    if (id != m_chosenId) {
        // Set first, since fill() selects the entry by this id and receivers of the signal read
        // it.
        m_chosenId = id;
        fill();
        Q_EMIT sourceChanged();
    }
    return true;
}

QString SLDeviceLogDevicePicker::note() const
{
    // Before the first listing an empty device list says nothing yet, so there is no note.
    if (!m_listedOnce) {
        return {};
    }
    // The adb problems come before the search for devices, because they explain why none is
    // listed.
    if (m_lister->androidProblem() == DeviceLister::Problem::AdbMissing) {
        return L("DeviceLogNoteAdbMissing");
    }
    if (m_lister->androidProblem() == DeviceLister::Problem::AdbFailed) {
        return L("DeviceLogNoteAdbFailed");
    }
    for (const ConnectedDevice& device : m_lister->devices()) {
        // One Android device is enough to drop the note, even if it is not ready.
        if (device.platform == ConnectedDevice::Platform::Android) {
            return {};
        }
    }
    return L("DeviceLogNoteNoAndroid");
}
