// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/StatusItem.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

StatusItemActivation::Action StatusItemActivation::decide(
    QSystemTrayIcon::ActivationReason reason, bool enabled, bool hasMenu)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return enabled && hasMenu ? Action::PopUpMenu : Action::ShowWindow;
    case QSystemTrayIcon::Context:
        return enabled && hasMenu ? Action::PopUpMenu : Action::None;
    case QSystemTrayIcon::DoubleClick:
        return Action::ShowWindow;
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
    return Action::None;
}

StatusItem::StatusItem(QObject* parent)
    : QObject(parent)
    , m_tray(new QSystemTrayIcon(this))
{
    connect(m_tray, &QSystemTrayIcon::activated, this, &StatusItem::activate);
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, &StatusItem::messageClicked);
}

StatusItem::~StatusItem() = default;

void StatusItem::setMenu(QMenu* menu)
{
    if (m_menu) {
        disconnect(m_menu, nullptr, this, nullptr);
    }
    m_menu = menu;
    if (!menu) {
        return;
    }
    // The alternate image shows while the menu is open.
    connect(menu, &QMenu::aboutToShow, this, [this] {
        if (m_highlightMode && !m_alternateImage.isNull()) {
            m_tray->setIcon(m_alternateImage);
        }
    });
    connect(menu, &QMenu::aboutToHide, this, [this] { m_tray->setIcon(m_image); });
}

void StatusItem::setImage(const QIcon& image)
{
    m_image = image;
    m_tray->setIcon(image);
    if (!image.isNull()) {
        m_tray->show();
    }
}

void StatusItem::setAlternateImage(const QIcon& image)
{
    m_alternateImage = image;
}

void StatusItem::setEnabled(bool enabled)
{
    if (m_enabled == enabled) {
        return;
    }
    m_enabled = enabled;
    if (!enabled && m_menu) {
        m_menu->hide();
    }
    Q_EMIT enabledChanged(enabled);
}

void StatusItem::showMessage(const QString& title, const QString& text)
{
    m_tray->showMessage(title, text, m_image);
}

void StatusItem::activate(QSystemTrayIcon::ActivationReason reason)
{
    switch (StatusItemActivation::decide(reason, m_enabled, m_menu != nullptr)) {
    case StatusItemActivation::Action::PopUpMenu:
        // On X11 the left click arrives with the press: the menu opens under the pointer and
        // the release follows over it. Its items act only on a click of their own (a press and
        // a release on them), so that release picks nothing.
        popUpMenu();
        break;
    case StatusItemActivation::Action::ShowWindow:
        Q_EMIT windowRequested();
        break;
    case StatusItemActivation::Action::None:
        break;
    }
}

void StatusItem::popUpMenu()
{
    if (m_enabled && m_menu) {
        m_menu->popup(QCursor::pos());
    }
}
