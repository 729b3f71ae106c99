// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class SLLoginViewController;
}

/** @brief The login view: login, registration and password-recovery panels. */
class SLLoginViewController final : public QWidget
{
    Q_OBJECT
public:
    explicit SLLoginViewController(QWidget* parent = nullptr);
    ~SLLoginViewController() override;

    /** The window that holds this view; its alerts are sheets on it. */
    QWidget* mainWindow() const { return m_mainWindow; }
    void setMainWindow(QWidget* window) { m_mainWindow = window; }

    Ui::SLLoginViewController* ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::SLLoginViewController> m_ui;
    QPointer<QWidget> m_mainWindow;
};
