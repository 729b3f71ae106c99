// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>

class QSystemTrayIcon;

/**
 * @brief The status-bar item: an icon with a menu that may hold custom views.
 *
 * The menu is popped up from the tray's activation rather than given to the tray, because
 * StatusNotifierItem panels export a given menu over D-Bus and lose its custom widget
 * actions. The item keeps an enabled state of its own: a disabled item opens no menu.
 */
class StatusItem final : public QObject
{
    Q_OBJECT
public:
    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    void setMenu(QMenu* menu);
    QMenu* menu() const { return m_menu; }
    void setImage(const QIcon& image);
    void setAlternateImage(const QIcon& image);
    QIcon image() const { return m_image; }
    QIcon alternateImage() const { return m_alternateImage; }
    void setHighlightMode(bool on) { m_highlightMode = on; }
    bool highlightMode() const { return m_highlightMode; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    /** A message from the status item, without buttons. */
    void showMessage(const QString& title, const QString& text);
    /** Opens the menu at the pointer, when the item is enabled. */
    void popUpMenu();

Q_SIGNALS:
    void enabledChanged(bool enabled);
    void messageClicked();

private:
    QSystemTrayIcon* m_tray;
    QPointer<QMenu> m_menu;
    QIcon m_image;
    QIcon m_alternateImage;
    bool m_highlightMode = false;
    bool m_enabled = true;
};
