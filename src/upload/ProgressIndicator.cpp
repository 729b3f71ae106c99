// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/ProgressIndicator.h"

#include <QPainter>
#include <QTimer>

namespace {
// Draws a ring of fading spokes that seems to turn while a timer runs. The timer is the only
// on/off state: starting, stopping and painting all go by it, and each tick moves the brightest
// spoke on by one and asks for a repaint.
constexpr int kSpokes = 12;
}

ProgressIndicator::ProgressIndicator(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void ProgressIndicator::startAnimation()
{
    m_timer->start();
    update();
}

void ProgressIndicator::stopAnimation()
{
    m_timer->stop();
    // The repaint after the stop paints nothing, which clears the last frame.
    update();
}

bool ProgressIndicator::isAnimating() const
{
    return m_timer->isActive();
}

void ProgressIndicator::paintEvent(QPaintEvent*)
{
    if (!isAnimating()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0;
    const qreal inner = outer * 0.45;
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(qMax(1.5, side / 12.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // Ticks since spoke i was brightest; adding kSpokes keeps the remainder from going
        // negative. At m_step 3, spoke 3 has age 0 and alpha 1, spoke 4 has age 11 and alpha about
        // 0.22.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor colour = pen.color();
        colour.setAlphaF(1.0f - static_cast<float>(age) / kSpokes * 0.85f);
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / kSpokes);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF()));
        painter.restore();
    }
}
