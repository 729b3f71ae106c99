// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "widgets/PreferencesWindow.h"

#include <memory>

class CloudClient;
class QAbstractButton;
class VersionCheckSession;

namespace Ui {
class SLPreferenceAdvanceController;
}

/** @brief The Advanced pane: check for a new version when the welcome view loads; check now. */
class SLPreferenceAdvanceController final : public PreferencePane
{
    Q_OBJECT
public:
    // Key of the stored "1" or "0". After a rename, earlier choices would no longer be found and
    // would read as off.
    static constexpr auto kAutoUpdateKey = "isAutoUpdate";

    explicit SLPreferenceAdvanceController(QWidget* parent = nullptr);
    ~SLPreferenceAdvanceController() override;

    QString identifier() const override { return QStringLiteral("AdvancedPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;
    void viewWillAppear() override;

    QAbstractButton* autoUpdateButton() const;
    QAbstractButton* checkUpdateButton() const;

    void autoUpdateButtonChecked();
    void checkUpdateButtonClicked();
    VersionCheckSession* versionCheck() const { return m_versionCheck; }

    // Declared before m_versionCheck because members are initialised in declaration order and the
    // session's constructor is handed this pointer.
    std::unique_ptr<CloudClient> cloudClient;

private:
    std::unique_ptr<Ui::SLPreferenceAdvanceController> m_ui;
    // A plain pointer: the session is created with the pane as its parent argument, not held by a
    // unique_ptr as the other two are.
    VersionCheckSession* m_versionCheck = nullptr;
};
