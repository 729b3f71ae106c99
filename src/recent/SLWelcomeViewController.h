// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class SLWelcomeViewController;
}

/** @brief The welcome view: the signed-in user, the recent builds and the drop area. */
class SLWelcomeViewController final : public QWidget
{
    Q_OBJECT
public:
    explicit SLWelcomeViewController(QWidget* parent = nullptr);
    ~SLWelcomeViewController() override;

    Ui::SLWelcomeViewController* ui() const { return m_ui.get(); }

private:
    void showUserInfo();

    std::unique_ptr<Ui::SLWelcomeViewController> m_ui;
};
