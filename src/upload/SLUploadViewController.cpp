// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/SLUploadViewController.h"

#include "account/SRLoginModel.h"
#include "app/NotificationNames.h"
#include "packages/BadgingParser.h"
#include "packages/InspectionJob.h"
#include "platform/Alert.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "platform/NavigationStack.h"
#include "platform/NotificationCenter.h"
#include "service/CloudClient.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "ui_SLUploadViewController.h"
#include "upload/PageQRCodeView.h"
#include "upload/ProgressIndicator.h"
#include "upload/SLAppInfoViewController.h"
#include "upload/SLLodingViewController.h"
#include "upload/SLUploadDelegate.h"
#include "upload/UploadForm.h"
#include "upload/UploadSteps.h"
#include "upload/Uploader.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLoggingCategory>
#include <QUrl>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcUpload, "zeph.upload")

namespace {
constexpr int kProgressSteps = 1000;
}

SLUploadViewController::SLUploadViewController(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SLUploadViewController>())
    , m_uploader(std::make_unique<Uploader>())
    , m_inspection(new InspectionJob(this))
{
    m_ui->setupUi(this);
    m_ui->backButton->setText(L(m_ui->backButton->text()));
    m_ui->uploadButton->setText(L(m_ui->uploadButton->text()));
    m_ui->uploadProgressBar->setRange(0, kProgressSteps);
    m_ui->uploadProgressBar->setTextVisible(false);
    m_ui->backButton->hide();
    m_ui->uploadButton->hide();
    m_ui->uploadProgressBar->hide();
    m_ui->retryLabel->hide();
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_retryStep) {
            m_retryStep();
        }
    });
    connect(m_ui->backButton, &QPushButton::clicked, this, [this] { backButtonClicked(); });
    connect(m_ui->uploadButton, &QPushButton::clicked, this, [this] { uploadButtonClicked(); });
    connect(m_uploader.get(), &Uploader::progress, this, [this](qint64 sent, qint64) { uploadProgressChanged(sent); });
    connect(m_uploader.get(), &Uploader::finished, this, &SLUploadViewController::uploadFinished);
}

SLUploadViewController::~SLUploadViewController() = default;

QWidget* SLUploadViewController::view()
{
    loadView();
    return this;
}

void SLUploadViewController::showEvent(QShowEvent* event)
{
    loadView();
    QWidget::showEvent(event);
}

QWidget* SLUploadViewController::containerView() const
{
    return m_ui->containerView;
}
QPushButton* SLUploadViewController::backButton() const
{
    return m_ui->backButton;
}
QPushButton* SLUploadViewController::uploadButton() const
{
    return m_ui->uploadButton;
}
QProgressBar* SLUploadViewController::uploadProgressBar() const
{
    return m_ui->uploadProgressBar;
}
QLabel* SLUploadViewController::retryLabel() const
{
    return m_ui->retryLabel;
}
NavigationStack* SLUploadViewController::navigationController() const
{
    return m_navigationController;
}
SLLodingViewController* SLUploadViewController::loadingViewController() const
{
    return m_loadingViewController;
}
SLAppInfoViewController* SLUploadViewController::appInfoViewController() const
{
    return m_appInfoViewController;
}
Uploader* SLUploadViewController::uploader() const
{
    return m_uploader.get();
}

void SLUploadViewController::loadView()
{
    if (m_viewLoaded) {
        return;
    }
    m_viewLoaded = true;
    setWindowTitle(L("AppTitle"));
    m_appInfo = QVariantMap();
    m_loadingViewController = new SLLodingViewController;
    QWidget* container = m_ui->containerView;
    const QRect frame(QPoint(0, 0), container->size());
    QWidget* root = m_beginView == QLatin1String("1") ? m_loadingViewController.data() : nullptr;
    m_navigationController = new NavigationStack(frame, root, container);
    if (!root) {
        m_loadingViewController->setParent(m_navigationController);
        m_loadingViewController->hide();
    }
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigationController);
    NotificationCenter::defaultCenter()->post(QString::fromLatin1(NotificationNames::DisableBuildItem));
}

void SLUploadViewController::ParseIPA(const QString& path)
{
    inspect(path, 1, QStringLiteral("ios"));
}

void SLUploadViewController::ParseAPK(const QString& path)
{
    inspect(path, 2, QStringLiteral("android"));
}

void SLUploadViewController::inspect(const QString& path, int appType, const QString& type)
{
    loadView();
    m_filePath = path;
    m_appType = appType;
    const QString work = Configuration::instance().ensureWorkFolder();
    if (work.isEmpty()) {
        packageUnreadable(QStringLiteral("the work folder cannot be used"));
        return;
    }
    // Off the window's thread, so that the loading view keeps turning; the window closing drops it.
    disconnect(m_inspection, nullptr, this, nullptr);
    connect(m_inspection, &InspectionJob::finished, this, [this, type](const PackageInspection& result) {
        if (!result.ok()) {
            packageUnreadable(result.error);
            return;
        }
        m_appInfo = result.appInfo;
        prepareUpload(type);
    });
    m_inspection->start(path, work);
}

void SLUploadViewController::parseBadgingInfo(const QString& text)
{
    const PackageInspection result
        = BadgingParser::parseBadgingInfo(text, m_filePath, Configuration::instance().workFolder);
    if (!result.ok()) {
        packageUnreadable(result.error);
        return;
    }
    m_appInfo = result.appInfo;
    prepareUpload(QStringLiteral("android"));
}

void SLUploadViewController::packageUnreadable(const QString& reason)
{
    // Said in the loading view and an alert, so the window does not spin for ever.
    qCWarning(lcUpload).noquote() << "Package unreadable:" << m_filePath << reason;
    if (m_loadingViewController) {
        m_loadingViewController->loadingIndicator()->stopAnimation();
        m_loadingViewController->loadingText()->setText(L("PackageUnreadable"));
    }
    Alert::runModal({ L("PackageUnreadable"), {}, {}, false, nullptr });
}

void SLUploadViewController::prepareUpload(const QString& type)
{
    loadView();
    m_retry = 0;
    m_retryPolicy = RetryPolicy::fromSettings();
    m_retryStep = [this, type] {
        // A new client drops the one before it, and with it any request still in flight.
        m_cloudClient = CloudClient::getInstance();
        m_cloudClient->prepareUploadWithPackageName(m_appInfo.value(QStringLiteral("packageName")).toString(), type,
            SRLoginModel::currentUid().toString(), this, "prepareUploadSuccess", "prepareUploadError");
    };
    m_retryStep();
}

void SLUploadViewController::prepareUploadSuccess(const QVariant& data)
{
    m_retryStep = nullptr;
    UploadSteps::applyPrepareAnswer(m_appInfo, data);
    showApplicationInfo();
}

void SLUploadViewController::prepareUploadError(const QVariantMap& failure)
{
    if (m_retryStep && RetryPolicy::isTransportFailure(failure) && retryLater(m_retryStep)) {
        return;
    }
    m_retryStep = nullptr;
    showApplicationInfo();
}

void SLUploadViewController::showApplicationInfo()
{
    loadView();
    if (!DataCheck::isValidDictionary(m_appInfo)) {
        return;
    }
    auto* form = new SLAppInfoViewController;
    form->setAppInfo(m_appInfo);
    form->setAppType(m_appType);
    form->resize(m_navigationController->size());
    form->loadView();
    m_appInfoViewController = form;
    m_ui->uploadButton->show();
    m_ui->backButton->setVisible(m_beginView != QLatin1String("1"));
    m_navigationController->pushView(form, true);
}

void SLUploadViewController::backButtonClicked()
{
    m_navigationController->popToRootViewAnimated(true);
    if (m_beginView == QLatin1String("0")) {
        m_ui->uploadButton->hide();
        m_ui->backButton->hide();
    }
}

void SLUploadViewController::uploadButtonClicked()
{
    if (!m_appInfoViewController || isUploading()) {
        return;
    }
    const QVariantMap settings = m_appInfoViewController->getApplicationSetting();
    m_ui->backButton->setEnabled(false);
    m_ui->uploadButton->setEnabled(false);
    if (UploadSteps::shortcutCanBeModified(m_appInfo)) {
        validShortcutUrl(settings.value(QStringLiteral("shortcut")).toString());
    } else {
        upload();
    }
}

void SLUploadViewController::validShortcutUrl(const QString& shortcut)
{
    m_retry = 0;
    m_retryPolicy = RetryPolicy::fromSettings();
    m_retryStep = [this, shortcut] {
        m_cloudClient = CloudClient::getInstance();
        m_cloudClient->getApplicationKeyByShortcut(shortcut, this, "getAppKeySuccess", "getAppKeyError");
    };
    m_retryStep();
}

bool SLUploadViewController::retryLater(const std::function<void()>& again)
{
    if (m_retry >= m_retryPolicy.maxRetries) {
        return false;
    }
    ++m_retry;
    m_retryStep = again;
    m_retryTimer.start(m_retryPolicy.pauseMs(m_retry));
    return true;
}

void SLUploadViewController::getAppKeySuccess(const QVariant& data)
{
    m_retryStep = nullptr;
    if (UploadSteps::shortcutTaken(data)) {
        Alert::runModal({ L("ChangeURL"), {}, {}, false, nullptr });
        m_ui->backButton->setEnabled(true);
        m_ui->uploadButton->setEnabled(true);
        return;
    }
    upload();
}

void SLUploadViewController::getAppKeyError(const QVariantMap& failure)
{
    if (m_retryStep && RetryPolicy::isTransportFailure(failure) && retryLater(m_retryStep)) {
        return;
    }
    m_retryStep = nullptr;
    upload();
}

bool SLUploadViewController::isUploading() const
{
    return m_uploader->isRunning() || (m_retryTimer.isActive() && m_request.url.isValid());
}

void SLUploadViewController::upload()
{
    if (!m_appInfoViewController || isUploading()) {
        return;
    }
    m_ui->backButton->setEnabled(false);
    m_ui->uploadButton->setEnabled(false);
    setUploadProgress(0.0);
    m_ui->uploadProgressBar->show();
    const QVariantMap settings = m_appInfoViewController->getApplicationSetting();
    m_filesize = static_cast<quint64>(qMax<qint64>(0, QFileInfo(m_filePath).size()));
    m_request = UploadSteps::request(settings, m_filePath);
    m_retry = 0;
    m_retryPolicy = RetryPolicy::fromSettings();
    m_ui->retryLabel->hide();
    m_uploader->start(m_request);
}

void SLUploadViewController::cancelUpload()
{
    if (!isUploading()) {
        return;
    }
    m_uploader->cancel();
    m_retryTimer.stop();
    m_request = {};
    m_retryStep = nullptr;
    m_ui->retryLabel->hide();
    m_ui->backButton->setEnabled(true);
    m_ui->uploadButton->setEnabled(true);
    m_ui->uploadProgressBar->hide();
}

double SLUploadViewController::uploadProgress() const
{
    return m_progress;
}

void SLUploadViewController::setUploadProgress(double value)
{
    m_progress = value;
    m_ui->uploadProgressBar->setValue(qRound(value * kProgressSteps));
}

void SLUploadViewController::uploadProgressChanged(qint64 bytesSent)
{
    setUploadProgress(UploadForm::progressValue(bytesSent, m_filesize));
}

void SLUploadViewController::uploadFinished(const QVariantMap& answer, const QString& error)
{
    const Uploader::Failure failure = m_uploader->lastFailure();
    const bool transport = failure == Uploader::Failure::Transport || failure == Uploader::Failure::Proxy
        || (failure == Uploader::Failure::HttpStatus && m_uploader->lastHttpStatus() >= 500);
    if (transport && retryLater([this] { m_uploader->start(m_request); })) {
        // Each retry sends the whole package again: the endpoint takes one POST.
        qCInfo(lcUpload).noquote() << "Upload failed, retrying:" << error;
        setUploadProgress(0.0);
        m_ui->retryLabel->setText(L("UploadRetrying").arg(m_retry).arg(m_retryPolicy.maxRetries));
        m_ui->retryLabel->show();
        return;
    }
    m_request = {};
    m_ui->retryLabel->hide();
    if (!error.isEmpty()) {
        qCWarning(lcUpload).noquote() << "Error:" << error;
        qCWarning(lcUpload).noquote() << QString::fromUtf8(
            QJsonDocument::fromVariant(answer).toJson(QJsonDocument::Compact));
    } else {
        setUploadProgress(1.0);
    }
    const UploadSteps::Outcome outcome = UploadSteps::outcome(answer, error);
    const QString& resultText = outcome.text;
    const QString shortcut = outcome.shortcut;
    const bool succeeded = outcome.succeeded;
    m_ui->backButton->setEnabled(true);
    m_ui->uploadButton->setEnabled(true);
    m_ui->uploadProgressBar->hide();

    if (DefaultsStore::standard().value(QStringLiteral("autoCloseUploadWindow")).toString().toInt() == 1) {
        closeUploadWindow();
        return;
    }
    if (succeeded) {
        AlertRequest request { L("OpenURL"), {}, { L("OK"), L("Cancel") }, true, window() };
        request.accessoryView = new PageQRCodeView(pageAddress(shortcut), this);
        request.accessoryView->hide();
        QPointer<SLUploadViewController> self(this);
        Alert::beginSheet(window(), request, this, [self, shortcut](int returnCode) {
            if (!self) {
                return;
            }
            if (returnCode == Alert::FirstButtonReturn) {
                self->openPage(shortcut);
            }
            self->closeUploadWindow();
        });
        return;
    }
    Alert::runModal({ resultText, {}, {}, false, nullptr });
}

QString SLUploadViewController::pageAddress(const QString& shortcut)
{
    // The short link names one page on the service host, nothing else.
    const QString path = QString::fromLatin1(QUrl::toPercentEncoding(shortcut));
    return Configuration::instance().pageUrl(path);
}

void SLUploadViewController::openPage(const QString& shortcut)
{
    QDesktopServices::openUrl(QUrl(pageAddress(shortcut)));
}

void SLUploadViewController::closeUploadWindow()
{
    if (auto* role = qobject_cast<SLUploadDelegate*>(m_delegate.data())) {
        role->closeUpdateWindow();
    }
}
