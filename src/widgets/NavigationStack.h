// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QParallelAnimationGroup;

/**
 * @brief A stack of views shown one at a time inside a frame, with an optional root.
 *
 * Pushed views slide in from the right; popping to the root slides the top view out and
 * deletes every view above the root. The stack owns its views.
 */
class NavigationStack final : public QWidget
{
    Q_OBJECT
public:
    /** Makes the stack with @p frame inside @p parent; @p root (may be null) is its first view. */
    NavigationStack(const QRect& frame, QWidget* root, QWidget* parent = nullptr);
    ~NavigationStack() override;

    void pushView(QWidget* view, bool animated);
    void popToRootViewAnimated(bool animated);

    QWidget* rootView() const { return m_root; }
    QWidget* topView() const;
    /** Every view of the stack from the root (when there is one) to the top. */
    QList<QWidget*> views() const;
    bool isAnimating() const;

    /** Duration of the slides in milliseconds for stacks made from now on (tests set 0). */
    static void setAnimationDuration(int milliseconds);
    static int animationDuration();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void slide(QWidget* incoming, QWidget* outgoing, bool forward, bool animated, const QList<QWidget*>& discard);
    void finishAnimation();

    QPointer<QWidget> m_root;
    QList<QPointer<QWidget>> m_views; // above the root
    QPointer<QParallelAnimationGroup> m_animation;
    QList<QPointer<QWidget>> m_discard;
    int m_duration;
};
