// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/SLLodingViewController.h"

#include "platform/Localization.h"
#include "ui_SLLodingViewController.h"
#include "upload/ProgressIndicator.h"

// Sets up the loading view from its form and gives callers the indicator and the label to change.
SLLodingViewController::SLLodingViewController(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SLLodingViewController>())
{
    m_ui->setupUi(this);
    // The text set in the form serves as the key passed to L(), whose result replaces it.
    m_ui->loadingText->setText(L(m_ui->loadingText->text()));
    m_ui->loadingIndicator->startAnimation();
}

SLLodingViewController::~SLLodingViewController() = default;

ProgressIndicator* SLLodingViewController::loadingIndicator() const
{
    return m_ui->loadingIndicator;
}

QLabel* SLLodingViewController::loadingText() const
{
    return m_ui->loadingText;
}
