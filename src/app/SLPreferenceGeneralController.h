// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "widgets/PreferencesWindow.h"

#include <memory>

// Declares the General pane, which gives the preferences window its identifier, icon and label,
// and offers its two buttons together with the handlers for their clicks.
class QAbstractButton;

namespace Ui {
class SLPreferenceGeneralController;
}

/** @brief The General pane: close the upload window by itself after an upload; log out. */
class SLPreferenceGeneralController final : public PreferencePane
{
    Q_OBJECT
public:
    static constexpr auto kAutoCloseKey = "autoCloseUploadWindow";

    explicit SLPreferenceGeneralController(QWidget* parent = nullptr);
    // Defined out of line, since the unique_ptr to the forward-declared Ui class can be destroyed
    // only where that class is complete.
    ~SLPreferenceGeneralController() override;

    QString identifier() const override { return QStringLiteral("GeneralPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;
    void viewWillAppear() override;

    QAbstractButton* autoCloseButton() const;
    QAbstractButton* logoutButton() const;

    void autoCloseButtonClicked();
    void logoutButtonClicked();

private:
    std::unique_ptr<Ui::SLPreferenceGeneralController> m_ui;
};
