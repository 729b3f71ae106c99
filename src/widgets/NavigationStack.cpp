// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/NavigationStack.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <utility>

namespace {
// Keeps an optional root and a list of views above it, shows the top one and slides between them.
// Push and pop first settle a running slide with finishAnimation, then change the list, then call
// slide, which animates or goes straight to finishAnimation. That method deletes the popped views
// and sets the final geometry and visibility. The duration here is shared by all stacks, and each
// copies it when it is made.
int& durationSetting()
{
    static int duration = 250;
    return duration;
}
} // namespace

void NavigationStack::setAnimationDuration(int milliseconds)
{
    durationSetting() = qMax(0, milliseconds);
}

int NavigationStack::animationDuration()
{
    return durationSetting();
}

NavigationStack::NavigationStack(const QRect& frame, QWidget* root, QWidget* parent)
    : QWidget(parent)
    , m_root(root)
    , m_duration(durationSetting())
{
    setGeometry(frame);
    if (root) {
        root->setParent(this);
        root->setGeometry(rect());
        root->show();
    }
}

NavigationStack::~NavigationStack() = default;

QWidget* NavigationStack::topView() const
{
    // Views deleted elsewhere leave null entries, which are skipped. With none left the root is
    // the top, and it may be null too.
    for (auto it = m_views.crbegin(); it != m_views.crend(); ++it) {
        if (*it) {
            return *it;
        }
    }
    return m_root;
}

QList<QWidget*> NavigationStack::views() const
{
    QList<QWidget*> list;
    if (m_root) {
        list << m_root;
    }
    for (const auto& view : m_views) {
        if (view) {
            list << view;
        }
    }
    return list;
}

bool NavigationStack::isAnimating() const
{
    return m_animation != nullptr;
}

void NavigationStack::pushView(QWidget* view, bool animated)
{
    if (!view || views().contains(view)) {
        return;
    }
    // Comes before topView() so that the outgoing view is at rest and views from an earlier pop
    // are already discarded.
    finishAnimation();
    QWidget* outgoing = topView();
    view->setParent(this);
    m_views << view;
    slide(view, outgoing, true, animated, {});
}

void NavigationStack::popToRootViewAnimated(bool animated)
{
    finishAnimation();
    QList<QWidget*> discard;
    for (const auto& view : m_views) {
        if (view) {
            discard << view;
        }
    }
    // Cleared before the slide, so that finishAnimation finds the root on top and hides or deletes
    // the rest.
    m_views.clear();
    if (discard.isEmpty()) {
        return;
    }
    // Only the topmost view slides out; those between it and the root are already hidden and are
    // just discarded.
    slide(m_root, discard.last(), false, animated, discard);
}

void NavigationStack::slide(
    QWidget* incoming, QWidget* outgoing, bool forward, bool animated, const QList<QWidget*>& discard)
{
    for (QWidget* view : discard) {
        m_discard << view;
    }
    const int width = this->width();
    const QRect home = rect();
    if (!animated || m_duration == 0 || !isVisible()) {
        if (incoming) {
            incoming->setGeometry(home);
            incoming->show();
            incoming->raise();
        }
        if (outgoing) {
            outgoing->hide();
        }
        finishAnimation();
        return;
    }
    auto* group = new QParallelAnimationGroup(this);
    // In a stack 300 wide, a push moves the new view from 300 to 0 and the old one from 0 to -300.
    // A pop brings the root from -300 and sends the top view to 300.
    const int direction = forward ? 1 : -1;
    if (incoming) {
        incoming->setGeometry(home.translated(direction * width, 0));
        incoming->show();
        incoming->raise();
        auto* in = new QPropertyAnimation(incoming, "pos", group);
        in->setDuration(m_duration);
        in->setStartValue(QPoint(direction * width, 0));
        in->setEndValue(QPoint(0, 0));
        in->setEasingCurve(QEasingCurve::OutCubic);
        group->addAnimation(in);
    }
    if (outgoing) {
        auto* out = new QPropertyAnimation(outgoing, "pos", group);
        out->setDuration(m_duration);
        out->setStartValue(QPoint(0, 0));
        out->setEndValue(QPoint(-direction * width, 0));
        out->setEasingCurve(QEasingCurve::OutCubic);
        group->addAnimation(out);
    }
    connect(group, &QAbstractAnimation::finished, this, &NavigationStack::finishAnimation);
    m_animation = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void NavigationStack::finishAnimation()
{
    if (m_animation) {
        QPointer<QParallelAnimationGroup> group = m_animation;
        // Cleared first because reaching the end time stops the group, and its finished signal
        // calls this method again. The nested call then skips this block. The local pointer is
        // guarded since the group deletes itself once stopped.
        m_animation = nullptr;
        group->setCurrentTime(group->totalDuration()); // lands every view at its end position
        if (group && group->state() != QAbstractAnimation::Stopped) {
            group->stop();
        }
    }
    // The list is emptied before the loop, so a repeated call has nothing left to delete.
    const QList<QPointer<QWidget>> discard = std::exchange(m_discard, {});
    for (const auto& view : discard) {
        if (view) {
            view->hide();
            view->deleteLater();
        }
    }
    QWidget* top = topView();
    for (QWidget* view : views()) {
        if (view == top) {
            view->setGeometry(rect());
            view->show();
            view->raise();
        } else {
            view->hide();
        }
    }
}

void NavigationStack::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // During a slide the animation sets the positions; finishAnimation applies the new size at the
    // end.
    if (!m_animation) {
        for (QWidget* view : views()) {
            view->setGeometry(rect());
        }
    }
}
