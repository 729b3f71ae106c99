// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>

class QActionGroup;
class QStackedWidget;
class QToolBar;

/** @brief One pane of the preferences window; the pane is its own view. */
class PreferencePane : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual QString identifier() const = 0;
    virtual QIcon toolbarItemImage() const = 0;
    virtual QString toolbarItemLabel() const = 0;
    /** Called each time the pane is about to be shown. */
    virtual void viewWillAppear() { }
};

/** @brief A window with a toolbar of panes that swaps the pane views when an item is chosen. */
class PreferencesWindow final : public QMainWindow
{
    Q_OBJECT
public:
    /** Takes ownership of @p panes, shown in their order. */
    PreferencesWindow(const QList<PreferencePane*>& panes, const QString& title, QWidget* parent = nullptr);

    QList<PreferencePane*> panes() const { return m_panes; }
    void selectPane(const QString& identifier);
    QString selectedIdentifier() const;
    /**
     * Shows the window, brings it to the front and refreshes the current pane. A window not
     * shown yet is sized to its panes and title and centred over @p owner (the screen without one).
     */
    void showWindow(const QWidget* owner = nullptr);
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void placeOver(const QWidget* owner);

    QList<PreferencePane*> m_panes;
    QToolBar* m_toolBar;
    QStackedWidget* m_stack;
    QActionGroup* m_group;
};
