// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <utility>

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
    /** Brings the window to the front and makes it the key window; the first time, sized to fit its screen. */
    void makeKeyAndOrderFront();

    static constexpr QSize kPreferredSize { 720, 520 };
    static constexpr QSize kPreferredMinimumSize { 640, 460 };
    /**
     * The size (and minimum size) for a window that would be @p wanted (at least @p minimum) on
     * a screen whose free area is @p available: never larger than that area less the frame.
     */
    static std::pair<QSize, QSize> firstSize(const QSize& wanted, const QSize& minimum, const QRect& available);

private:
    void fitToScreen();

    bool m_sized = false;
    QWidget* m_contentView;
    QVBoxLayout* m_layout;
};
