// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "packages/SLArchiveModel.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QLabel;
class SLMenuView;

namespace Ui {
class SLMenuViewController;
}

/**
 * @brief Fills the view of one build item of the status menu from an archive: icon, name,
 * version and build, date. The view outlives the controller: the menu item holds it.
 */
class SLMenuViewController final : public QObject
{
    Q_OBJECT
public:
    static constexpr auto kDatePattern = "yyyy年MM月dd日 aHH:mm";

    explicit SLMenuViewController(QObject* parent = nullptr);
    ~SLMenuViewController() override;

    SLArchiveModel archiveModel;

    /** The item view, loaded and filled from archiveModel on the first call; the caller takes it over. */
    SLMenuView* view();
    void loadView();
    void loadData(const SLArchiveModel& archive);

    QLabel* applicationImageView() const;
    QLabel* appNameTextField() const;
    QLabel* applicationVersionTextField() const;
    QLabel* lastModifiedTextField() const;
    /** Shown when the archive's provisioning profile has expired. */
    QLabel* provisioningExpiredTextField() const;

    /** @p image with rounded corners of radius 5 and a light grey 0.5-point border, at @p size. */
    static QPixmap roundedIcon(const QImage& image, const QSize& size);

private:
    std::unique_ptr<Ui::SLMenuViewController> m_ui;
    QPointer<SLMenuView> m_view;
};
