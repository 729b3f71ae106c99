// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainWindow.h"

#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_contentView(new QWidget(this))
    , m_layout(new QVBoxLayout(m_contentView))
{
    setObjectName("window");
    m_contentView->setObjectName("contentView");
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setCentralWidget(m_contentView);
    resize(720, 520);
    setMinimumSize(640, 460);
}

void MainWindow::addSubview(QWidget* view)
{
    view->setParent(m_contentView);
    view->setGeometry(m_contentView->rect());
    m_layout->addWidget(view);
    view->show();
}

QList<QWidget*> MainWindow::subviews() const
{
    return m_contentView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

void MainWindow::removeAllSubviews()
{
    // A view may be removed from inside one of its own handlers (a logout button), so it
    // is deleted later rather than at once.
    const QList<QWidget*> views = subviews();
    for (QWidget* view : views) {
        m_layout->removeWidget(view);
        view->hide();
        view->setParent(nullptr);
        view->deleteLater();
    }
}

void MainWindow::makeKeyAndOrderFront()
{
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
}
