// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/AfterFirstPaint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {
// Filters the widget's events until its first paint, queues the work with a zero timer and deletes
// itself. The watcher is the widget's child and the widget is the timer's context, so destroying
// the widget cancels the work at either stage.
class PaintWatch final : public QObject
{
public:
    PaintWatch(QWidget* widget, std::function<void()> work)
        : QObject(widget)
        , m_widget(widget)
        , m_work(std::move(work))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint && m_work) {
            // After this paint is on the screen: the event loop's next turn.
            QTimer::singleShot(0, m_widget, std::move(m_work));
            // A moved-from std::function has an unspecified state; emptying it makes the test
            // above fail for another paint.
            m_work = nullptr;
            m_widget->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* m_widget;
    std::function<void()> m_work;
};
} // namespace

void AfterFirstPaint::run(QWidget* widget, std::function<void()> work)
{
    if (widget && work) {
        new PaintWatch(widget, std::move(work));
    }
}
