// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class ProgressIndicator;

namespace Ui {
class SLLodingViewController;
}

/** @brief The loading view: a spinning indicator over one line of text. The indicator spins from the start. */
class SLLodingViewController final : public QWidget
{
    Q_OBJECT
public:
    explicit SLLodingViewController(QWidget* parent = nullptr);
    ~SLLodingViewController() override;

    ProgressIndicator* loadingIndicator() const;
    QLabel* loadingText() const;

private:
    std::unique_ptr<Ui::SLLodingViewController> m_ui;
};
