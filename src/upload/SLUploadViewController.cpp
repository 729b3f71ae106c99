// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/SLUploadViewController.h"

#include "account/SRLoginModel.h"
#include "packages/APKReader.h"
#include "packages/BadgingParser.h"
#include "packages/PackageInspector.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "service/CloudClient.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "ui_SLUploadViewController.h"
#include "upload/DeviceInstallHost.h"
#include "upload/ProgressIndicator.h"
#include "upload/PublishSettings.h"
#include "upload/SLAppInfoViewController.h"
#include "upload/SLLodingViewController.h"
#include "upload/SLUploadDelegate.h"
#include "upload/UploadFlow.h"
#include "upload/UploadForm.h"
#include "upload/UploadSteps.h"
#include "widgets/Alert.h"
#include "widgets/NavigationStack.h"
#include "widgets/PageQRCodeView.h"
#include "widgets/WebOpener.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

// Carries one package from opening to publishing in a single window, turning the signals of an
// UploadFlow into widgets, titles and alerts. openPackage starts the inspection; when the prepare
// step ends, well or badly, showApplicationInfo pushes the settings form, and upload() hands the
// form's settings back to the flow. Package path, record and stage live in the flow, so the view
// asks for them and keeps only display state. The two buttons disabled by upload() come back
// through getAppKeySuccess, uploadFinished or upload() itself. loadView has to run before the
// navigation stack is used.
Q_LOGGING_CATEGORY(lcUpload, "zeph.upload")

namespace {
// QProgressBar counts in whole numbers, so the fraction from 0 to 1 is scaled to this many steps,
// a tenth of a percent apiece.
constexpr int kProgressSteps = 1000;
}

SLUploadViewController::SLUploadViewController(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SLUploadViewController>())
    , m_flow(std::make_unique<UploadFlow>())
{
    m_ui->setupUi(this);
    m_ui->backButton->setText(L(m_ui->backButton->text()));
    m_ui->uploadButton->setText(L(m_ui->uploadButton->text()));
    m_ui->cancelButton->setText(L(m_ui->cancelButton->text()));
    // The controls for sending start hidden: cancel follows the flow's stage, showApplicationInfo
    // brings the upload and, where wanted, the back button, and uploadStarted shows the bar.
    m_ui->cancelButton->hide();
    m_ui->progressLabel->hide();
    m_retryNoticeTimer.setSingleShot(true);
    m_ui->uploadProgressBar->setRange(0, kProgressSteps);
    m_ui->uploadProgressBar->setTextVisible(false);
    m_ui->backButton->hide();
    m_ui->uploadButton->hide();
    m_ui->uploadProgressBar->hide();
    m_ui->retryLabel->hide();
    connect(m_ui->backButton, &QPushButton::clicked, this, [this] { backButtonClicked(); });
    connect(m_ui->uploadButton, &QPushButton::clicked, this, [this] { uploadButtonClicked(); });
    connect(m_ui->cancelButton, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
    connectFlow();
}

void SLUploadViewController::connectFlow()
{
    UploadFlow* flow = m_flow.get();
    connect(flow, &UploadFlow::inspectionFailed, this, &SLUploadViewController::packageUnreadable);
    // The flow has put the answer into the record, or kept the inspection's keys: the form shows it.
    connect(flow, &UploadFlow::prepared, this, &SLUploadViewController::showApplicationInfo);
    connect(flow, &UploadFlow::prepareFailed, this, &SLUploadViewController::showApplicationInfo);
    connect(flow, &UploadFlow::shortcutChecked, this, [this](const ServiceReply& reply, bool) {
        if (reply.kind == ServiceReply::Kind::Answer) {
            getAppKeySuccess(reply.data);
        }
    });
    connect(flow, &UploadFlow::stageChanged, this, [this](UploadFlow::Stage stage) {
        // Worked out anew on each stage change, so the button also goes away when the flow leaves
        // these two stages.
        m_ui->cancelButton->setVisible(
            stage == UploadFlow::Stage::CheckingShortcut || stage == UploadFlow::Stage::Uploading);
        if (stage == UploadFlow::Stage::Uploading) {
            uploadStarted();
        }
    });
    connect(flow, &UploadFlow::progress, this, &SLUploadViewController::uploadProgressChanged);
    connect(flow, &UploadFlow::retryPending, this, &SLUploadViewController::retryPending);
    connect(flow, &UploadFlow::finished, this, &SLUploadViewController::uploadFinished);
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
QPushButton* SLUploadViewController::cancelButton() const
{
    return m_ui->cancelButton;
}
QLabel* SLUploadViewController::progressLabel() const
{
    return m_ui->progressLabel;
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
UploadFlow* SLUploadViewController::flow() const
{
    return m_flow.get();
}

QVariantMap& SLUploadViewController::appInfo()
{
    return m_flow->appInfo();
}

QString SLUploadViewController::filePath() const
{
    return m_flow->filePath();
}

void SLUploadViewController::setFilePath(const QString& path)
{
    m_flow->setFilePath(path);
}

int SLUploadViewController::appType() const
{
    switch (m_flow->kind()) {
    case PackageInspector::Kind::IPA:
        return 1;
    case PackageInspector::Kind::APK:
        return 2;
    case PackageInspector::Kind::Archive:
    case PackageInspector::Kind::Other:
        break;
    }
    return 0;
}

quint64 SLUploadViewController::filesize() const
{
    return static_cast<quint64>(m_flow->uploadProgress().total());
}

void SLUploadViewController::setPresetSettings(const QVariantMap& settings)
{
    m_flow->setPresetSettings(settings);
}

QVariantMap SLUploadViewController::presetSettings() const
{
    return m_flow->presetSettings();
}

void SLUploadViewController::loadView()
{
    if (m_viewLoaded) {
        return;
    }
    // Set before the rest, so that a call back into loadView while the stack is being built
    // returns at once.
    m_viewLoaded = true;
    setWindowTitle(L("AppTitle"));
    m_flow->appInfo().clear();
    m_loadingViewController = new SLLodingViewController;
    QWidget* container = m_ui->containerView;
    const QRect frame(QPoint(0, 0), container->size());
    // With "1" the loading view is the root and shows at once. Otherwise the stack starts without
    // a root, and the loading view is only parented to it, hidden, so that it has an owner and the
    // pointer stays usable.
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

// Takes the same route as ParseAPK: only the path is passed on, so calling one or the other makes
// no difference.
void SLUploadViewController::ParseIPA(const QString& path)
{
    openPackage(path);
}

void SLUploadViewController::ParseAPK(const QString& path)
{
    openPackage(path);
}

void SLUploadViewController::openPackage(const QString& path)
{
    // Has to come before start(): a first load clears the record, which the flow is about to fill.
    loadView();
    setFilePath(path);
    // Read off the window's thread, so that the loading view keeps turning; the window closing drops it.
    switch (m_flow->start(path)) {
    case UploadFlow::Start::Started:
    case UploadFlow::Start::NotAPackage: // nothing to read: the loading view stays, for the user to close
        break;
    case UploadFlow::Start::NoWorkFolder:
        packageUnreadable(QStringLiteral("the work folder cannot be used"));
        break;
    }
}

InspectionJob* SLUploadViewController::inspection() const
{
    return m_flow->inspection();
}

void SLUploadViewController::parseBadgingInfo(const QString& text)
{
    // The flow goes on from the record as from its own inspection: a failure comes back as packageUnreadable.
    m_flow->takeInspection(BadgingParser::parseBadgingInfo(text, filePath(), Configuration::instance().workFolder));
}

void SLUploadViewController::packageUnreadable(const QString& reason)
{
    // An upload window without a package is of no use: it goes, and the alert says why.
    qCWarning(lcUpload).noquote() << "Package unreadable:" << filePath() << reason;
    // The pointer is null when the view was never loaded; the alert below is shown all the same.
    if (m_loadingViewController) {
        m_loadingViewController->loadingIndicator()->stopAnimation();
        m_loadingViewController->loadingText()->setText(L("PackageUnreadable"));
    }
    // A missing tool is the cause itself, and what to install is the message; else the reason goes to the details.
    const bool toolMissing = reason == APKReader::toolMissingMessage();
    // The request is complete before the window is asked to close, and it has no parent window, so
    // the alert does not depend on the one that is going.
    AlertRequest alert { toolMissing ? reason : L("PackageUnreadable"), QFileInfo(filePath()).fileName(), {}, false,
        nullptr };
    alert.detailedText = toolMissing ? QString() : reason;
    closeUploadWindow();
    Alert::beginSheet(nullptr, alert, nullptr, {});
}

void SLUploadViewController::prepareUpload(const QString&)
{
    loadView();
    m_flow->prepare(m_flow->appInfo(), filePath());
}

// Wraps the data as a ServiceReply, so that success and the failure of prepareUploadError enter
// the flow through the same call.
void SLUploadViewController::prepareUploadSuccess(const QVariant& data)
{
    m_flow->takePrepareAnswer(ServiceReply::answer(data));
}

void SLUploadViewController::prepareUploadError(const QVariantMap& failure)
{
    m_flow->takePrepareAnswer(ServiceReply::fromFailureRecord(failure));
}

void SLUploadViewController::showApplicationInfo()
{
    loadView();
    // Without a usable record there is nothing to fill in, so no form is pushed and the buttons
    // stay as they are.
    if (!DataCheck::isValidDictionary(m_flow->appInfo())) {
        return;
    }
    auto* form = new SLAppInfoViewController;
    form->setAppInfo(m_flow->appInfo());
    form->setAppType(appType());
    form->setPresetSettings(m_flow->presetSettings());
    form->resize(m_navigationController->size());
    form->loadView();
    // Held by a QPointer, so it reads null once the form is destroyed; upload() and showRetryText
    // rely on that to tell whether a form exists.
    m_appInfoViewController = form;
    m_ui->uploadButton->show();
    // With "1" the root is the loading view, so going back would lead to a spinner with nothing
    // left to load.
    m_ui->backButton->setVisible(m_beginView != QLatin1String("1"));
    m_navigationController->pushView(form, true);
}

void SLUploadViewController::backButtonClicked()
{
    m_navigationController->popToRootViewAnimated(true);
    // With "0" the window is back at its start without a form, so the buttons that act on the form
    // go as well.
    if (m_beginView == QLatin1String("0")) {
        m_ui->uploadButton->hide();
        m_ui->backButton->hide();
    }
}

void SLUploadViewController::uploadButtonClicked()
{
    upload();
}

void SLUploadViewController::getAppKeySuccess(const QVariant& data)
{
    if (!UploadSteps::shortcutTaken(data)) {
        return; // the flow goes on with the upload
    }
    // The buttons come back once the user has read it, to change the link and send again.
    QPointer<SLUploadViewController> self(this);
    Alert::beginSheet(window(), { L("ChangeURL"), {}, {}, true, window() }, this, [self](int) {
        // The view may be destroyed while the alert is open; the QPointer is null then and the
        // buttons are left alone.
        if (self) {
            self->m_ui->backButton->setEnabled(true);
            self->m_ui->uploadButton->setEnabled(true);
        }
    });
}

bool SLUploadViewController::isUploading() const
{
    // The short-link check counts as uploading, so upload() cannot be entered again and cancel
    // works before the first byte is sent.
    return m_flow->stage() == UploadFlow::Stage::CheckingShortcut || m_flow->isUploading();
}

void SLUploadViewController::upload()
{
    // Needed even though the button is disabled during an upload: the alert of offerSendAgain
    // calls upload() without going through the button.
    if (!m_appInfoViewController || isUploading()) {
        return;
    }
    // Settings that the service would refuse are said at their field before anything is sent.
    if (!m_appInfoViewController->checkSettings()) {
        return;
    }
    // Disabled before the flow is called, so that a handler running during the call can enable
    // them again without being overruled.
    m_ui->backButton->setEnabled(false);
    m_ui->uploadButton->setEnabled(false);
    m_ui->retryLabel->hide();
    // The short link is checked first when it may change; the flow then sends the package.
    if (!m_flow->upload(m_appInfoViewController->getApplicationSetting())) {
        m_ui->backButton->setEnabled(true);
        m_ui->uploadButton->setEnabled(true);
    }
}

void SLUploadViewController::uploadStarted()
{
    // A previous upload leaves its value behind, 1.0 after a published one, so the bar is reset
    // before it is shown.
    setUploadProgress(0.0);
    m_ui->uploadProgressBar->show();
    m_ui->retryLabel->hide();
    m_ui->progressLabel->setText(m_flow->uploadProgress().text());
    m_ui->progressLabel->show();
    showPercentInTitle(0);
}

void SLUploadViewController::retryPending(
    UploadFlow::Stage stage, int retry, int maxRetries, int pauseMs, const QString& reason)
{
    qCInfo(lcUpload).noquote() << "Request failed, sent again after" << pauseMs << "ms:" << reason;
    // A retry in another stage leaves the bar and the title alone.
    if (stage == UploadFlow::Stage::Uploading) {
        // Each attempt sends the whole package again.
        setUploadProgress(0.0);
        m_ui->progressLabel->setText(m_flow->uploadProgress().text());
        showPercentInTitle(0);
    }
    // Said at once with the pause, then, when the pause is over, that the retry runs.
    showRetryText(stage, UploadProgress::retryText(retry, maxRetries, pauseMs));
    // Drops the connection made for the previous retry. Otherwise they would pile up: at the third
    // retry the timeout would run three handlers, two of them with old numbers.
    m_retryNoticeTimer.disconnect();
    connect(&m_retryNoticeTimer, &QTimer::timeout, this,
        [this, stage, retry, maxRetries] { showRetryText(stage, L("UploadRetrying").arg(retry).arg(maxRetries)); });
    m_retryNoticeTimer.start(pauseMs);
}

void SLUploadViewController::showRetryText(UploadFlow::Stage stage, const QString& text)
{
    // Before the form exists the loading view is what the user sees, so the text goes there;
    // later, or for another stage, the retry label takes it.
    if (stage == UploadFlow::Stage::Preparing && m_loadingViewController && !m_appInfoViewController) {
        m_loadingViewController->loadingText()->setText(text);
        return;
    }
    m_ui->retryLabel->setText(text);
    m_ui->retryLabel->show();
}

// A negative percent brings back the plain title; uploadFinished passes -1 for that.
void SLUploadViewController::showPercentInTitle(int percent)
{
    QWidget* top = window();
    if (!top) {
        return;
    }
    // The platform adds the program's name after the title.
    top->setWindowTitle(percent < 0 ? L("AppTitle") : L("UploadingWindowTitle").arg(percent));
}

void SLUploadViewController::cancelButtonClicked()
{
    if (!isUploading()) {
        return;
    }
    m_flow->cancel();
    // uploadFinished leaves the retry label alone for a cancelled upload, so this message stays
    // until the next upload hides it.
    m_ui->retryLabel->setText(L("UploadCancelled"));
    m_ui->retryLabel->show();
}

void SLUploadViewController::cancelUpload()
{
    if (!isUploading()) {
        return;
    }
    m_flow->cancel();
}

double SLUploadViewController::uploadProgress() const
{
    return m_progress;
}

void SLUploadViewController::setUploadProgress(double value)
{
    m_progress = value;
    // With 1000 steps a value of 0.4567 gives 456.7, rounded to 457.
    m_ui->uploadProgressBar->setValue(qRound(value * kProgressSteps));
}

void SLUploadViewController::uploadProgressChanged(const UploadProgress& progress)
{
    setUploadProgress(UploadForm::progressValue(progress.sent(), static_cast<quint64>(progress.total())));
    m_ui->progressLabel->setText(progress.text());
    showPercentInTitle(progress.percent());
}

void SLUploadViewController::uploadFinished(const UploadOutcome& outcome)
{
    // A notice still waiting for its pause would otherwise appear after the result.
    m_retryNoticeTimer.stop();
    m_ui->backButton->setEnabled(true);
    m_ui->uploadButton->setEnabled(true);
    m_ui->uploadProgressBar->hide();
    m_ui->progressLabel->hide();
    m_ui->cancelButton->hide();
    showPercentInTitle(-1);
    if (outcome.result == UploadOutcome::Result::Cancelled) {
        return; // the form stays as it was, ready to send again
    }
    m_ui->retryLabel->hide();
    if (outcome.published()) {
        setUploadProgress(1.0);
    } else if (outcome.result != UploadOutcome::Result::Refused || outcome.httpStatus < 200
        || outcome.httpStatus > 299) {
        // Logged for all but one kind of failure, a refusal with a status from 200 to 299. Refused
        // with 200 is passed over, Refused with 404 is logged, and so is any other unpublished
        // result that gets this far.
        qCWarning(lcUpload).noquote() << "Error:" << outcome.message << outcome.detail;
        qCWarning(lcUpload).noquote() << QString::fromUtf8(
            QJsonDocument::fromVariant(outcome.answer).toJson(QJsonDocument::Compact));
    }

    // Applies to success and failure alike, and skips the alerts below. A missing key gives an
    // empty string, which toInt() reads as 0, so the window stays open unless the stored value
    // reads as 1.
    if (DefaultsStore::standard().value(QStringLiteral("autoCloseUploadWindow")).toString().toInt() == 1) {
        closeUploadWindow();
        return;
    }
    if (outcome.published()) {
        offerPage(outcome.pageUrl);
    } else if (outcome.result == UploadOutcome::Result::MayBePublished) {
        offerSendAgain(outcome);
    } else {
        AlertRequest alert { outcome.message, {}, {}, true, window() };
        alert.detailedText = outcome.detail;
        Alert::beginSheet(window(), alert, this, {});
    }
}

void SLUploadViewController::offerPage(const QString& page)
{
    AlertRequest request { L("OpenURL"), {}, { L("UploadOpenPageButton"), L("Close") }, true, window() };
    // The build just published can go onto the phone on the desk.
    if (DeviceInstallHost::current()) {
        // Appended last, so it is the third button, FirstButtonReturn + 2 in the handler; a button
        // added before it would shift that number.
        request.buttons.append(L("UploadInstallOnDevice"));
    }
    request.accessoryView = new PageQRCodeView(page, this);
    request.accessoryView->hide();
    QPointer<SLUploadViewController> self(this);
    Alert::beginSheet(window(), request, this, [self, page](int returnCode) {
        if (!self) {
            return;
        }
        // The host is asked for again, because it may have gone while the alert was open; the
        // choice then falls through to closing the window.
        if (returnCode == Alert::FirstButtonReturn + 2 && DeviceInstallHost::current()) {
            DeviceInstallHost::current()->installOnDevice(self->filePath(), nullptr);
            self->closeUploadWindow();
            return;
        }
        if (returnCode != Alert::FirstButtonReturn) {
            self->closeUploadWindow();
            return;
        }
        // Without a browser the address is shown first, so that it is not lost with the window.
        WebOpener::open(QUrl(page), self->window(), [self] {
            // Closing waits for this callback, and the view may already be gone by then.
            if (self) {
                self->closeUploadWindow();
            }
        });
    });
}

void SLUploadViewController::offerSendAgain(const UploadOutcome& outcome)
{
    // Sending again by itself could publish the build twice: the user looks at the page first.
    QPointer<SLUploadViewController> self(this);
    // Copied, because the user answers later, when the object behind the outcome reference may no
    // longer exist.
    const QString page = outcome.pageUrl;
    Alert::beginSheet(window(),
        { outcome.message, {}, { L("UploadOpenPage"), L("UploadSendAgain"), L("Cancel") }, true, window() }, this,
        [self, page](int answer) {
            if (!self) {
                return;
            }
            if (answer == Alert::FirstButtonReturn) {
                // Opening the page leaves the window as it is: the form is still there to send
                // again if the build turns out to be missing.
                WebOpener::open(QUrl(page), self->window());
            } else if (answer == Alert::SecondButtonReturn) {
                // Goes through the whole of upload(), so the settings are read and checked anew.
                self->upload();
            }
        });
}

void SLUploadViewController::closeUploadWindow()
{
    // Only asks: without a delegate that implements SLUploadDelegate nothing happens here.
    if (auto* role = qobject_cast<SLUploadDelegate*>(m_delegate.data())) {
        role->closeUpdateWindow();
    }
}
