// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class SLDragDropView;

namespace Ui {
class SLDragDropViewController;
}

/** @brief A plain view controller around one drop target; it passes its delegate on to it. */
class SLDragDropViewController final : public QWidget
{
    Q_OBJECT
public:
    explicit SLDragDropViewController(QObject* delegate = nullptr, QWidget* parent = nullptr);
    ~SLDragDropViewController() override;

    SLDragDropView* dragDropView() const;
    QObject* delegate() const { return m_delegate; }
    void setDelegate(QObject* delegate);

private:
    std::unique_ptr<Ui::SLDragDropViewController> m_ui;
    QPointer<QObject> m_delegate;
};
