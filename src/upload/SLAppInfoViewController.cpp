// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/SLAppInfoViewController.h"

#include "packages/PackageInspection.h"
#include "packages/ProvisioningProfile.h"
#include "platform/Localization.h"
#include "platform/Resources.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "ui_SLAppInfoViewController.h"
#include "upload/UploadSteps.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

// Fills the publish form from the app record and reads it back as a settings record. The record
// and the presets are to be set before the view loads, since loading copies them into the controls
// once and later changes to them do not reach the form by themselves. From then on the controls
// hold the settings: getApplicationSetting() reads them, and checkSettings() passes that reading
// to PublishSettings::check and shows the result beside a field. An edit by the user clears the
// hints again.
Q_LOGGING_CATEGORY(lcAppInfo, "zeph.upload.form")

namespace {
constexpr qreal kIconBorderWidth = 0.5;
constexpr qreal kIconCornerRadius = 10.0;
constexpr QColor kWarningColor(0xc0, 0x39, 0x2b);

QColor lightGrey()
{
    return QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
}

// Any type other than the three tested, an empty one included, gets the App Store title.
QString typeTitle(const QString& type)
{
    if (type == QLatin1String("development")) {
        return L("ProvisioningTypeDevelopment");
    }
    if (type == QLatin1String("ad-hoc")) {
        return L("ProvisioningTypeAdHoc");
    }
    if (type == QLatin1String("enterprise")) {
        return L("ProvisioningTypeEnterprise");
    }
    return L("ProvisioningTypeAppStore");
}

// The date is turned to local time before it is formatted; a profile without a valid date gets the
// "no expiration" text.
QString expirationText(const ProvisioningProfile& profile)
{
    return profile.expirationDate.isValid() ? PackageRecord::createdDate(profile.expirationDate.toLocalTime())
                                            : L("ProvisioningNoExpiration");
}
} // namespace

SLAppInfoViewController::SLAppInfoViewController(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SLAppInfoViewController>())
{
    // The form scrolls where the window is smaller than it (a small or scaled screen).
    auto* content = new QWidget;
    m_ui->setupUi(content);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of content here, which is why it could be created without a
    // parent.
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // The interface names its texts by key.
    for (QLabel* label : { m_ui->appNameLabel, m_ui->identifierLabel, m_ui->versionLabel, m_ui->appSizeLabel,
             m_ui->createdDateLabel, m_ui->shortcutUrlLabel, m_ui->installTypeLabel, m_ui->installPasswordLabel,
             m_ui->appDescriptionLabel, m_ui->provisioningLabel }) {
        // The label's text is the key and is replaced by the translation, so this must run once
        // only: a second pass would look up the translated text as a key.
        label->setText(L(label->text()));
    }
    // Item i stands for install type i + 1.
    for (const PublishSettings::InstallType& type : PublishSettings::installTypes()) {
        m_ui->installTypePopup->addItem(L(type.nameKey));
    }
    m_ui->shortcutUrlPrefix->setText(Configuration::instance().serviceHost + QLatin1Char('/'));
    QPalette hintPalette = m_ui->installPasswordHintLabel->palette();
    hintPalette.setColor(QPalette::WindowText, kWarningColor);
    m_ui->installPasswordHintLabel->setPalette(hintPalette);
    m_ui->installPasswordHintLabel->hide();
    m_ui->shortcutHintLabel->setPalette(hintPalette);
    m_ui->shortcutHintLabel->hide();
    // Names, versions and profiles come from the package: never read as markup.
    for (QLabel* label : { m_ui->identifierTextField, m_ui->versionTextField, m_ui->appSizeTextField,
             m_ui->createdDateTextField, m_ui->provisioningTextField, m_ui->provisioningWarningLabel,
             m_ui->installPasswordHintLabel, m_ui->shortcutHintLabel }) {
        label->setTextFormat(Qt::PlainText);
    }
    // activated comes from a choice by the user, not from setCurrentIndex(). So loadData() can
    // select an item without installTypeChanged() clearing the password it has just filled in, but
    // it must set the password field's enabled state itself.
    connect(m_ui->installTypePopup, &QComboBox::activated, this, [this] { installTypeChanged(); });
    // textEdited likewise ignores setText(), so only typing hides the hints.
    connect(m_ui->installPasswordTextField, &QLineEdit::textEdited, this, [this] { showSettingsProblem({}); });
    connect(m_ui->shortcutUrlTextField, &QLineEdit::textEdited, this, [this] { showSettingsProblem({}); });
}

// Defined here, where the generated Ui class is complete, as unique_ptr needs the full type to
// delete it.
SLAppInfoViewController::~SLAppInfoViewController() = default;

QLabel* SLAppInfoViewController::iconImageView() const
{
    return m_ui->iconImageView;
}
QLineEdit* SLAppInfoViewController::appNameTextField() const
{
    return m_ui->appNameTextField;
}
QLabel* SLAppInfoViewController::identifierTextField() const
{
    return m_ui->identifierTextField;
}
QLabel* SLAppInfoViewController::versionTextField() const
{
    return m_ui->versionTextField;
}
QLabel* SLAppInfoViewController::appSizeTextField() const
{
    return m_ui->appSizeTextField;
}
QLabel* SLAppInfoViewController::createdDateTextField() const
{
    return m_ui->createdDateTextField;
}
QLineEdit* SLAppInfoViewController::shortcutUrlTextField() const
{
    return m_ui->shortcutUrlTextField;
}
QComboBox* SLAppInfoViewController::installTypePopup() const
{
    return m_ui->installTypePopup;
}
QLineEdit* SLAppInfoViewController::installPasswordTextField() const
{
    return m_ui->installPasswordTextField;
}
QPlainTextEdit* SLAppInfoViewController::applicationDescriptionTextField() const
{
    return m_ui->applicationDescriptionTextField;
}
QLabel* SLAppInfoViewController::provisioningTextField() const
{
    return m_ui->provisioningTextField;
}
QLabel* SLAppInfoViewController::provisioningWarningLabel() const
{
    return m_ui->provisioningWarningLabel;
}

void SLAppInfoViewController::loadView()
{
    if (m_loaded) {
        return;
    }
    // Later calls return early, so hiding and showing the form again keeps what the user entered.
    m_loaded = true;
    loadData();
}

void SLAppInfoViewController::showEvent(QShowEvent* event)
{
    loadView();
    QWidget::showEvent(event);
}

QPixmap SLAppInfoViewController::styledIcon(const QImage& image, const QSize& size, qreal devicePixelRatio)
{
    // The pixmap is sized in device pixels but painted in logical ones: a size of 60 x 60 at ratio
    // 2 gives 120 x 120 pixels, while the drawing below still works in 60 x 60.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, which would show in the corners outside the rounded
    // clip.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(QPointF(0, 0), QSizeF(size));
    // The border is drawn centred on its path; moving the path in by half the width (0.25) keeps
    // the whole line within the pixmap.
    const QRectF inset
        = bounds.adjusted(kIconBorderWidth / 2, kIconBorderWidth / 2, -kIconBorderWidth / 2, -kIconBorderWidth / 2);
    QPainterPath clip;
    clip.addRoundedRect(inset, kIconCornerRadius, kIconCornerRadius);
    painter.setClipPath(clip);
    painter.drawImage(bounds, image);
    // With the clip still on, the outer half of the border would be cut away.
    painter.setClipping(false);
    painter.setPen(QPen(lightGrey(), kIconBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
    return pixmap;
}

// Calling this directly fills the controls again and overwrites the user's entries, except a
// description when none was preset.
void SLAppInfoViewController::loadData()
{
    const QVariantMap& info = m_appInfo;

    const QString iconPath = info.value(QStringLiteral("iconPath")).toString();
    QImage icon;
    if (!iconPath.isEmpty() && QFileInfo::exists(iconPath)) {
        icon.load(iconPath);
    }
    if (icon.isNull()) {
        // A missing icon file, or one that is no image, shows the program's own icon.
        icon.load(Resources::imagePath(QStringLiteral("DefaultIcon.png")));
    }
    m_iconImage = icon;
    m_ui->iconImageView->setPixmap(styledIcon(icon, m_ui->iconImageView->size(), devicePixelRatioF()));

    m_ui->appSizeTextField->setText(info.value(QStringLiteral("fileSize")).toString());
    // Version "1.2" with build "34" shows as "1.2 (34)".
    m_ui->versionTextField->setText(QStringLiteral("%1 (%2)").arg(
        info.value(QStringLiteral("appVersion")).toString(), info.value(QStringLiteral("appBuild")).toString()));
    m_ui->identifierTextField->setText(info.value(QStringLiteral("packageName")).toString());
    m_ui->createdDateTextField->setText(info.value(QStringLiteral("createdDate")).toString());
    loadProvisioning();

    // The settings the upload starts from: the package's, the service's, and any given beforehand.
    const QVariantMap start = PublishSettings::starting(info, m_preset);
    m_ui->appNameTextField->setText(start.value(QStringLiteral("name")).toString());
    // PublishSettings::starting uses the same test to ignore a preset link, so a locked field
    // shows the link from the record.
    m_ui->shortcutUrlTextField->setEnabled(UploadSteps::shortcutCanBeModified(info));
    m_ui->shortcutUrlTextField->setText(start.value(QStringLiteral("shortcut")).toString());
    m_ui->installPasswordTextField->setText(start.value(QStringLiteral("password")).toString());
    // Without a preset the starting description is just empty, so the field is left as it is.
    if (m_preset.contains(QStringLiteral("description"))) {
        m_ui->applicationDescriptionTextField->setPlainText(start.value(QStringLiteral("description")).toString());
    }

    // Type "2" gives position 1. Text that is no number gives 0 and so -1, which falls to the last
    // branch, as does a type past the end of the list.
    const int index = start.value(QStringLiteral("installType")).toString().toInt() - 1;
    if (index >= 0 && index < m_ui->installTypePopup->count()) {
        m_ui->installTypePopup->setCurrentIndex(index);
        m_ui->installPasswordTextField->setEnabled(index == kPasswordInstallType - 1);
    } else {
        // An install type this form does not offer: the first item.
        m_ui->installTypePopup->setCurrentIndex(0);
        m_ui->installPasswordTextField->setEnabled(false);
    }
}

void SLAppInfoViewController::loadProvisioning()
{
    const auto profile = ProvisioningProfile::fromVariantMap(m_appInfo.value(QStringLiteral("provisioning")));
    m_ui->identityForm->setRowVisible(m_ui->provisioningTextField, profile.has_value());
    // Hidden first, so that loading another record leaves no warning from the one before.
    m_ui->provisioningWarningLabel->setVisible(false);
    if (!profile) {
        return;
    }
    // One arg() call fills all places at once, so a "%1" inside a profile or team name stays as it
    // is.
    m_ui->provisioningTextField->setText(L("ProvisioningFacts")
                                             .arg(profile->name, profile->teamName, typeTitle(profile->type),
                                                 expirationText(*profile), QString::number(profile->deviceCount)));
    // A warning only: the upload stays possible, the service may still be the right place for the build.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString warning;
    // The expired test comes first, so at most one of the two warnings is shown.
    if (profile->isExpired(now)) {
        warning = L("ProvisioningExpiredWarning").arg(expirationText(*profile));
    } else if (profile->expiresSoon(now)) {
        warning = L("ProvisioningExpiresSoonWarning").arg(expirationText(*profile));
    }
    if (!warning.isEmpty()) {
        m_ui->provisioningWarningLabel->setText(QStringLiteral("\u26A0 ") + warning);
        QPalette palette = m_ui->provisioningWarningLabel->palette();
        palette.setColor(QPalette::WindowText, kWarningColor);
        m_ui->provisioningWarningLabel->setPalette(palette);
        m_ui->provisioningWarningLabel->setVisible(true);
    }
}

// Only the password type keeps the password field open. Any other choice also empties it, so a
// password typed earlier is not sent with a type that has no use for it; going back to the
// password type means typing it again.
void SLAppInfoViewController::installTypeChanged()
{
    showSettingsProblem({});
    if (m_ui->installTypePopup->currentIndex() == kPasswordInstallType - 1) {
        m_ui->installPasswordTextField->setEnabled(true);
    } else {
        m_ui->installPasswordTextField->setEnabled(false);
        m_ui->installPasswordTextField->setText(QString());
    }
}

QVariantMap SLAppInfoViewController::getApplicationSetting() const
{
    const int index = m_ui->installTypePopup->currentIndex();
    // No selection (-1) gives "0", which is no install type, so check() reports it. Disabled
    // fields are read too, so a locked short link stays in the record.
    return {
        { QStringLiteral("installType"), QString::number(index < 0 ? 0 : index + 1) },
        { QStringLiteral("name"), m_ui->appNameTextField->text() },
        { QStringLiteral("shortcut"), m_ui->shortcutUrlTextField->text() },
        { QStringLiteral("password"), m_ui->installPasswordTextField->text() },
        { QStringLiteral("description"), m_ui->applicationDescriptionTextField->toPlainText() },
    };
}

QLabel* SLAppInfoViewController::installPasswordHintLabel() const
{
    return m_ui->installPasswordHintLabel;
}

QLabel* SLAppInfoViewController::shortcutHintLabel() const
{
    return m_ui->shortcutHintLabel;
}

// Reads the controls afresh at each call and shows the first problem only; the next one appears
// once that is mended and the check runs again.
bool SLAppInfoViewController::checkSettings()
{
    const PublishSettings::Problem problem = PublishSettings::check(getApplicationSetting());
    const bool atShortcut = problem == PublishSettings::Problem::ShortcutNotOneSegment;
    // The install type has no hint of its own, so its problem appears at the password hint. With
    // no problem the text is empty and both hints are hidden.
    showSettingsProblem(
        PublishSettings::problemText(problem), atShortcut ? m_ui->shortcutHintLabel : m_ui->installPasswordHintLabel);
    if (problem == PublishSettings::Problem::PasswordMissing) {
        m_ui->installPasswordTextField->setFocus(Qt::OtherFocusReason);
    } else if (problem == PublishSettings::Problem::UnknownInstallType) {
        m_ui->installTypePopup->setFocus(Qt::OtherFocusReason);
    } else if (atShortcut) {
        m_ui->shortcutUrlTextField->setFocus(Qt::OtherFocusReason);
        // Selected whole, so that typing replaces the refused link.
        m_ui->shortcutUrlTextField->selectAll();
    }
    return problem == PublishSettings::Problem::None;
}

void SLAppInfoViewController::showSettingsProblem(const QString& text, QLabel* hint)
{
    for (QLabel* label : { m_ui->installPasswordHintLabel, m_ui->shortcutHintLabel }) {
        // An empty text or a null hint matches neither label, which is how showSettingsProblem({})
        // clears both.
        const bool shown = label == hint && !text.isEmpty();
        label->setText(shown ? text : QString());
        label->setVisible(shown);
    }
}
