// SPDX-License-Identifier: GPL-3.0-or-later
#include "account/SLLoginViewController.h"

#include "platform/Localization.h"

#include "ui_SLLoginViewController.h"

SLLoginViewController::SLLoginViewController(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SLLoginViewController>())
{
    m_ui->setupUi(this);
    m_ui->loginTitleLabel->setText(L("LoginTitle"));
    m_ui->emailLabel->setText(L("Email"));
    m_ui->passwordLabel->setText(L("Password"));
    m_ui->loginButton->setText(L("Login"));
}

SLLoginViewController::~SLLoginViewController() = default;
