// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent/SLApplicationCellView.h"

#include "platform/Localization.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

// Builds one table row from five labels in a two-row grid, and does the parts that take more than
// setting a text: the rounded icon, the expiry mark and the line for assistive technology. Fonts,
// colours and layout are fixed once in the constructor. The owner then writes the texts straight
// into the labels through the accessors, and accessibleText() reads them back from there, so it
// has to be called after they are set. The expired state is kept nowhere but in the visibility of
// its label.
SLApplicationCellView::SLApplicationCellView(const QString& identifier, QWidget* parent)
    : QWidget(parent)
    , m_imageView(new QLabel(this))
    , m_textField(new QLabel(this))
    , m_identifierTextField(new QLabel(this))
    , m_createdDateTextField(new QLabel(this))
    , m_provisioningExpiredTextField(new QLabel(this))
{
    setObjectName(identifier);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_imageView->setObjectName("imageView");
    m_textField->setObjectName("textField");
    m_identifierTextField->setObjectName("identifierTextField");
    m_createdDateTextField->setObjectName("createdDateTextField");
    m_provisioningExpiredTextField->setObjectName("provisioningExpiredTextField");

    m_imageView->setFixedSize(kIconSize, kIconSize);
    QFont title = m_textField->font();
    title.setBold(true);
    m_textField->setFont(title);
    for (QLabel* label : { m_textField, m_identifierTextField, m_createdDateTextField }) {
        // The texts come from archives: markup in them is shown as typed, not rendered.
        label->setTextFormat(Qt::PlainText);
        label->setMinimumWidth(0);
        // Ignored takes the text's width out of the layout's reckoning, so a long name is cut off
        // instead of widening the row.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QFont small = m_identifierTextField->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_identifierTextField->setFont(small);
    m_createdDateTextField->setFont(small);
    QPalette grey = m_identifierTextField->palette();
    grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    m_identifierTextField->setPalette(grey);
    m_createdDateTextField->setPalette(grey);
    m_createdDateTextField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_provisioningExpiredTextField->setTextFormat(Qt::PlainText);
    m_provisioningExpiredTextField->setText(L("ProvisioningExpiredMark"));
    m_provisioningExpiredTextField->setFont(small);
    QPalette red = m_provisioningExpiredTextField->palette();
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x39, 0x2b));
    m_provisioningExpiredTextField->setPalette(red);
    m_provisioningExpiredTextField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Hidden explicitly, so that showing the row does not bring the mark up with the other labels.
    m_provisioningExpiredTextField->setVisible(false);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 6, 10, 6);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(2);
    layout->addWidget(m_imageView, 0, 0, 2, 1, Qt::AlignVCenter);
    layout->addWidget(m_textField, 0, 1);
    layout->addWidget(m_provisioningExpiredTextField, 0, 2);
    layout->addWidget(m_identifierTextField, 1, 1);
    layout->addWidget(m_createdDateTextField, 1, 2);
    // Of 300 pixels for the two text columns, the names get 180 and the date 120, unless the
    // expiry mark needs more.
    layout->setColumnStretch(1, 3);
    layout->setColumnStretch(2, 2);
}

void SLApplicationCellView::setProvisioningExpired(bool expired)
{
    m_provisioningExpiredTextField->setVisible(expired);
}

QString SLApplicationCellView::accessibleText() const
{
    QStringList parts { m_textField->text(), m_identifierTextField->text(), m_createdDateTextField->text() };
    // isHidden() asks for the label's own flag. isVisible() would also be false while the row is
    // not on the screen, and the text is read before the cell is put in the table.
    if (!m_provisioningExpiredTextField->isHidden()) {
        parts << m_provisioningExpiredTextField->text();
    }
    // A null string equals an empty one here, so blank labels leave no stray separator: "App", ""
    // and "May" give "App, May".
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

void SLApplicationCellView::setImage(const QPixmap& image)
{
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it is 88
    // by 88 and is still drawn on as 44 by 44.
    QPixmap shown(QSize(kIconSize, kIconSize) * ratio);
    shown.setDevicePixelRatio(ratio);
    shown.fill(Qt::transparent);
    QPainter painter(&shown);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Inset by half the pen's width: the 0.5 stroke then covers 0 to 0.5 from the edge and stays
    // inside the pixmap.
    const QRectF bounds(0.25, 0.25, kIconSize - 0.5, kIconSize - 0.5);
    QPainterPath rounded;
    rounded.addRoundedRect(bounds, 8.0, 8.0);
    // Clipped to the rounded bounds, as the image view's layer is.
    painter.setClipPath(rounded);
    painter.drawPixmap(QRectF(0, 0, kIconSize, kIconSize), image, QRectF(image.rect()));
    // The clip follows the same path as the border and would cut off the outer half of its stroke.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(0xd3, 0xd3, 0xd3), 0.5));
    painter.drawPath(rounded);
    painter.end();
    m_imageView->setPixmap(shown);
}
