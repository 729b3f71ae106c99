// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainWindow.h"

#include "widgets/WindowPlacement.h"

#include <QScreen>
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
    resize(kPreferredSize);
    setMinimumSize(kPreferredMinimumSize);
}

namespace {
/** Room for the title bar and the frame, which the window manager adds around the window. */
constexpr QMargins kFrame(8, 40, 8, 8);
} // namespace

std::pair<QSize, QSize> MainWindow::firstSize(const QSize& wanted, const QSize& minimum, const QRect& available)
{
    const QSize room = available.size().shrunkBy(kFrame).expandedTo(QSize(1, 1));
    return { wanted.boundedTo(room), minimum.boundedTo(room) };
}

void MainWindow::fitToScreen()
{
    const QScreen* shown = screen();
    if (!shown) {
        return;
    }
    const QRect available = shown->availableGeometry();
    const auto [size, minimum] = firstSize(kPreferredSize, kPreferredMinimumSize, available);
    setMinimumSize(minimum);
    // Centred on the free area with its frame, so that nothing of it starts off the screen.
    setGeometry(WindowPlacement::firstGeometry(size, minimum, available, kFrame));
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
    if (!m_sized) {
        m_sized = true;
        fitToScreen();
    }
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
}
