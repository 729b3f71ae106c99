// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent/SLWelcomeViewController.h"

#include "account/SRLoginModel.h"
#include "platform/Localization.h"
#include "service/DataCheck.h"

#include "ui_SLWelcomeViewController.h"

SLWelcomeViewController::SLWelcomeViewController(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SLWelcomeViewController>())
{
    m_ui->setupUi(this);
    m_ui->welcomeLabel->setText(L("WelcomeTitle"));
    showUserInfo();
}

SLWelcomeViewController::~SLWelcomeViewController() = default;

void SLWelcomeViewController::showUserInfo()
{
    const QVariantMap user = SRLoginModel::currentUserInfo().toMap();
    const QVariant name = user.value("userName");
    const QVariant email = user.value("userEmail");
    m_ui->userNameLabel->setText(DataCheck::isValidString(name) ? name.toString() : QString());
    m_ui->userEmailLabel->setText(DataCheck::isValidString(email) ? email.toString() : QString());
}
