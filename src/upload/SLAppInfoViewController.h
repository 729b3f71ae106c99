// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "upload/PublishSettings.h"

#include <QImage>
#include <QVariantMap>
#include <QWidget>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace Ui {
class SLAppInfoViewController;
}

/**
 * @brief The publish settings form: what the inspection found, and the app name, short link,
 * install type, install password and description of this upload.
 *
 * Install type i + 1 is the pop-up item at position i; type 2 is the one that needs the
 * password. The record is read once, when the view loads; the settings start as
 * PublishSettings::starting gives them. What the package says is shown as plain text.
 */
class SLAppInfoViewController final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPasswordInstallType = PublishSettings::kPasswordInstallType;

    explicit SLAppInfoViewController(QWidget* parent = nullptr);
    ~SLAppInfoViewController() override;

    void setAppInfo(const QVariantMap& appInfo) { m_appInfo = appInfo; }
    const QVariantMap& appInfo() const { return m_appInfo; }
    void setAppType(int appType) { m_appType = appType; }
    int appType() const { return m_appType; }
    /** Publish settings given beforehand, over the record's (PublishSettings::starting); set before the view loads. */
    void setPresetSettings(const QVariantMap& preset) { m_preset = preset; }

    /** Loads the view: fills the controls from the record, once. Showing the view loads it too. */
    void loadView();
    bool isViewLoaded() const { return m_loaded; }

    void loadData();
    void installTypeChanged();
    /** "installType", "name", "shortcut", "password", "description", read from the controls now. */
    QVariantMap getApplicationSetting() const;
    /**
     * Checks the settings before anything is sent; a problem is said at its field, which takes
     * the focus, and false is returned. The form keeps what the user entered.
     */
    bool checkSettings();
    /** The problem of the last checkSettings() at the password field; hidden without one. */
    QLabel* installPasswordHintLabel() const;
    /** The problem of the last checkSettings() at the short-link field; hidden without one. */
    QLabel* shortcutHintLabel() const;

    /** The icon shown, as read from "iconPath" or the program's "DefaultIcon.png". */
    QImage iconImage() const { return m_iconImage; }

    Ui::SLAppInfoViewController* ui() const { return m_ui.get(); }
    QLabel* iconImageView() const;
    QLineEdit* appNameTextField() const;
    QLabel* identifierTextField() const;
    QLabel* versionTextField() const;
    QLabel* appSizeTextField() const;
    QLabel* createdDateTextField() const;
    QLineEdit* shortcutUrlTextField() const;
    QComboBox* installTypePopup() const;
    QLineEdit* installPasswordTextField() const;
    QPlainTextEdit* applicationDescriptionTextField() const;
    /** The provisioning profile's facts from the record's "provisioning"; hidden without one. */
    QLabel* provisioningTextField() const;
    /** Shown when the profile has expired or expires within ProvisioningProfile::kSoonDays days. */
    QLabel* provisioningWarningLabel() const;

    /** The icon as shown: scaled to @p size, corners rounded (radius 10), a 0.5 light grey border. */
    static QPixmap styledIcon(const QImage& image, const QSize& size, qreal devicePixelRatio);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadProvisioning();
    /** Shows @p text at @p field's hint, and hides the other hint. */
    void showSettingsProblem(const QString& text, QLabel* hint = nullptr);

    std::unique_ptr<Ui::SLAppInfoViewController> m_ui;
    QVariantMap m_appInfo;
    QVariantMap m_preset;
    QImage m_iconImage;
    int m_appType = 0;
    bool m_loaded = false;
};
