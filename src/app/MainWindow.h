// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>

class QVBoxLayout;

/**
 * @brief The main window: it shows the login view or the welcome view as its whole content.
 * Closing it only hides it; the program keeps running with its status item.
 */
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    QWidget* contentView() const { return m_contentView; }
    /** Adds @p view to the content view, filling it. */
    void addSubview(QWidget* view);
    /** Removes every view from the content view; each is deleted once control returns to the event loop. */
    void removeAllSubviews();
    QList<QWidget*> subviews() const;
    /** Brings the window to the front and makes it the key window. */
    void makeKeyAndOrderFront();

private:
    QWidget* m_contentView;
    QVBoxLayout* m_layout;
};
