// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SLPreferenceAdvanceController.h"

#include "app/PreferenceSetting.h"
#include "app/VersionCheck.h"
#include "platform/Localization.h"
#include "service/CloudClient.h"
#include "ui_SLPreferenceAdvanceController.h"

#include <QStyle>

// The session works on the pane's own cloudClient, passed by reference because a unique_ptr cannot
// be copied. The window is passed as a function, so window() is evaluated when it is needed and
// the pane may be placed in its window after construction.
SLPreferenceAdvanceController::SLPreferenceAdvanceController(QWidget* parent)
    : PreferencePane(parent)
    , m_ui(std::make_unique<Ui::SLPreferenceAdvanceController>())
    , m_versionCheck(new VersionCheckSession(
          cloudClient, [this] { return window(); }, { { L("OK"), L("Cancel") } }, this))
{
    m_ui->setupUi(this);
    m_ui->autoUpdateButton->setText(L("AutoCheckForUpdates"));
    m_ui->checkUpdateButton->setText(L("CheckForUpdatesNow"));
    connect(m_ui->autoUpdateButton, &QAbstractButton::clicked, this,
        &SLPreferenceAdvanceController::autoUpdateButtonChecked);
    connect(m_ui->checkUpdateButton, &QAbstractButton::clicked, this,
        &SLPreferenceAdvanceController::checkUpdateButtonClicked);
}

// Defaulted here because the unique_ptr members need the complete Ui and CloudClient types to
// delete them.
SLPreferenceAdvanceController::~SLPreferenceAdvanceController() = default;

QIcon SLPreferenceAdvanceController::toolbarItemImage() const
{
    return QIcon::fromTheme("preferences-other", style()->standardIcon(QStyle::SP_ComputerIcon));
}

QString SLPreferenceAdvanceController::toolbarItemLabel() const
{
    return L("Advanced");
}

QAbstractButton* SLPreferenceAdvanceController::autoUpdateButton() const
{
    return m_ui->autoUpdateButton;
}

QAbstractButton* SLPreferenceAdvanceController::checkUpdateButton() const
{
    return m_ui->checkUpdateButton;
}

// Reloads the stored value whenever the pane is about to appear. Setting the box from code does
// not emit clicked(), so nothing is written back.
void SLPreferenceAdvanceController::viewWillAppear()
{
    PreferenceSetting::showIn(m_ui->autoUpdateButton, kAutoUpdateKey);
}

// The box has already toggled when clicked() arrives, so its current state is the new choice.
void SLPreferenceAdvanceController::autoUpdateButtonChecked()
{
    PreferenceSetting::storeFrom(m_ui->autoUpdateButton, kAutoUpdateKey);
}

void SLPreferenceAdvanceController::checkUpdateButtonClicked()
{
    m_versionCheck->check();
}
