// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/PageQRCodeView.h"

#include "formats/QRCode.h"
#include "platform/Localization.h"
#include "widgets/WebAddressView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Encodes the UTF-8 bytes of the address as a QR code once, on construction, and stacks the
// address, the image and a copy button from top to bottom. The label and the clipboard both take
// m_image, so the copy matches what is shown. A null image disables the button.
PageQRCodeView::PageQRCodeView(const QString& pageAddress, QWidget* parent)
    : QWidget(parent)
    , m_pageAddress(pageAddress)
    , m_image(QRCode::encode(pageAddress.toUtf8()).toImage(4, 4))
    , m_addressView(new WebAddressView(pageAddress, this))
    , m_imageView(new QLabel(this))
    , m_copyImageButton(new QPushButton(L("CopyQRCode"), this))
{
    m_imageView->setObjectName("qrImageView");
    m_copyImageButton->setObjectName("copyImageButton");
    m_imageView->setPixmap(QPixmap::fromImage(m_image));
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setToolTip(pageAddress);
    m_imageView->setAccessibleName(L("QRCodeImage"));
    m_imageView->setAccessibleDescription(pageAddress);
    m_copyImageButton->setEnabled(!m_image.isNull());
    // Copying leaves the sheet open: it is no answer to it.
    m_copyImageButton->setAutoDefault(false);
    connect(m_copyImageButton, &QPushButton::clicked, this, &PageQRCodeView::copyImage);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(m_addressView);
    layout->addWidget(m_imageView, 0, Qt::AlignHCenter);
    layout->addWidget(m_copyImageButton, 0, Qt::AlignHCenter);
}

void PageQRCodeView::copyImage()
{
    // copyImage is public and can be called without the button, so it checks for itself; with a
    // null image the clipboard keeps its contents.
    if (!m_image.isNull()) {
        QGuiApplication::clipboard()->setImage(m_image);
    }
}
