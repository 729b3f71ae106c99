// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class QPushButton;
class WebAddressView;

/**
 * @brief An app's page address as selectable text with a button that copies it, and its QR
 * code with a button that copies the code as an image, so that a phone can open the page at
 * once. Shown in the upload's success sheet.
 */
class PageQRCodeView final : public QWidget
{
    Q_OBJECT
public:
    explicit PageQRCodeView(const QString& pageAddress, QWidget* parent = nullptr);

    QString pageAddress() const { return m_pageAddress; }
    /** The code as shown and copied; null when the address cannot be encoded. */
    QImage image() const { return m_image; }
    WebAddressView* addressView() const { return m_addressView; }
    QLabel* imageView() const { return m_imageView; }
    QPushButton* copyImageButton() const { return m_copyImageButton; }

    /** Puts image() on the clipboard. */
    void copyImage();

private:
    QString m_pageAddress;
    QImage m_image;
    WebAddressView* m_addressView;
    QLabel* m_imageView;
    QPushButton* m_copyImageButton;
};
