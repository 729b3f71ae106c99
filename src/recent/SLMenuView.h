// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>

class QAction;

/**
 * @brief The view of a build item in the status menu: highlighted while the mouse is over it;
 * a click on it (the press and the release both on the view) sends the item's action and
 * closes the menu. A release alone (the button was pressed to open the menu) picks nothing.
 *
 * Its plain text fields (direct QLabel children) turn white while highlighted; otherwise they
 * are black, red when their "tag" property is kWarningTag (a warning such as an expired
 * provisioning profile), or the window-frame colour for any other "tag" but 0.
 */
class SLMenuView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWarningTag = 2;

    explicit SLMenuView(QWidget* parent = nullptr);

    bool needHighlight() const { return m_needHighlight; }
    void setNeedHighlight(bool on);

    /** The menu item that holds this view. */
    void setMenuItem(QAction* item) { m_menuItem = item; }
    QAction* menuItem() const { return m_menuItem; }

    void sendAction();

    static QColor selectedMenuItemColor();
    static QColor windowFrameColor();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTextColours();

    bool m_needHighlight = false;
    bool m_pressed = false; ///< the left button went down on this view
    QPointer<QAction> m_menuItem;
};
