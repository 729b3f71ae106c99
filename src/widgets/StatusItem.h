// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

/** @brief What a click on the status item does. */
namespace StatusItemActivation {

enum class Action {
    None,
    PopUpMenu, ///< open the menu; it picks nothing until the user clicks one of its items
    ShowWindow, ///< bring the main window to the front
};

/**
 * The answer to a tray activation: a left click (Trigger) or a right click (Context) opens the
 * menu of an enabled item, a double click brings the window; a disabled item (an upload window
 * is open) opens no menu, and its left click brings the window instead.
 */
Action decide(QSystemTrayIcon::ActivationReason reason, bool enabled, bool hasMenu);

} // namespace StatusItemActivation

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
    /** Acts on a tray activation as StatusItemActivation::decide says. */
    void activate(QSystemTrayIcon::ActivationReason reason);

Q_SIGNALS:
    /** The user asked for the main window through the item. */
    void windowRequested();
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
