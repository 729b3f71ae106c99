// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent/SLMenuViewController.h"

#include "formats/DateFormat.h"
#include "packages/ProvisioningProfile.h"
#include "platform/Localization.h"
#include "platform/Resources.h"
#include "recent/RecentBuilds.h"
#include "recent/SLMenuView.h"
#include "ui_SLMenuViewController.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

// Loads the form of a menu item on first use and copies one archive's data into its fields.
// loadData() may be called before the form exists: it then only stores the archive in
// archiveModel, and loadView(), reached through view(), fills the fields from there. Until then
// the field accessors return null. The view is created without a parent and is not deleted here,
// so its lifetime is up to whoever takes it.
SLMenuViewController::SLMenuViewController(QObject* parent)
    : QObject(parent)
{
}

SLMenuViewController::~SLMenuViewController() = default;

SLMenuView* SLMenuViewController::view()
{
    // The guarded pointer turns null when the view's holder deletes it, so the next call builds a
    // new view.
    if (!m_view) {
        loadView();
    }
    return m_view;
}

void SLMenuViewController::loadView()
{
    m_ui = std::make_unique<Ui::SLMenuViewController>();
    m_view = new SLMenuView;
    m_ui->setupUi(m_view);
    // Needs the fields that setupUi() creates. The argument is the member itself, so loadData()
    // assigns archiveModel to itself before reading it.
    loadData(archiveModel);
    m_view->setAttribute(Qt::WA_TranslucentBackground);
    m_view->setAutoFillBackground(false);
}

QLabel* SLMenuViewController::applicationImageView() const
{
    return m_ui ? m_ui->applicationImageView : nullptr;
}

QLabel* SLMenuViewController::appNameTextField() const
{
    return m_ui ? m_ui->appNameTextField : nullptr;
}

QLabel* SLMenuViewController::applicationVersionTextField() const
{
    return m_ui ? m_ui->applicationVersionTextField : nullptr;
}

QLabel* SLMenuViewController::lastModifiedTextField() const
{
    return m_ui ? m_ui->lastModifiedTextField : nullptr;
}

QLabel* SLMenuViewController::provisioningExpiredTextField() const
{
    return m_ui ? m_ui->provisioningExpiredTextField : nullptr;
}

QPixmap SLMenuViewController::roundedIcon(const QImage& image, const QSize& size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath path;
    // Half the pen's width inside the edge, so that the 0.5 border is not cut by the pixmap's
    // bounds.
    const QRectF bounds = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.25, 0.25, -0.25, -0.25);
    path.addRoundedRect(bounds, 5.0, 5.0);
    painter.setClipPath(path);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image);
    // With the clip still on, the outer half of the border would be lost.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(0xd3, 0xd3, 0xd3), 0.5));
    painter.drawPath(path);
    return pixmap;
}

void SLMenuViewController::loadData(const SLArchiveModel& archive)
{
    archiveModel = archive;
    if (!m_ui) {
        return;
    }
    const QString iconPath = archive.iconPath();
    QImage icon;
    if (!iconPath.isEmpty() && QFileInfo(iconPath).isFile()) {
        icon.load(iconPath);
    }
    // One test covers an empty path, a path that is no file and an image that cannot be decoded:
    // the icon is null in all three.
    if (icon.isNull()) {
        icon.load(Resources::imagePath(QStringLiteral("DefaultIcon.png")));
    }
    QLabel* image = m_ui->applicationImageView;
    // isEmpty() is true when either side is 0, so a form that sets no minimum, or only one side of
    // it, gets a 40 by 40 icon.
    image->setPixmap(roundedIcon(icon, image->minimumSize().isEmpty() ? QSize(40, 40) : image->minimumSize()));

    const QDateTime date = archive.lastModifiedDate();
    if (date.isValid()) {
        // The pattern holds non-ASCII characters, so its bytes are decoded as UTF-8.
        m_ui->lastModifiedTextField->setText(DateFormat::format(date, QString::fromUtf8(kDatePattern)));
    }
    // A name wins over a refusal: isRefused() looks at the identifier and the refusal, not at the
    // name.
    if (!archive.appName().isEmpty()) {
        m_ui->appNameTextField->setText(archive.appName());
    } else if (RecentBuilds::isRefused(archive)) {
        // An archive whose identity cannot be read says so rather than showing empty fields.
        m_ui->appNameTextField->setText(QFileInfo(archive.archivePath()).fileName());
        m_ui->applicationVersionTextField->setText(L("ArchiveRefusedShort"));
    }
    if (!archive.version().isEmpty() && !archive.build().isEmpty()) {
        // Both values go in with one arg() call, so a "%2" inside the version is not taken for a
        // placeholder.
        m_ui->applicationVersionTextField->setText(L("Version %1 (%2)").arg(archive.version(), archive.build()));
    }
    const auto profile = ProvisioningProfile::ofArchive(archive);
    m_ui->provisioningExpiredTextField->setText(L("ProvisioningExpiredMark"));
    // Set on every load, so the mark goes away when an archive without an expired profile follows
    // one that has it. No profile counts as not expired.
    m_ui->provisioningExpiredTextField->setVisible(profile && profile->isExpired());
}
