// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "upload/UploadFlow.h"
#include "upload/UploadProgress.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <memory>

class InspectionJob;
class NavigationStack;
class QLabel;
class QProgressBar;
class QPushButton;
class SLAppInfoViewController;
class SLLodingViewController;

namespace Ui {
class SLUploadViewController;
}

/**
 * @brief The upload view: the window's driver of UploadFlow, from inspection through the
 * prepare request and the publish settings form to the upload with its progress bar and the
 * result. The flow walks the road and keeps the record; the view's operations show each step.
 *
 * The opener sets beginView ("1" when the window opens for a package) and the delegate
 * before the view loads (view() or showing it loads it). The delegate implements
 * SLUploadDelegate and is asked to close the upload window.
 */
class SLUploadViewController final : public QWidget
{
    Q_OBJECT
public:
    explicit SLUploadViewController(QWidget* parent = nullptr);
    ~SLUploadViewController() override;

    /** The view, loaded on first use. */
    QWidget* view();
    bool isViewLoaded() const { return m_viewLoaded; }

    /** The flow's application information record: the view keeps none of its own. */
    QVariantMap& appInfo();
    QString beginView() const { return m_beginView; }
    void setBeginView(const QString& beginView) { m_beginView = beginView; }
    QString filePath() const;
    void setFilePath(const QString& path);
    /** 1 for an iOS package, 2 for an Android one, 0 for a path that is neither (PackageInspector::kindOf). */
    int appType() const;
    /** The size of the package being sent; the divisor of the progress. */
    quint64 filesize() const;
    QObject* delegate() const { return m_delegate; }
    void setDelegate(QObject* delegate) { m_delegate = delegate; }

    /**
     * Publish settings ("name", "shortcut", "installType", "description") that the form starts
     * from instead of the package's and the service's, to send a package again as it was sent.
     * The short link is taken only for an app the service does not know; the install password
     * is the service's, as for any upload.
     */
    void setPresetSettings(const QVariantMap& settings);
    QVariantMap presetSettings() const;

    /**
     * Opens the package at @p path: the flow reads it and prepares the upload, and the form
     * follows. A path that is no package leaves the view on its loading view.
     */
    void openPackage(const QString& path);
    /** Reads the iOS package at @p path into the record, then prepares the upload (openPackage). */
    void ParseIPA(const QString& path);
    /** Reads the Android package at @p path (through aapt, off the UI thread), then prepares the upload (openPackage).
     */
    void ParseAPK(const QString& path);
    /** The running or last inspection; it keeps the icon that the form shows. */
    InspectionJob* inspection() const;
    void parseBadgingInfo(const QString& text);

    /** Sends the prepare request for the record; the type follows from the package. */
    void prepareUpload(const QString& type);
    /** The prepare answer, handed to the flow, which applies it; the form follows. */
    void prepareUploadSuccess(const QVariant& data);
    void prepareUploadError(const QVariantMap& failure);
    void showApplicationInfo();
    void backButtonClicked();
    void uploadButtonClicked();
    /** The short-link check's answer: a taken link is said and the buttons come back. */
    void getAppKeySuccess(const QVariant& data);
    /** Sends the package with the form's settings, after the short-link check when the link may change. */
    void upload();
    /** Ends a running upload at once, reporting nothing (the window is closing). */
    void cancelUpload();
    /** The cancel button: ends the running upload; the form stays, ready for another. */
    void cancelButtonClicked();
    bool isUploading() const;

    /** The progress bar's value, 0 to 1. */
    double uploadProgress() const;

    QWidget* containerView() const;
    QPushButton* backButton() const;
    QPushButton* uploadButton() const;
    QProgressBar* uploadProgressBar() const;
    /** Shown while the package is sent; ends the upload. */
    QPushButton* cancelButton() const;
    /** Percent, bytes sent of the whole, speed and time left under the progress bar. */
    QLabel* progressLabel() const;
    /** A failed attempt with the pause before the next, then which retry runs. */
    QLabel* retryLabel() const;
    NavigationStack* navigationController() const;
    SLLodingViewController* loadingViewController() const;
    SLAppInfoViewController* appInfoViewController() const;
    UploadFlow* flow() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadView();
    void connectFlow();
    void packageUnreadable(const QString& reason);
    void setUploadProgress(double value);
    void uploadStarted();
    void uploadProgressChanged(const UploadProgress& progress);
    void retryPending(UploadFlow::Stage stage, int retry, int maxRetries, int pauseMs, const QString& reason);
    void showRetryText(UploadFlow::Stage stage, const QString& text);
    /** The window's title: the percent while the package is sent, otherwise the program's name. */
    void showPercentInTitle(int percent);
    void uploadFinished(const UploadOutcome& outcome);
    void offerPage(const QString& page);
    void offerSendAgain(const UploadOutcome& outcome);
    void closeUploadWindow();

    std::unique_ptr<Ui::SLUploadViewController> m_ui;
    bool m_viewLoaded = false;
    QString m_beginView;
    double m_progress = 0.0;
    QPointer<QObject> m_delegate;
    std::unique_ptr<UploadFlow> m_flow;
    QTimer m_retryNoticeTimer;
    QPointer<SLLodingViewController> m_loadingViewController;
    QPointer<SLAppInfoViewController> m_appInfoViewController;
    QPointer<NavigationStack> m_navigationController;
};
