// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/SLAppInfoViewController.h"

#include "platform/Localization.h"
#include "platform/Resources.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"

#include "ui_SLAppInfoViewController.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>

Q_LOGGING_CATEGORY(lcAppInfo, "zeph.upload.form")

namespace {
constexpr qreal kIconBorderWidth = 0.5;
constexpr qreal kIconCornerRadius = 10.0;

QColor lightGrey()
{
    return QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
}
} // namespace

SLAppInfoViewController::SLAppInfoViewController(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SLAppInfoViewController>())
{
    m_ui->setupUi(this);
    // The interface names its texts by key.
    for (QLabel* label : {m_ui->appNameLabel, m_ui->identifierLabel, m_ui->versionLabel, m_ui->appSizeLabel,
                          m_ui->createdDateLabel, m_ui->shortcutUrlLabel, m_ui->installTypeLabel,
                          m_ui->installPasswordLabel, m_ui->appDescriptionLabel}) {
        label->setText(L(label->text()));
    }
    for (int i = 0; i < m_ui->installTypePopup->count(); ++i) {
        m_ui->installTypePopup->setItemText(i, L(m_ui->installTypePopup->itemText(i)));
    }
    m_ui->shortcutUrlPrefix->setText(Configuration::instance().serviceHost + QLatin1Char('/'));
    connect(m_ui->installTypePopup, &QComboBox::activated, this, [this] { installTypeChanged(); });
}

SLAppInfoViewController::~SLAppInfoViewController() = default;

QLabel* SLAppInfoViewController::iconImageView() const { return m_ui->iconImageView; }
QLineEdit* SLAppInfoViewController::appNameTextField() const { return m_ui->appNameTextField; }
QLabel* SLAppInfoViewController::identifierTextField() const { return m_ui->identifierTextField; }
QLabel* SLAppInfoViewController::versionTextField() const { return m_ui->versionTextField; }
QLabel* SLAppInfoViewController::appSizeTextField() const { return m_ui->appSizeTextField; }
QLabel* SLAppInfoViewController::createdDateTextField() const { return m_ui->createdDateTextField; }
QLineEdit* SLAppInfoViewController::shortcutUrlTextField() const { return m_ui->shortcutUrlTextField; }
QComboBox* SLAppInfoViewController::installTypePopup() const { return m_ui->installTypePopup; }
QLineEdit* SLAppInfoViewController::installPasswordTextField() const { return m_ui->installPasswordTextField; }
QPlainTextEdit* SLAppInfoViewController::applicationDescriptionTextField() const
{
    return m_ui->applicationDescriptionTextField;
}

void SLAppInfoViewController::loadView()
{
    if (m_loaded) {
        return;
    }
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
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(QPointF(0, 0), QSizeF(size));
    const QRectF inset = bounds.adjusted(kIconBorderWidth / 2, kIconBorderWidth / 2, -kIconBorderWidth / 2,
                                         -kIconBorderWidth / 2);
    QPainterPath clip;
    clip.addRoundedRect(inset, kIconCornerRadius, kIconCornerRadius);
    painter.setClipPath(clip);
    painter.drawImage(bounds, image);
    painter.setClipping(false);
    painter.setPen(QPen(lightGrey(), kIconBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
    return pixmap;
}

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
    m_ui->versionTextField->setText(QStringLiteral("%1 (%2)").arg(info.value(QStringLiteral("appVersion")).toString(),
                                                                  info.value(QStringLiteral("appBuild")).toString()));
    m_ui->identifierTextField->setText(info.value(QStringLiteral("packageName")).toString());
    m_ui->createdDateTextField->setText(info.value(QStringLiteral("createdDate")).toString());
    m_ui->appNameTextField->setText(info.value(QStringLiteral("appName")).toString());

    bool ok = false;
    const int canModify = info.value(QStringLiteral("urlCanbeModified")).toInt(&ok);
    m_ui->shortcutUrlTextField->setEnabled(ok && canModify == 1);
    const QVariant shortcut = info.value(QStringLiteral("shortcutUrl"));
    if (DataCheck::isValidString(shortcut)) {
        m_ui->shortcutUrlTextField->setText(shortcut.toString());
    }

    const QVariant password = info.value(QStringLiteral("password"));
    if (DataCheck::isValidString(password)) {
        m_ui->installPasswordTextField->setText(password.toString());
    }

    const QVariant installType = info.value(QStringLiteral("installType"));
    const int index = DataCheck::isValidString(installType) ? installType.toString().toInt() - 1 : -1;
    if (index >= 0 && index < m_ui->installTypePopup->count()) {
        m_ui->installTypePopup->setCurrentIndex(index);
        m_ui->installPasswordTextField->setEnabled(index == kPasswordInstallType - 1);
    } else {
        // No type from the service, or one this form does not know: the first item.
        m_ui->installTypePopup->setCurrentIndex(0);
        m_ui->installPasswordTextField->setEnabled(false);
    }

    deletePayloadDirectory();
}

void SLAppInfoViewController::installTypeChanged()
{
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
    return {
        {QStringLiteral("installType"), QString::number(index < 0 ? 0 : index + 1)},
        {QStringLiteral("name"), m_ui->appNameTextField->text()},
        {QStringLiteral("shortcut"), m_ui->shortcutUrlTextField->text()},
        {QStringLiteral("password"), m_ui->installPasswordTextField->text()},
        {QStringLiteral("description"), m_ui->applicationDescriptionTextField->toPlainText()},
    };
}

void SLAppInfoViewController::deletePayloadDirectory()
{
    const QString work = Configuration::instance().workFolder;
    const QString payload = QDir(work).filePath(QStringLiteral("Payload"));
    const QFileInfo info(payload);
    QString error;
    if (work.isEmpty()) {
        error = QStringLiteral("no work folder");
    } else if (!info.exists() && !info.isSymLink()) {
        error = QStringLiteral("%1 does not exist").arg(payload);
    } else if (info.isSymLink() || !info.isDir()) {
        error = QFile::remove(payload) ? QString() : QStringLiteral("cannot remove %1").arg(payload);
    } else if (!QDir(payload).removeRecursively()) {
        error = QStringLiteral("cannot remove all of %1").arg(payload);
    }
    if (!error.isEmpty()) {
        qCWarning(lcAppInfo).noquote() << "Delete folder error" << error;
    }
}
