// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/PreferencesWindow.h"

#include <QActionGroup>
#include <QStackedWidget>
#include <QToolBar>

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
        connect(action, &QAction::triggered, this, [this, id = pane->identifier()] { selectPane(id); });
    }
    if (!panes.isEmpty()) {
        m_group->actions().first()->setChecked(true);
    }
}

void PreferencesWindow::selectPane(const QString& identifier)
{
    for (int i = 0; i < m_panes.size(); ++i) {
        if (m_panes[i]->identifier() == identifier) {
            m_group->actions()[i]->setChecked(true);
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

void PreferencesWindow::showWindow()
{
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
