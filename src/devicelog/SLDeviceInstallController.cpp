// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/SLDeviceInstallController.h"

#include "devicelog/DeviceLister.h"
#include "platform/Localization.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

// Lets the user pick a connected device and installs one package on it. Each listing from m_lister
// refills the combo box and m_devices together, so that an index in the box is also an index into
// m_devices. install() starts a DeviceInstaller, whose progress signal feeds the bar and the
// details and whose finished signal leads to finishInstall(). Whether that installer is running
// decides if a new listing may change the message and the install button, and if the cancel button
// stops the install or closes the window.
SLDeviceInstallController::SLDeviceInstallController(const QString& packagePath, QWidget* parent)
    : QDialog(parent)
    , m_packagePath(packagePath)
    , m_platform(DeviceInstaller::platformOf(packagePath))
    , m_lister(new DeviceLister(this))
{
    setObjectName(QStringLiteral("SLDeviceInstallController"));
    setWindowTitle(L("DeviceInstallTitle"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("installMessage"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(new QLabel(L("DeviceInstallDevice"), this));
    m_deviceBox = new QComboBox(this);
    m_deviceBox->setObjectName(QStringLiteral("installDeviceBox"));
    deviceRow->addWidget(m_deviceBox, 1);
    m_refreshButton = new QPushButton(L("DeviceInstallRefresh"), this);
    deviceRow->addWidget(m_refreshButton);
    layout->addLayout(deviceRow);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("installProgress"));
    m_progress->setRange(0, 100);
    m_progress->hide();
    layout->addWidget(m_progress);

    m_details = new QPlainTextEdit(this);
    m_details->setObjectName(QStringLiteral("installDetails"));
    m_details->setReadOnly(true);
    // Past this many lines the oldest are dropped as new ones are appended, so a talkative tool
    // cannot grow the view without limit.
    m_details->setMaximumBlockCount(2000);
    m_details->hide();
    layout->addWidget(m_details, 1);

    auto* buttons = new QHBoxLayout;
    m_detailsButton = new QPushButton(L("DeviceInstallDetails"), this);
    m_detailsButton->setCheckable(true);
    // Stays off until finishInstall() finds text to show.
    m_detailsButton->setEnabled(false);
    buttons->addWidget(m_detailsButton);
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(L("DeviceInstallClose"), this);
    m_cancelButton->setObjectName(QStringLiteral("installCancelButton"));
    m_installButton = new QPushButton(L("DeviceInstallButton"), this);
    m_installButton->setObjectName(QStringLiteral("installButton"));
    m_installButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_installButton);
    layout->addLayout(buttons);

    // The view follows the button's checked state, so finishInstall() opens the details just by
    // checking it.
    connect(m_detailsButton, &QPushButton::toggled, m_details, &QWidget::setVisible);
    connect(m_refreshButton, &QPushButton::clicked, this, &SLDeviceInstallController::refresh);
    connect(m_installButton, &QPushButton::clicked, this, &SLDeviceInstallController::install);
    connect(m_cancelButton, &QPushButton::clicked, this, &SLDeviceInstallController::reject);
    connect(m_lister, &DeviceLister::listed, this, &SLDeviceInstallController::fillDevices);
    resize(480, 160);
    // Needs every widget above. It gives the message and the install button a state before the
    // first answer, and comes before refresh() because it enables the refresh button that
    // refresh() turns off while a listing is under way.
    fillDevices();
    refresh();
}

SLDeviceInstallController::~SLDeviceInstallController() = default;

// The button stays off until the lister's listed signal brings fillDevices(), which turns it on
// again.
void SLDeviceInstallController::refresh()
{
    m_refreshButton->setEnabled(false);
    m_lister->list();
}

void SLDeviceInstallController::fillDevices()
{
    m_refreshButton->setEnabled(true);
    // Read before the box is cleared, as clearing loses the selection; the id finds the same
    // device again even if its position has changed.
    const QString chosen = m_deviceBox->currentData().toString();
    m_devices.clear();
    m_deviceBox->clear();
    // The default model of a combo box holds standard items, which can be disabled one by one: a
    // device that is not ready is shown but cannot be picked.
    auto* items = qobject_cast<QStandardItemModel*>(m_deviceBox->model());
    int ready = 0;
    for (const ConnectedDevice& device : m_lister->devices()) {
        // A package whose platform is not known matches no device, so the list stays empty and the
        // message below says why.
        if (!m_platform || device.platform != *m_platform) {
            continue;
        }
        m_devices.append(device);
        m_deviceBox->addItem(device.isReady()
                ? device.displayName()
                : L("DeviceLogSourceAndroidNotReady")
                      .arg(device.displayName(),
                          device.state == QLatin1String("unauthorized") ? L("DeviceLogStateUnauthorized")
                                                                        : device.state),
            device.id);
        if (!device.isReady() && items) {
            items->item(m_deviceBox->count() - 1)->setEnabled(false);
        } else {
            ++ready;
            // The first ready device is taken as a fallback and gives way to the one chosen
            // before. With A and B ready and B chosen, A is selected first and then B; with A
            // chosen, B changes nothing, since it is the second ready one.
            if (device.id == chosen || ready == 1) {
                m_deviceBox->setCurrentIndex(m_deviceBox->count() - 1);
            }
        }
    }
    const QString file = QFileInfo(m_packagePath).fileName();
    // During an install the message and the install button belong to that install, so a listing
    // that arrives then leaves them alone.
    if (!m_installer || !m_installer->isRunning()) {
        if (!m_platform) {
            m_message->setText(L("DeviceInstallNotAPackage"));
        } else if (ready == 0) {
            m_message->setText(L("DeviceInstallNoDevice").arg(file));
        } else {
            m_message->setText(L("DeviceInstallReady").arg(file));
        }
        m_installButton->setEnabled(ready > 0);
    }
    Q_EMIT devicesListed();
}

QString SLDeviceInstallController::outcomeMessage(
    DeviceInstaller::Outcome outcome, const ConnectedDevice& device, const QString& file)
{
    using Outcome = DeviceInstaller::Outcome;
    // There is no default case, so that a compiler can warn when an outcome is added without a
    // message; the empty string after the switch is for values outside the enum.
    switch (outcome) {
    case Outcome::Installed:
        return L("DeviceInstallInstalled").arg(file, device.displayName());
    case Outcome::NotEnoughSpace:
        return L("DeviceInstallNotEnoughSpace");
    case Outcome::SignatureRefused:
        return L("DeviceInstallSignatureRefused");
    case Outcome::NotTrusted:
        return L("DeviceInstallNotTrusted");
    case Outcome::ProfileLacksDevice:
        return L("DeviceInstallProfileLacksDevice").arg(device.id);
    case Outcome::WrongPlatform:
        return L("DeviceInstallWrongPlatform");
    case Outcome::NotAPackage:
        return L("DeviceInstallNotAPackage");
    case Outcome::ToolMissing:
        return L("DeviceInstallToolMissing");
    case Outcome::DeviceNotFound:
        return L("DeviceInstallDeviceNotFound");
    case Outcome::Failed:
        return L("DeviceInstallFailed");
    case Outcome::TimedOut:
        return L("DeviceInstallTimedOut");
    case Outcome::Cancelled:
        return L("DeviceInstallCancelled");
    }
    return {};
}

void SLDeviceInstallController::install()
{
    const int index = m_deviceBox->currentIndex();
    // Checked here as well as through the disabled button, since other code can call install()
    // directly. The index is -1 when the box is empty.
    if ((m_installer && m_installer->isRunning()) || index < 0 || index >= m_devices.size()
        || !m_devices[index].isReady()) {
        return;
    }
    // A copy, because a listing during the install clears m_devices.
    const ConnectedDevice device = m_devices[index];
    // The installer of the last run is kept until now, so that its outcome and details can still
    // be read after it finished.
    delete m_installer;
    m_installer = new DeviceInstaller(m_packagePath, device, this);
    connect(m_installer, &DeviceInstaller::progressChanged, this, [this](int percent, const QString& line) {
        // A negative percentage comes with a line of text alone and leaves the bar as it is; the
        // first real one ends the busy display by restoring the range.
        if (percent >= 0) {
            m_progress->setRange(0, 100);
            m_progress->setValue(percent);
        }
        m_details->appendPlainText(line);
    });
    connect(m_installer, &DeviceInstaller::finished, this, &SLDeviceInstallController::finishInstall);
    m_details->clear();
    m_message->setText(L("DeviceInstallRunning").arg(QFileInfo(m_packagePath).fileName(), device.displayName()));
    // Busy until the tool tells a percentage, if it ever does.
    m_progress->setRange(0, 0);
    m_progress->show();
    setRunning(true);
    // Comes last: the signals are connected and the controls locked by now, so even an install
    // that finished at once would have finishInstall() run after setRunning(true).
    m_installer->start();
}

void SLDeviceInstallController::finishInstall()
{
    const DeviceInstaller::Outcome outcome = m_installer->outcome();
    setRunning(false);
    m_progress->setRange(0, 100);
    // Restoring the range ends the busy display; the bar then stays, full, after a success and is
    // hidden after any other outcome.
    m_progress->setValue(outcome == DeviceInstaller::Outcome::Installed ? 100 : 0);
    m_progress->setVisible(outcome == DeviceInstaller::Outcome::Installed);
    m_message->setText(outcomeMessage(outcome, m_installer->device(), QFileInfo(m_packagePath).fileName()));
    // The tool's whole text, not only its progress lines, goes under the details.
    if (!m_installer->details().isEmpty()) {
        // Replaces the lines gathered during the run, so they do not appear twice.
        m_details->setPlainText(m_installer->details());
    }
    m_detailsButton->setEnabled(!m_details->document()->isEmpty());
    // A failure opens the details by itself; after a success or a cancel the user's own choice
    // stands.
    if (outcome != DeviceInstaller::Outcome::Installed && outcome != DeviceInstaller::Outcome::Cancelled
        && !m_details->document()->isEmpty()) {
        m_detailsButton->setChecked(true);
    }
    // Sent last, so that receivers find the window in its final state.
    Q_EMIT installFinished(outcome);
}

void SLDeviceInstallController::setRunning(bool running)
{
    m_installButton->setEnabled(!running);
    m_deviceBox->setEnabled(!running);
    m_refreshButton->setEnabled(!running);
    m_cancelButton->setText(running ? L("DeviceInstallCancel") : L("DeviceInstallClose"));
}

// Asks the installer to stop; the controls are put back by finishInstall() on the finished signal,
// not here.
void SLDeviceInstallController::cancel()
{
    if (m_installer && m_installer->isRunning()) {
        m_installer->cancel();
    }
}

void SLDeviceInstallController::reject()
{
    // Cancel stops an install under way first; closing the window stops it too.
    if (m_installer && m_installer->isRunning()) {
        m_installer->cancel();
        // A press on the cancel button during an install ends here and leaves the window open to
        // show the outcome; the next press, with nothing running, closes it. Escape or the
        // window's close button does not come from that sender and goes on to close.
        if (sender() == m_cancelButton) {
            return;
        }
    }
    QDialog::reject();
}

void DeviceInstallShell::installOnDevice(const QString& packagePath, QWidget* window)
{
    auto* controller = new SLDeviceInstallController(packagePath, window);
    // open() returns at once and nobody keeps the pointer, so the window has to delete itself when
    // it closes.
    controller->setAttribute(Qt::WA_DeleteOnClose);
    controller->open();
}
