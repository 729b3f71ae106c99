// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/SLUploadWindowController.h"

#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "ui_SLUploadWindowController.h"
#include "upload/SLUploadViewController.h"
#include "widgets/Accessibility.h"
#include "widgets/Alert.h"
#include "widgets/WindowPlacement.h"

#include <QCloseEvent>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

// Hosts one content widget in a top-level window and decides whether a close goes through at once
// or first asks about a running upload. The shortcuts enter through userClose() and the close box
// through closeEvent(); both turn to askToStopTheUpload() while the content reports an upload. An
// accepted close of a window that was shown emits windowWillClose, which tells an upload view to
// cancel, and then posts the notification.
SLUploadWindowController::SLUploadWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_ui(std::make_unique<Ui::SLUploadWindowController>())
{
    m_ui->setupUi(this);
    setWindowTitle(L("AppTitle"));
    // Exposed to assistive technology as a window of its own, not as a part of the main window.
    Accessibility::installInterfaces();
    auto* closeKeys = new QShortcut(QKeySequence::Close, this);
    connect(closeKeys, &QShortcut::activated, this, &SLUploadWindowController::userClose);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &SLUploadWindowController::userClose);
}

SLUploadWindowController::~SLUploadWindowController() = default;

void SLUploadWindowController::setContentView(QWidget* view)
{
    // Setting the same view again has to stop here, or the view about to be shown would be
    // scheduled for deletion.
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
    // The connection ends when the view is destroyed, so a replaced view needs no disconnect.
    if (auto* upload = qobject_cast<SLUploadViewController*>(view)) {
        // Closing the window ends a running upload; nothing is asked.
        connect(this, &SLUploadWindowController::windowWillClose, upload, &SLUploadViewController::cancelUpload);
    }
}

void SLUploadWindowController::showWindow()
{
    // Only the first showing places the window; later ones leave it where the user moved it.
    if (!m_placed) {
        m_placed = true;
        WindowPlacement::placeOnScreen(this, parentWidget() ? parentWidget()->screen() : screen());
    }
    show();
    raise();
    activateWindow();
}

bool SLUploadWindowController::isUploading() const
{
    // The cast gives null for an empty window or other content, which then counts as not
    // uploading.
    auto* upload = qobject_cast<SLUploadViewController*>(m_contentView.data());
    return upload && upload->isUploading();
}

void SLUploadWindowController::userClose()
{
    if (isUploading()) {
        askToStopTheUpload();
        return;
    }
    close();
}

void SLUploadWindowController::askToStopTheUpload()
{
    // Keeps a second Esc or click on the close box from stacking another question on the open one.
    if (m_asking) {
        return;
    }
    m_asking = true;
    // Esc on the question answers with the last button: the upload goes on.
    const AlertRequest question { L("StopUploadQuestion"), L("StopUploadInformation"),
        { L("StopUpload"), L("ContinueUpload") }, true, this };
    Alert::beginSheet(this, question, this, [this](int returnCode) {
        m_asking = false;
        if (returnCode == Alert::FirstButtonReturn) {
            // close() runs closeEvent() before it returns, so the consent covers this one close
            // only.
            m_stopAgreed = true;
            close();
            m_stopAgreed = false;
        }
    });
}

void SLUploadWindowController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_open = true;
}

void SLUploadWindowController::closeEvent(QCloseEvent* event)
{
    // The close box is the user's; a close by the owner (after the upload, at quit) is not asked.
    if (event->spontaneous() && !m_stopAgreed && isUploading()) {
        event->ignore();
        askToStopTheUpload();
        return;
    }
    QWidget::closeEvent(event);
    if (!m_open) {
        return;
    }
    // Cleared before the signal, so a slot that calls close() again cannot announce the same
    // closing twice.
    m_open = false;
    Q_EMIT windowWillClose();
    NotificationCenter::defaultCenter()->post(QString::fromLatin1(NotificationNames::EnableBuildItem));
}
