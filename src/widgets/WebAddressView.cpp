// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/WebAddressView.h"

#include "platform/Localization.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

WebAddressView::WebAddressView(const QString& address, QWidget* parent)
    : QWidget(parent)
    , m_address(address)
    , m_addressField(new QLabel(this))
    , m_copyLinkButton(new QPushButton(L("CopyLink"), this))
{
    m_addressField->setObjectName("addressField");
    m_copyLinkButton->setObjectName("copyLinkButton");
    // Plain text: an address from the service is never read as markup.
    m_addressField->setTextFormat(Qt::PlainText);
    m_addressField->setText(address);
    m_addressField->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Reached with Tab too, so that the address can be selected and read without a mouse.
    m_addressField->setFocusPolicy(Qt::StrongFocus);
    m_addressField->setAccessibleName(L("PageAddress"));
    m_addressField->setWordWrap(false);
    m_addressField->setCursor(Qt::IBeamCursor);
    // Copying leaves the alert open: it is no answer to it.
    m_copyLinkButton->setAutoDefault(false);
    connect(m_copyLinkButton, &QPushButton::clicked, this, &WebAddressView::copyLink);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_addressField, 1);
    layout->addWidget(m_copyLinkButton);
}

void WebAddressView::copyLink()
{
    QGuiApplication::clipboard()->setText(m_address);
}
