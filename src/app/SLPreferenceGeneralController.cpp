// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SLPreferenceGeneralController.h"

#include "account/SRLoginModel.h"
#include "app/PreferenceSetting.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "ui_SLPreferenceGeneralController.h"

#include <QStyle>

// Both buttons listen to clicked(), which only a user's click or click() emits. Listening to
// toggled() instead would make viewWillAppear() store the value it has just loaded.
SLPreferenceGeneralController::SLPreferenceGeneralController(QWidget* parent)
    : PreferencePane(parent)
    , m_ui(std::make_unique<Ui::SLPreferenceGeneralController>())
{
    m_ui->setupUi(this);
    m_ui->autoCloseButton->setText(L("AutoCloseUploadWindow"));
    m_ui->logoutButton->setText(L("Logout"));
    connect(
        m_ui->autoCloseButton, &QAbstractButton::clicked, this, &SLPreferenceGeneralController::autoCloseButtonClicked);
    connect(m_ui->logoutButton, &QAbstractButton::clicked, this, &SLPreferenceGeneralController::logoutButtonClicked);
}

SLPreferenceGeneralController::~SLPreferenceGeneralController() = default;

QIcon SLPreferenceGeneralController::toolbarItemImage() const
{
    // The style's standard icon is the fallback for when the desktop's icon theme has no
    // "preferences-system".
    return QIcon::fromTheme("preferences-system", style()->standardIcon(QStyle::SP_FileDialogDetailedView));
}

QString SLPreferenceGeneralController::toolbarItemLabel() const
{
    return L("General");
}

QAbstractButton* SLPreferenceGeneralController::autoCloseButton() const
{
    return m_ui->autoCloseButton;
}

QAbstractButton* SLPreferenceGeneralController::logoutButton() const
{
    return m_ui->logoutButton;
}

void SLPreferenceGeneralController::viewWillAppear()
{
    // Read afresh each time, so a value changed in the store while the pane was hidden is shown
    // correctly.
    PreferenceSetting::showIn(m_ui->autoCloseButton, kAutoCloseKey);
}

void SLPreferenceGeneralController::autoCloseButtonClicked()
{
    PreferenceSetting::storeFrom(m_ui->autoCloseButton, kAutoCloseKey);
}

// The order matters: the login is cleared first, so that both the button's state and whoever
// answers the notification see the signed-out state. The pane does not touch the main window
// itself; it posts DisplayLoginWindow and leaves the change of view to the observers.
void SLPreferenceGeneralController::logoutButtonClicked()
{
    SRLoginModel::setLogout();
    m_ui->logoutButton->setEnabled(SRLoginModel::isLogged());
    NotificationCenter::defaultCenter()->post(NotificationNames::DisplayLoginWindow);
}
