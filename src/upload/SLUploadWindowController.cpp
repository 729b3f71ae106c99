// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/SLUploadWindowController.h"

#include "app/NotificationNames.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "ui_SLUploadWindowController.h"
#include "upload/SLUploadViewController.h"

#include <QCloseEvent>
#include <QVBoxLayout>

SLUploadWindowController::SLUploadWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_ui(std::make_unique<Ui::SLUploadWindowController>())
{
    m_ui->setupUi(this);
    setWindowTitle(L("AppTitle"));
}

SLUploadWindowController::~SLUploadWindowController() = default;

void SLUploadWindowController::setContentView(QWidget* view)
{
    if (m_contentView == view) {
        return;
    }
    if (m_contentView) {
        m_contentView->deleteLater();
    }
    m_contentView = view;
    if (!view) {
        return;
    }
    m_ui->contentLayout->addWidget(view);
    if (auto* upload = qobject_cast<SLUploadViewController*>(view)) {
        // Closing the window ends a running upload; nothing is asked.
        connect(this, &SLUploadWindowController::windowWillClose, upload, &SLUploadViewController::cancelUpload);
    }
}

void SLUploadWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void SLUploadWindowController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_open = true;
}

void SLUploadWindowController::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!m_open) {
        return;
    }
    m_open = false;
    Q_EMIT windowWillClose();
    NotificationCenter::defaultCenter()->post(QString::fromLatin1(NotificationNames::EnableBuildItem));
}
