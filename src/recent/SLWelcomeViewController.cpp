// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent/SLWelcomeViewController.h"

#include "account/SRLoginModel.h"
#include "formats/DateFormat.h"
#include "history/SLHistoryViewController.h"
#include "history/UploadHistory.h"
#include "history/UploadHistoryModel.h"
#include "packages/ProvisioningProfile.h"
#include "platform/DefaultsStore.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "platform/Resources.h"
#include "recent/ArchiveExport.h"
#include "recent/ArchiveWatch.h"
#include "recent/SLApplicationCellView.h"
#include "recent/StatusMenuFill.h"
#include "recent/StatusMenuHost.h"
#include "recent/WelcomeShell.h"
#include "service/CloudClient.h"
#include "service/Configuration.h"
#include "ui_SLWelcomeViewController.h"
#include "upload/ProgressIndicator.h"
#include "upload/SLLodingViewController.h"
#include "upload/SLUploadViewController.h"
#include "upload/SLUploadWindowController.h"
#include "widgets/AfterFirstPaint.h"
#include "widgets/Alert.h"
#include "widgets/FilePanel.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>

namespace {
constexpr auto kDropHint = "释放鼠标上传";
constexpr auto kIdleHint = "或拖拽安装包至此区域";
constexpr int kHintGap = 30;

Q_LOGGING_CATEGORY(lcStartup, "zeph.startup")

/**
 * What a row or a notice says of @p archive: its name, version and build, and its identifier;
 * for one without an identity to show, its folder's name and why.
 */
std::pair<QString, QString> describe(const SLArchiveModel& archive)
{
    if (RecentBuilds::isRefused(archive)) {
        return { QFileInfo(archive.archivePath()).fileName(), L("ArchiveRefused").arg(archive.infoPlistRefusal()) };
    }
    return { QStringLiteral("%1 %2 (%3)").arg(archive.appName(), archive.version(), archive.build()),
        archive.identifier() };
}
} // namespace

SLWelcomeViewController::SLWelcomeViewController(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::SLWelcomeViewController>())
{
    if (WelcomeShell* shell = WelcomeShell::current()) {
        m_versionCheck = shell->makeVersionCheck(this, cloudClient);
    }
    loadView();
}

SLWelcomeViewController::~SLWelcomeViewController()
{
    // The upload window goes with its owner; closing it first tells the others (the status item).
    NotificationCenter::defaultCenter()->removeObserver(this);
    if (m_uploadWindow) {
        m_uploadWindow->close();
    }
}

void SLWelcomeViewController::buildInterface()
{
    m_ui->setupUi(this);
    m_ui->logoutButton->setText(L("Logout"));
    m_ui->uploadButton->setText(L("UploadPackage"));
    m_ui->recentTitleLabel->setText(L("RecentBuilds"));
    setUpHistory();
    m_ui->uploadIndicateLabel->setText(QString::fromUtf8(kIdleHint));
    m_nobuildTextField = new QLabel(L("NoRecentBuilds"), this);
    m_nobuildTextField->setObjectName("nobuildTextField");
    m_nobuildTextField->setAlignment(Qt::AlignCenter);
    m_nobuildTextField->setStyleSheet(QStringLiteral("color: #909090;"));
    m_nobuildTextField->adjustSize();
    m_nobuildTextField->resize(m_nobuildTextField->width() + 24, m_nobuildTextField->height() + 8);
    m_nobuildTextField->hide();

    QTableWidget* table = m_ui->recentlyBuildTable;
    table->setColumnCount(1);
    table->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("AppColumn")));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(SLApplicationCellView::kRowHeight);
    table->viewport()->installEventFilter(this);
    // Tab leaves the table (the arrow keys move between its rows), and a screen reader names it.
    table->setTabKeyNavigation(false);
    table->setAccessibleName(L("RecentBuilds"));
    m_ui->buildTabs->setAccessibleName(L("BuildTabs"));
    m_ui->dragDropView->installEventFilter(this);
    // The double-click reaches doubleClicked through the viewport's event filter; the
    // Return key on the table is the open action.
    table->installEventFilter(this);
    m_ui->uploadButton->setStyleSheet(QStringLiteral("QPushButton#uploadButton { background: white; border: 1px solid "
                                                     "#d3d3d3; border-radius: 8px; padding: 6px 16px; }"
                                                     "QPushButton#uploadButton:pressed { background: #f0f0f0; }"));
    connect(m_ui->uploadButton, &QPushButton::clicked, this, [this] { uploadButtonClicked(); });
    connect(m_ui->logoutButton, &QPushButton::clicked, this, [this] { logoutButtonClicked(); });
}

void SLWelcomeViewController::loadView()
{
    buildInterface();
    setWindowTitle(L("Welcome"));

    m_sortedRecentlyBuild.clear();
    m_recentlyBuild.clear();
    m_statusMenuFill = new StatusMenuFill(this);
    connect(m_statusMenuFill, &StatusMenuFill::exportRequested, this, &SLWelcomeViewController::parseArchiveModel);
    // The scan and the watch run off this thread: the view shows now, the list when the scan is done.
    m_archiveWatch = new ArchiveWatch(Configuration::instance().archiveFolder, this);
    connect(m_archiveWatch, &ArchiveWatch::scanned, this, &SLWelcomeViewController::applyScan);
    connect(m_archiveWatch, &ArchiveWatch::changed, this,
        [] { NotificationCenter::defaultCenter()->post(QString::fromLatin1(NotificationNames::NewArchive)); });

    NotificationCenter* center = NotificationCenter::defaultCenter();
    center->addObserver(QString::fromLatin1(NotificationNames::DisableBuildItem), this, [this] { disableBuilItem(); });
    center->addObserver(QString::fromLatin1(NotificationNames::EnableBuildItem), this, [this] { enableBuildItem(); });
    center->addObserver(QString::fromLatin1(NotificationNames::NewArchive), this, [this] { archiveChangedHandler(); });

    m_monitorStarted = true;
    setUserInfo();
    // The first scan with its watch, child processes and network requests start once the
    // window is on the screen, so that none of them delays it.
    AfterFirstPaint::run(this, [this] { startDeferredWork(); });

    // Drops reach the view only once everything they use is in place.
    m_ui->dragDropView->setDelegate(this);
    layOutDropArea();
}

SLUploadViewController* SLWelcomeViewController::uploadController() const
{
    return m_uploadController;
}

SLUploadWindowController* SLWelcomeViewController::uploadWindow() const
{
    return m_uploadWindow;
}

void SLWelcomeViewController::startDeferredWork()
{
    if (m_deferredWorkStarted) {
        return;
    }
    m_deferredWorkStarted = true;
    watchArchiveFolder(); // with the first scan, unless one was asked for already
    ensureHistory();
    if (checksNewVersionAtLoad()) {
        checkNewVersion();
    }
    setLaunchLog();
    readXcodeBuildVersion();
}

bool SLWelcomeViewController::checksNewVersionAtLoad()
{
    return DefaultsStore::standard().value(QStringLiteral("isAutoUpdate")).toInt() == 1;
}

// ---------------------------------------------------------------- archive watch and list

void SLWelcomeViewController::watchArchiveFolder()
{
    m_monitorStarted = true;
    m_archiveWatch->start();
}

void SLWelcomeViewController::archiveChangedHandler()
{
    m_archiveChanged = true;
    // Only where the watch saw the change (everything when the notice came from elsewhere).
    m_archiveWatch->rescanChanged();
}

void SLWelcomeViewController::getRecentlyBuilds()
{
    m_archiveWatch->rescan(); // the first scan, with the watch set up as it goes, when none ran yet
}

void SLWelcomeViewController::applyScan(const ArchiveModelList& archives, const ArchiveModelList& sorted)
{
    m_recentlyBuild = archives;
    m_sortedRecentlyBuild = sorted;
    const bool first = !m_scanned;
    m_scanned = true;

    refreshViews();
    if (first) {
        qCInfo(lcStartup, "Recent builds listed: %lld", static_cast<long long>(sorted.size()));
    }
    // An empty list keeps the newest archive as it was.
    if (!m_sortedRecentlyBuild.isEmpty()) {
        const ArchiveModelPtr newest = m_sortedRecentlyBuild.first();
        if (first || !(m_monitorStarted && m_archiveChanged)) {
            // The first list holds what was there at start: it is remembered, not announced.
            m_newestArchive = newest;
        } else if (m_newestArchive) {
            const bool later = newest->lastModifiedDate() > m_newestArchive->lastModifiedDate();
            m_newestArchive = newest;
            if (later) {
                notificateNewArchive();
            }
        } else {
            m_newestArchive = newest;
            notificateNewArchive();
        }
    }
    Q_EMIT recentBuildsRefreshed();
}

void SLWelcomeViewController::refreshViews()
{
    fillStatusMenu();
    reloadTable();
    m_nobuildTextField->hide();
    if (m_sortedRecentlyBuild.isEmpty()) {
        placeNobuildLabel();
    }
    if (m_ui->recentlyBuildTable->rowCount() > 0) {
        m_ui->recentlyBuildTable->clearSelection();
        m_ui->recentlyBuildTable->selectRow(0);
    }
}

void SLWelcomeViewController::placeNobuildLabel()
{
    // The label stands over the recent builds only while their tab is the one shown.
    if (m_ui->buildTabs->currentWidget() != m_ui->recentPage) {
        m_nobuildTextField->hide();
        return;
    }
    const QWidget* container = m_ui->tableContainer;
    const QPoint origin = container->mapTo(this, QPoint(0, 0));
    const QSize size = m_nobuildTextField->size();
    m_nobuildTextField->move(
        origin.x() + (container->width() - size.width()) / 2, origin.y() + (container->height() - size.height()) / 2);
    m_nobuildTextField->show();
    m_nobuildTextField->raise();
}

void SLWelcomeViewController::notificateNewArchive()
{
    if (!m_newestArchive) {
        return;
    }
    UserNotification notification;
    std::tie(notification.title, notification.informativeText) = describe(*m_newestArchive);
    notification.playsDefaultSound = true;
    notification.hasActionButton = true;
    notification.actionButtonTitle = L("Upload");
    UserNotificationCenter::defaultUserNotificationCenter()->deliverNotification(notification);
}

void SLWelcomeViewController::userNotificationCenterDidActivateNotification(
    UserNotificationCenter*, const UserNotification& notification)
{
    // The archive exported is the one remembered as newest now, not the one announced.
    if (notification.activationType == UserNotification::ActionButtonClicked && m_newestArchive) {
        parseArchiveModel(m_newestArchive);
    }
}

void SLWelcomeViewController::disableBuilItem()
{
    if (StatusMenuHost* host = StatusMenuHost::current()) {
        host->setStatusItemEnabled(false);
    }
}

void SLWelcomeViewController::enableBuildItem()
{
    if (StatusMenuHost* host = StatusMenuHost::current()) {
        host->setStatusItemEnabled(true);
    }
}

// ---------------------------------------------------------------- export with xcodebuild

void SLWelcomeViewController::readXcodeBuildVersion()
{
    if (m_versionQuery) {
        return;
    }
    m_versionQuery = new XcodeBuildVersionQuery(Configuration::instance().xcodebuild, this);
    connect(
        m_versionQuery, &XcodeBuildVersionQuery::outputRead, this, &SLWelcomeViewController::parseXcodeBuildVersion);
    connect(m_versionQuery, &XcodeBuildVersionQuery::finished, m_versionQuery, &QObject::deleteLater);
    m_versionQuery->start();
}

void SLWelcomeViewController::parseXcodeBuildVersion(const QString& text)
{
    m_xcodeVersion = ArchiveExport::parseXcodeBuildVersion(text);
}

void SLWelcomeViewController::parseArchiveModel(const ArchiveModelPtr& archive)
{
    if (!archive) {
        return;
    }
    // What is sure to fail is said at once, with no upload window that would wait for nothing.
    if (const QString problem = exportProblem(*archive); !problem.isEmpty()) {
        exportFailed(problem);
        return;
    }
    QString failure;
    const ArchiveExport::Plan plan = exportPlan(*archive, &failure);
    if (plan.arguments.isEmpty()) {
        exportFailed(failure);
        return;
    }
    // A fresh upload view on its loading view, in a fresh window: the export runs meanwhile.
    makeUploadWindow(QStringLiteral("1"));
    // The job deletes a stale package, so that an old one is never taken for the new, then runs the tool.
    const QString program = Configuration::instance().xcodebuild;
    auto* job = new ArchiveExportJob(program, plan, this);
    job->start([this, job, program](const QString& expectedOutputPath, bool produced) {
        QString why;
        if (job->startFailed()) {
            why = L("ExportToolCannotStart").arg(program, job->startError());
        } else if (job->crashed()) {
            why = L("ExportToolCrashed").arg(program);
        } else {
            why = L("ExportToolFailed").arg(job->exitCode()).arg(QFileInfo(expectedOutputPath).fileName());
        }
        exportFinished(expectedOutputPath, produced, why, job->outputTail());
    });
}

QString SLWelcomeViewController::exportProblem(const SLArchiveModel& archive) const
{
    if (RecentBuilds::isRefused(archive)) {
        return L("ArchiveRefused").arg(archive.infoPlistRefusal());
    }
    const QString program = Configuration::instance().xcodebuild;
    const QString problem = ArchiveExport::toolProblem(program);
    if (problem == QLatin1String("missing")) {
        return L("ExportToolMissing").arg(program);
    }
    if (!problem.isEmpty()) {
        return L("ExportToolNotExecutable").arg(program);
    }
    return {};
}

ArchiveExport::Plan SLWelcomeViewController::exportPlan(const SLArchiveModel& archive, QString* failure) const
{
    // The arguments depend on the tools' version; every temporary file is in the work folder.
    const QString workFolder = Configuration::instance().ensureWorkFolder();
    if (workFolder.isEmpty()) {
        *failure = L("ExportWorkFolderUnusable");
        return {};
    }
    ArchiveExport::Plan plan = ArchiveExport::plan(
        m_xcodeVersion, archive.archivePath(), archive.archiveName(), archive.provisionFileName(), workFolder);
    if (!plan.exportOptionsPath.isEmpty()) {
        QString error;
        if (!ArchiveExport::writeExportOptions(plan.exportOptionsPath, Resources::path("build", "plist"),
                archive.archiveMethod(), archive.identifier(), archive.provisionFileName(), &error)) {
            qCWarning(lcRecent).noquote() << "Cannot write the export options:" << error;
            // Nothing can be exported without the options: the tool is not run and nothing is deleted.
            *failure = L("ExportOptionsUnwritable").arg(error);
            return {};
        }
    }
    return plan;
}

void SLWelcomeViewController::exportFinished(
    const QString& expectedOutputPath, bool produced, const QString& failure, const QString& output)
{
    // The current upload view and window, which a later export may have replaced.
    if (SLUploadViewController* upload = m_uploadController) {
        if (SLLodingViewController* loading = upload->loadingViewController()) {
            loading->loadingIndicator()->stopAnimation();
        }
        if (produced) {
            upload->setFilePath(expectedOutputPath);
            upload->ParseIPA(expectedOutputPath);
        } else {
            if (SLLodingViewController* loading = upload->loadingViewController()) {
                loading->loadingText()->setText(L("ParseFailed"));
            }
            // The window has nothing left to show: it goes, and the reason is told over this view's window.
            if (m_uploadWindow) {
                m_uploadWindow->close();
            }
            exportFailed(failure, output);
        }
    }
    qCInfo(lcRecent, "Parse finished");
}

void SLWelcomeViewController::exportFailed(const QString& failure, const QString& detail)
{
    qCWarning(lcRecent).noquote() << "Export failed:" << failure;
    AlertRequest request;
    request.messageText = L("ParseFailedMessage");
    request.informativeText = failure;
    request.detailedText = detail;
    // Over the window the user knows, brought back when it was closed to the status item.
    QWidget* owner = window();
    if (!owner->isVisible()) {
        owner->show();
    }
    owner->raise();
    owner->activateWindow();
    Alert::beginSheet(owner, request, this, [](int) {});
}

// ---------------------------------------------------------------- the view

void SLWelcomeViewController::setUserInfo()
{
    if (!SRLoginModel::isLogged()) {
        return;
    }
    const QVariantMap user = SRLoginModel::currentUserInfo().toMap();
    m_ui->userNameLabel->setText(user.value("userName").toString());
    m_ui->userEmailLabel->setText(user.value("userEmail").toString());
}

int SLWelcomeViewController::numberOfRowsInTableView() const
{
    return int(qMin<qsizetype>(m_sortedRecentlyBuild.size(), kMaximumRows));
}

SLApplicationCellView* SLWelcomeViewController::tableViewCell(int row)
{
    const ArchiveModelPtr& archive = m_sortedRecentlyBuild.at(row);
    auto* cell = new SLApplicationCellView(QStringLiteral("AppColumn"));

    // An icon that is missing, or that the toolkit cannot read, shows the default one.
    QPixmap image;
    const QString iconPath = archive->iconPath();
    if (QFileInfo(iconPath).isFile()) {
        image.load(iconPath);
    }
    if (image.isNull()) {
        image.load(Resources::imagePath("DefaultIcon.png"));
    }
    cell->setImage(image);
    const auto [title, detail] = describe(*archive);
    cell->textField()->setText(title);
    cell->identifierTextField()->setText(detail);
    cell->createdDateTextField()->setText(DateFormat::format(archive->lastModifiedDate(), L("TimeFormat")));
    const auto profile = ProvisioningProfile::ofArchive(*archive);
    cell->setProvisioningExpired(profile && profile->isExpired());
    return cell;
}

void SLWelcomeViewController::reloadTable()
{
    QTableWidget* table = m_ui->recentlyBuildTable;
    const int rows = numberOfRowsInTableView();
    table->clearContents();
    table->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        SLApplicationCellView* cell = tableViewCell(row);
        // The row's item carries the cell's text for assistive technology; the cell only draws it.
        auto* item = new QTableWidgetItem;
        item->setData(Qt::AccessibleTextRole, cell->accessibleText());
        table->setItem(row, 0, item);
        table->setCellWidget(row, 0, cell);
    }
}

void SLWelcomeViewController::doubleClicked()
{
    if (m_sortedRecentlyBuild.isEmpty()) {
        return;
    }
    const int row = m_clickedRow;
    if (row < 0 || row >= numberOfRowsInTableView()) {
        return;
    }
    parseArchiveModel(m_sortedRecentlyBuild.at(row));
}

void SLWelcomeViewController::openArchive()
{
    if (m_sortedRecentlyBuild.isEmpty()) {
        return;
    }
    const QModelIndexList selected = m_ui->recentlyBuildTable->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return;
    }
    const int row = selected.first().row();
    if (row < 0 || row >= numberOfRowsInTableView()) {
        return;
    }
    parseArchiveModel(m_sortedRecentlyBuild.at(row));
}

void SLWelcomeViewController::uploadButtonClicked()
{
    FilePanelRequest request;
    request.kind = FilePanelRequest::Open;
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = false;
    request.allowedTypes = { QStringLiteral("ipa"), QStringLiteral("apk") };
    request.window = window();
    const QStringList chosen = FilePanel::runModal(request);
    if (!chosen.isEmpty()) {
        showUploadWindowWithFilePath(chosen.first());
    }
}

void SLWelcomeViewController::makeUploadWindow(const QString& beginView)
{
    auto* upload = new SLUploadViewController;
    upload->setBeginView(beginView);
    upload->setDelegate(this);
    m_uploadController = upload;

    // The earlier window is dropped from here; one that is still open stays until it is closed.
    auto* window = new SLUploadWindowController(this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_uploadWindow = window;
    window->setContentView(upload->view());
    window->showWindow();
}

void SLWelcomeViewController::showUploadWindowWithFilePath(const QString& path)
{
    makeUploadWindow(QStringLiteral("1"));
    // The flow tells the kinds apart; any other kind leaves the window on its loading view.
    m_uploadController->openPackage(path);
}

void SLWelcomeViewController::openUploadController()
{
    makeUploadWindow(QStringLiteral("0"));
}

void SLWelcomeViewController::closeUpdateWindow()
{
    if (m_uploadWindow) {
        m_uploadWindow->close();
    }
}

void SLWelcomeViewController::logoutButtonClicked()
{
    SRLoginModel::setLogout();
    m_ui->logoutButton->setEnabled(SRLoginModel::isLogged());
    NotificationCenter::defaultCenter()->post(QString::fromLatin1(NotificationNames::DisplayLoginWindow));
}

// ---------------------------------------------------------------- upload history

void SLWelcomeViewController::setUpHistory()
{
    m_ui->recentTitleLabel->hide(); // the tab carries the title
    m_ui->buildTabs->setTabText(m_ui->buildTabs->indexOf(m_ui->recentPage), L("RecentBuilds"));
    m_ui->buildTabs->setTabText(m_ui->buildTabs->indexOf(m_ui->historyPage), L("UploadHistory"));
    // The tab's page is laid out after this view: the label follows the container itself.
    m_ui->tableContainer->installEventFilter(this);
    connect(m_ui->buildTabs, &QTabWidget::currentChanged, this, [this] {
        if (m_ui->buildTabs->currentWidget() == m_ui->historyPage) {
            ensureHistory();
        }
        if (m_sortedRecentlyBuild.isEmpty()) {
            placeNobuildLabel();
        }
    });
}

void SLWelcomeViewController::ensureHistory()
{
    if (m_historyView) {
        return;
    }
    // Opening the history writes to its file: that waits until the window shows, or the tab is asked for.
    m_uploadHistory = UploadHistory::shared();
    m_historyView
        = new SLHistoryViewController(m_uploadHistory, SRLoginModel::currentUid().toString(), m_ui->historyPage);
    m_ui->historyLayout->addWidget(m_historyView);
    connect(m_historyView, &SLHistoryViewController::uploadAgainRequested, this, &SLWelcomeViewController::uploadAgain);
}

SLHistoryViewController* SLWelcomeViewController::historyView()
{
    ensureHistory();
    return m_historyView;
}

UploadHistory* SLWelcomeViewController::uploadHistory()
{
    ensureHistory();
    return m_uploadHistory;
}

void SLWelcomeViewController::uploadAgain(const UploadRecord& record)
{
    showUploadWindowWithFilePath(record.filePath);
    // The inspection runs on a worker thread: the form it leads to starts from these settings.
    if (m_uploadController) {
        m_uploadController->setPresetSettings(
            { { QStringLiteral("name"), record.appName }, { QStringLiteral("shortcut"), record.shortLink },
                { QStringLiteral("installType"), QString::number(record.installType) },
                { QStringLiteral("description"), record.description } });
    }
}

// ---------------------------------------------------------------- drag feedback

void SLWelcomeViewController::showHint(bool dragging)
{
    m_dragging = dragging;
    QLabel* hint = m_ui->uploadIndicateLabel;
    m_ui->uploadButton->setVisible(!dragging);
    hint->setText(QString::fromUtf8(dragging ? kDropHint : kIdleHint));
    int y = 0;
    if (dragging) {
        y = (m_ui->dragDropView->height() - hint->height()) / 2;
    } else {
        // 30 below the button's lower edge for the hint's lower edge, as on a flipped-y platform.
        const QRect button = m_ui->uploadButton->geometry();
        y = button.y() + button.height() + kHintGap - hint->height();
    }
    hint->move(hint->x(), y);
}

void SLWelcomeViewController::draggingEntered()
{
    showHint(true);
}

void SLWelcomeViewController::draggingExited()
{
    showHint(false);
}

void SLWelcomeViewController::dragConcludeWithFilePath(const QString& path)
{
    showUploadWindowWithFilePath(path);
    showHint(false);
}

void SLWelcomeViewController::layOutDropArea()
{
    const QWidget* area = m_ui->dragDropView;
    QPushButton* button = m_ui->uploadButton;
    QLabel* hint = m_ui->uploadIndicateLabel;
    button->move((area->width() - button->width()) / 2, area->height() / 2 - button->height());
    hint->resize(qMax(hint->width(), hint->sizeHint().width()), hint->height());
    hint->move((area->width() - hint->width()) / 2, hint->y());
    showHint(m_dragging);
}

bool SLWelcomeViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->recentlyBuildTable->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        m_clickedRow = m_ui->recentlyBuildTable->rowAt(mouse->position().toPoint().y());
        doubleClicked();
        return true;
    }
    if (watched == m_ui->recentlyBuildTable && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openArchive();
            return true;
        }
    }
    if (watched == m_ui->dragDropView && event->type() == QEvent::Resize) {
        layOutDropArea();
    }
    if (watched == m_ui->tableContainer && event->type() == QEvent::Resize && m_sortedRecentlyBuild.isEmpty()) {
        placeNobuildLabel();
    }
    return QWidget::eventFilter(watched, event);
}

void SLWelcomeViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_nobuildTextField && m_nobuildTextField->isVisible()) {
        placeNobuildLabel();
    }
}

// ---------------------------------------------------------------- status menu

void SLWelcomeViewController::fillStatusMenu()
{
    m_statusMenuFill->fillStatusMenu(m_sortedRecentlyBuild);
}

void SLWelcomeViewController::menuItemClicked(QAction* item)
{
    m_statusMenuFill->menuItemClicked(item);
}

int SLWelcomeViewController::buildItemcount() const
{
    return m_statusMenuFill->buildItemcount();
}

// ---------------------------------------------------------------- launch report and version check

void SLWelcomeViewController::setLaunchLog()
{
    launchCloudClient = CloudClient::getInstance();
    launchCloudClient->setLaunchLogWithDelegate(this, "setLaunchLogSuccess", "setLanuchLogError");
}

void SLWelcomeViewController::setLaunchLogSuccess(const QVariant&)
{
    qCInfo(lcApp) << "Set launch log success.";
}

void SLWelcomeViewController::setLanuchLogError(const QVariantMap& failure)
{
    qCWarning(lcApp).noquote() << QStringLiteral("Set launch log error: %1").arg(failure.value("message").toString());
}

void SLWelcomeViewController::checkNewVersion()
{
    if (m_versionCheck) {
        m_versionCheck->check();
    }
}
