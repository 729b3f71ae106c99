// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/PreferencesWindow.h"

#include <memory>

class CloudClient;
class QAbstractButton;

namespace Ui {
class SLPreferenceAdvanceController;
}

/** @brief The Advanced pane: check for a new version when the welcome view loads; check now. */
class SLPreferenceAdvanceController final : public PreferencePane
{
    Q_OBJECT
public:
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
    Q_INVOKABLE void checkUpdateSuccess(const QVariant& data);
    Q_INVOKABLE void checkUpdateError(const QVariantMap& failure);
    void alertDidEnd(int returnCode);

    std::unique_ptr<CloudClient> cloudClient;
    QString newVersionURL;

private:
    std::unique_ptr<Ui::SLPreferenceAdvanceController> m_ui;
};
