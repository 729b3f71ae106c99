// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class QPushButton;

/**
 * @brief The QR code of an app's page address, with a button that copies it as an image,
 * so that a phone can open the page at once. Shown in the upload's success sheet.
 */
class PageQRCodeView final : public QWidget
{
    Q_OBJECT
public:
    explicit PageQRCodeView(const QString& pageAddress, QWidget* parent = nullptr);

    QString pageAddress() const { return m_pageAddress; }
    /** The code as shown and copied; null when the address cannot be encoded. */
    QImage image() const { return m_image; }
    QLabel* imageView() const { return m_imageView; }
    QPushButton* copyImageButton() const { return m_copyImageButton; }

    /** Puts image() on the clipboard. */
    void copyImage();

private:
    QString m_pageAddress;
    QImage m_image;
    QLabel* m_imageView;
    QPushButton* m_copyImageButton;
};
