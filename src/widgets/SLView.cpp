// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/SLView.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>

// Paints a rounded panel with a border in fixed colours, and recolours button titles through their
// palette.
SLView::SLView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void SLView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is drawn inside the bounds, as a layer border is.
    const qreal inset = kBorderWidth / 2.0;
    // Half of the 2-wide pen falls on each side of the path, so an inset of 1 keeps it inside. The
    // path's radius of 9 gives the outer edge its 10.
    const QRectF frame = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(frame, kCornerRadius - inset, kCornerRadius - inset);
    painter.fillPath(path, fillColor());
    painter.setPen(QPen(borderColor(), kBorderWidth));
    painter.drawPath(path);
}

void setTitleColor(QAbstractButton* button, const QColor& color)
{
    if (!button) {
        return;
    }
    QPalette palette = button->palette();
    // The Disabled group is left out, so a disabled button keeps its own title colour.
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::ButtonText, color);
        palette.setColor(group, QPalette::WindowText, color);
    }
    button->setPalette(palette);
}
