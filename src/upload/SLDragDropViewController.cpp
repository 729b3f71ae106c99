// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/SLDragDropViewController.h"

#include "ui_SLDragDropViewController.h"
#include "upload/SLDragDropView.h"

// Builds the form around a drop view and gives that view the delegate, which then receives the
// drop messages directly.
SLDragDropViewController::SLDragDropViewController(QObject* delegate, QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SLDragDropViewController>())
    , m_delegate(delegate)
{
    m_ui->setupUi(this);
    m_ui->dragDropView->setDelegate(m_delegate);
}

SLDragDropViewController::~SLDragDropViewController() = default;

SLDragDropView* SLDragDropViewController::dragDropView() const
{
    return m_ui->dragDropView;
}

void SLDragDropViewController::setDelegate(QObject* delegate)
{
    m_delegate = delegate;
    // The view holds its own pointer to the delegate, so both have to change together.
    m_ui->dragDropView->setDelegate(delegate);
}
