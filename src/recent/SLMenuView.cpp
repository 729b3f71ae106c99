// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent/SLMenuView.h"

#include "widgets/SystemColors.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

// Makes a plain widget act as a menu item: the mouse entering or leaving sets a highlight flag,
// the flag decides the background and the label colours at the next paint, and a left click
// triggers the attached action. setNeedHighlight() only stores the flag and asks for a repaint;
// the label colours are brought in line from paintEvent(). sendAction() does not look at the press
// state, so a direct call sends the action without a click.
SLMenuView::SLMenuView(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

QColor SLMenuView::selectedMenuItemColor()
{
    return SystemColors::selectedMenuItemColor();
}

QColor SLMenuView::windowFrameColor()
{
    return SystemColors::windowFrameColor();
}

void SLMenuView::setNeedHighlight(bool on)
{
    if (m_needHighlight != on) {
        m_needHighlight = on;
        update();
    }
}

void SLMenuView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setNeedHighlight(true);
}

void SLMenuView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setNeedHighlight(false);
}

void SLMenuView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
    }
    // QWidget's handler ignores the event, so the press also goes on to the parent widget.
    QWidget::mousePressEvent(event);
}

void SLMenuView::mouseReleaseEvent(QMouseEvent* event)
{
    // Worked out before the flag is cleared below. A press dragged off the view and released
    // outside clears the flag but sends nothing.
    const bool clicked = event->button() == Qt::LeftButton && m_pressed && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        m_pressed = false;
    }
    if (clicked) {
        sendAction();
    }
    QWidget::mouseReleaseEvent(event);
}

void SLMenuView::sendAction()
{
    // Null when no item was set or when it has been deleted since; the menus are closed in either
    // case.
    QPointer<QAction> item = m_menuItem;
    if (item) {
        // Slots connected directly run here, before the menus are hidden.
        item->trigger();
    }
    // The menu stops tracking: close every menu this view sits in.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            menu->hide();
        }
    }
    update();
}

void SLMenuView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (m_needHighlight) {
        QPainter painter(this);
        painter.fillRect(rect(), selectedMenuItemColor());
    }
    applyTextColours();
}

void SLMenuView::applyTextColours()
{
    const QList<QLabel*> labels = findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels) {
        // Only plain text fields, not labels of a derived kind (the icon view is one).
        if (qstrcmp(label->metaObject()->className(), "QLabel") != 0 || !label->pixmap().isNull()) {
            continue;
        }
        QColor colour = Qt::black;
        // The highlight outranks the tag, and kWarningTag is tested before the general non-zero
        // case, which it would also match. A label without the property reads as 0 and stays
        // black.
        if (m_needHighlight) {
            colour = Qt::white;
        } else if (label->property("tag").toInt() == kWarningTag) {
            colour = QColor(0xc0, 0x39, 0x2b);
        } else if (label->property("tag").toInt() != 0) {
            colour = windowFrameColor();
        }
        // This runs while painting, and a palette change asks for another repaint: the comparison
        // lets the painting settle once the colours are right.
        if (label->palette().color(QPalette::WindowText) != colour) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, colour);
            label->setPalette(palette);
            label->setAutoFillBackground(false);
        }
    }
}
