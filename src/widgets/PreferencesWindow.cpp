// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/PreferencesWindow.h"

#include "widgets/Accessibility.h"

#include <QActionGroup>
#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <algorithm>

namespace {
// Pairs each pane with a checkable toolbar action and a page of the stacked widget, all in the
// same order, so that one index serves all three. Clicking an action goes through selectPane,
// which checks it, lets the pane refresh and then turns the page. showWindow places a window that
// is not visible before showing it, and showEvent refreshes the current pane.
constexpr int kTitleBarAllowance = 160;
constexpr int kContentMargin = 12;
constexpr int kMinimumWidth = 360;
} // namespace

PreferencesWindow::PreferencesWindow(const QList<PreferencePane*>& panes, const QString& title, QWidget* parent)
    : QMainWindow(parent)
    , m_panes(panes)
    , m_toolBar(new QToolBar(this))
    , m_stack(new QStackedWidget(this))
    , m_group(new QActionGroup(this))
{
    setWindowTitle(title);
    setUnifiedTitleAndToolBarOnMac(true);
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(m_toolBar);
    setCentralWidget(m_stack);
    for (PreferencePane* pane : panes) {
        m_stack->addWidget(pane);
        QAction* action = m_toolBar->addAction(pane->toolbarItemImage(), pane->toolbarItemLabel());
        action->setCheckable(true);
        action->setData(pane->identifier());
        m_group->addAction(action);
        // triggered comes from the user's activation and not from setChecked, so the setChecked in
        // selectPane does not call back here.
        connect(action, &QAction::triggered, this, [this, id = pane->identifier()] { selectPane(id); });
    }
    if (!panes.isEmpty()) {
        // The stack shows its first page by itself; this only makes the toolbar agree.
        m_group->actions().first()->setChecked(true);
    }
    // Every pane is reached with the keyboard: the toolbar's buttons take the focus with Tab.
    for (QAction* action : m_group->actions()) {
        if (QWidget* button = m_toolBar->widgetForAction(action)) {
            button->setFocusPolicy(Qt::TabFocus);
        }
    }
    Accessibility::closeWithEscape(this);
}

QSize PreferencesWindow::sizeHint() const
{
    // As large as the largest pane, and wide enough for the whole title in the title bar
    // (its buttons and margins take about as much again as a short title).
    QSize content = m_toolBar->sizeHint();
    for (const PreferencePane* pane : m_panes) {
        content = content.expandedTo(pane->sizeHint());
    }
    const int titleWidth = fontMetrics().horizontalAdvance(windowTitle()) + kTitleBarAllowance;
    // With content 300 wide and a title of 250, the width is max(324, 410, 360) = 410.
    return QSize(std::max({ content.width() + 2 * kContentMargin, titleWidth, kMinimumWidth }),
        m_toolBar->sizeHint().height() + content.height() + 2 * kContentMargin);
}

void PreferencesWindow::placeOver(const QWidget* owner)
{
    // Resized first, because the centring below works with the size of the frame.
    resize(sizeHint().expandedTo(minimumSizeHint()));
    // A missing or hidden owner leaves the area empty, and the screen is used instead. With no
    // screen either, the window is not moved.
    QRect area = owner && owner->isVisible() ? owner->frameGeometry() : QRect();
    if (area.isEmpty()) {
        const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
        area = screen ? screen->availableGeometry() : QRect();
    }
    if (!area.isEmpty()) {
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
}

void PreferencesWindow::selectPane(const QString& identifier)
{
    // An unknown identifier matches nothing and leaves the selection as it is.
    for (int i = 0; i < m_panes.size(); ++i) {
        if (m_panes[i]->identifier() == identifier) {
            m_group->actions()[i]->setChecked(true);
            // Called before the page turns, so the pane is up to date when it appears.
            m_panes[i]->viewWillAppear();
            m_stack->setCurrentIndex(i);
            return;
        }
    }
}

QString PreferencesWindow::selectedIdentifier() const
{
    const QAction* checked = m_group->checkedAction();
    return checked ? checked->data().toString() : QString();
}

void PreferencesWindow::showWindow(const QWidget* owner)
{
    // A window already visible keeps the place and size the user gave it.
    if (!isVisible()) {
        placeOver(owner);
    }
    show();
    raise();
    activateWindow();
}

void PreferencesWindow::showEvent(QShowEvent* event)
{
    if (auto* pane = qobject_cast<PreferencePane*>(m_stack->currentWidget())) {
        pane->viewWillAppear();
    }
    QMainWindow::showEvent(event);
}
