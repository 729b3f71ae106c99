// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "upload/UploadFlow.h"
#include "upload/UploadProgress.h"

#include <QElapsedTimer>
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
 * result.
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

    QVariantMap& appInfo() { return m_appInfo; }
    QString beginView() const { return m_beginView; }
    void setBeginView(const QString& beginView) { m_beginView = beginView; }
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString& path) { m_filePath = path; }
    int appType() const { return m_appType; }
    void setAppType(int appType) { m_appType = appType; }
    quint64 filesize() const { return m_filesize; }
    QObject* delegate() const { return m_delegate; }
    void setDelegate(QObject* delegate) { m_delegate = delegate; }

    /**
     * Publish settings ("name", "shortcut", "installType", "description") that the form starts
     * from instead of the package's and the service's, to send a package again as it was sent.
     * The short link is taken only for an app the service does not know; the install password
     * is the service's, as for any upload.
     */
    void setPresetSettings(const QVariantMap& settings) { m_presetSettings = settings; }
    QVariantMap presetSettings() const { return m_presetSettings; }

    /** Reads the iOS package at @p path into the record, then prepares the upload. */
    void ParseIPA(const QString& path);
    /** Reads the Android package at @p path (through aapt, off the UI thread), then prepares the upload. */
    void ParseAPK(const QString& path);
    /** The running or last inspection; it keeps the icon that the form shows. */
    InspectionJob* inspection() const;
    void parseBadgingInfo(const QString& text);

    void prepareUpload(const QString& type);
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
    void keyPressEvent(QKeyEvent* event) override;

private:
    void loadView();
    void connectFlow();
    /** Starts the inspection of @p path; its record goes on to prepareUpload(). */
    void inspect(const QString& path, int appType);
    void packageUnreadable(const QString& reason);
    void setUploadProgress(double value);
    void uploadStarted();
    void uploadProgressChanged(qint64 bytesSent);
    void retryPending(UploadFlow::Stage stage, int retry, int maxRetries, int pauseMs, const QString& reason);
    void showRetryText(UploadFlow::Stage stage, const QString& text);
    /** The window's title: the percent while the package is sent, otherwise the program's name. */
    void showPercentInTitle(int percent);
    void uploadFinished(const UploadOutcome& outcome);
    void offerPage(const QString& shortcut);
    void offerSendAgain(const UploadOutcome& outcome);
    void closeUploadWindow();
    /** The address of the app's page for the short link @p shortcut. */
    static QString pageAddress(const QString& shortcut);

    std::unique_ptr<Ui::SLUploadViewController> m_ui;
    bool m_viewLoaded = false;
    QVariantMap m_appInfo;
    QVariantMap m_presetSettings;
    QString m_beginView;
    QString m_filePath;
    int m_appType = 0;
    quint64 m_filesize = 0;
    double m_progress = 0.0;
    QPointer<QObject> m_delegate;
    std::unique_ptr<UploadFlow> m_flow;
    UploadProgress m_progressText;
    QElapsedTimer m_clock;
    QTimer m_retryNoticeTimer;
    QPointer<SLLodingViewController> m_loadingViewController;
    QPointer<SLAppInfoViewController> m_appInfoViewController;
    QPointer<NavigationStack> m_navigationController;
};
