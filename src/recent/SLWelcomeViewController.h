// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/UploadRecord.h"
#include "platform/UserNotificationCenter.h"
#include "recent/ArchiveExport.h"
#include "recent/RecentBuilds.h"
#include "upload/SLDrogDropViewDelege.h"
#include "upload/SLUploadDelegate.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class ArchiveWatch;
class CloudClient;
class StatusMenuFill;
class VersionChecker;
class QAction;
class QLabel;
class SLApplicationCellView;
class SLHistoryViewController;
class SLUploadViewController;
class SLUploadWindowController;
class UploadHistory;
class XcodeBuildVersionQuery;

namespace Ui {
class SLWelcomeViewController;
}

/**
 * @brief The welcome view: who is signed in, the ten newest Xcode builds, the drop area and
 * the upload button. It announces new archives, exports a build with xcodebuild and hands
 * every package to a fresh upload window.
 *
 * The archive folder is scanned and watched by its ArchiveWatch, off the window's thread: the
 * view shows at once and its list fills when the scan is done. The status menu's build items
 * are its StatusMenuFill's. What can wait (the tools' version, the launch report, the version
 * check) starts once the view has first been painted.
 *
 * It is its own view; the shell keeps it while the main window shows it. It is the
 * delegate of the user notification centre, of the upload view and of the drop target.
 */
class SLWelcomeViewController final : public QWidget,
                                      public UserNotificationCenterDelegate,
                                      public SLUploadDelegate,
                                      public SLDrogDropViewDelege
{
    Q_OBJECT
    Q_INTERFACES(SLUploadDelegate SLDrogDropViewDelege)
public:
    static constexpr int kMaximumRows = 10;

    explicit SLWelcomeViewController(QWidget* parent = nullptr);
    ~SLWelcomeViewController() override;

    Ui::SLWelcomeViewController* ui() const { return m_ui.get(); }

    // Archive watch and recent builds.
    void watchArchiveFolder();
    void archiveChangedHandler();
    /** Asks for a scan of the whole archive folder; the list follows with recentBuildsRefreshed(). */
    void getRecentlyBuilds();
    void notificateNewArchive();
    void userNotificationCenterDidActivateNotification(
        UserNotificationCenter* center, const UserNotification& notification) override;
    void disableBuilItem();
    void enableBuildItem();

    const ArchiveModelList& recentlyBuild() const { return m_recentlyBuild; }
    const ArchiveModelList& sortedRecentlyBuild() const { return m_sortedRecentlyBuild; }
    ArchiveModelPtr newestArchive() const { return m_newestArchive; }
    bool monitorStarted() const { return m_monitorStarted; }
    bool archiveChanged() const { return m_archiveChanged; }
    ArchiveWatch* archiveWatch() const { return m_archiveWatch; }
    /** Whether a scan has filled the list since the view loaded. */
    bool hasScanned() const { return m_scanned; }

    // Export with xcodebuild.
    void readXcodeBuildVersion();
    void parseXcodeBuildVersion(const QString& text);
    float xcodeVersion() const { return m_xcodeVersion; }
    void setXcodeVersion(float version) { m_xcodeVersion = version; }
    void parseArchiveModel(const ArchiveModelPtr& archive);

    // The view.
    void setUserInfo();
    int numberOfRowsInTableView() const;
    SLApplicationCellView* tableViewCell(int row);
    void uploadButtonClicked();
    void showUploadWindowWithFilePath(const QString& path);
    void openUploadController();
    void closeUpdateWindow() override;
    void doubleClicked();
    void openArchive();
    void logoutButtonClicked();
    void draggingEntered() override;
    void draggingExited() override;
    void dragConcludeWithFilePath(const QString& path) override;

    QLabel* nobuildTextField() const { return m_nobuildTextField; }
    /** The row of the table's last double-click; -1 when it was outside the rows. */
    int clickedRow() const { return m_clickedRow; }
    SLUploadViewController* uploadController() const;
    SLUploadWindowController* uploadWindow() const;

    /** Whether the view's loading checks for a newer version ("isAutoUpdate" read as an integer is 1). */
    static bool checksNewVersionAtLoad();

    // The upload history tab beside the recent builds.
    /** The history pane, made (and the history opened) on first use, or once the view has been painted. */
    SLHistoryViewController* historyView();
    UploadHistory* uploadHistory();
    /** Opens an upload window for the package of @p record with the publish settings it was sent with. */
    void uploadAgain(const UploadRecord& record);

    // The status menu's build items.
    void fillStatusMenu();
    void menuItemClicked(QAction* item);
    int buildItemcount() const;
    StatusMenuFill* statusMenuFill() const { return m_statusMenuFill; }

    // Launch report and the automatic version check.
    void setLaunchLog();
    Q_INVOKABLE void setLaunchLogSuccess(const QVariant& data);
    Q_INVOKABLE void setLanuchLogError(const QVariantMap& failure);
    void checkNewVersion();
    /** The automatic version check and its answers. */
    VersionChecker* versionCheck() const { return m_versionCheck; }

    std::unique_ptr<CloudClient> cloudClient;
    std::unique_ptr<CloudClient> launchCloudClient;

    /** Whether the work that waits for the first paint (version query, launch report, version check) has started. */
    bool deferredWorkStarted() const { return m_deferredWorkStarted; }

Q_SIGNALS:
    /** A scan's list is in the views. */
    void recentBuildsRefreshed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void loadView();
    /** The view from its interface, with the table and the drop area set up. */
    void buildInterface();
    ArchiveExport::Plan exportPlan(const SLArchiveModel& archive, QString* failure) const;
    /** Hands an exported package to the upload view, or says the export failed. */
    void exportFinished(
        const QString& expectedOutputPath, bool produced, const QString& failure, const QString& output);
    /** Says over this view's window why @p archive cannot be exported; no upload window is left open. */
    void exportFailed(const QString& failure, const QString& detail = {});
    /** Why nothing can be exported now (the tool missing, an unreadable archive), or "". */
    QString exportProblem(const SLArchiveModel& archive) const;
    void applyScan(const ArchiveModelList& archives, const ArchiveModelList& sorted);
    void startDeferredWork();
    void reloadTable();
    void refreshViews();
    void placeNobuildLabel();
    void layOutDropArea();
    void makeUploadWindow(const QString& beginView);
    void showHint(bool dragging);
    void setUpHistory();
    void ensureHistory();

    std::unique_ptr<Ui::SLWelcomeViewController> m_ui;
    QLabel* m_nobuildTextField = nullptr;

    ArchiveModelList m_recentlyBuild;
    ArchiveModelList m_sortedRecentlyBuild;
    ArchiveModelPtr m_newestArchive;
    bool m_monitorStarted = false;
    bool m_archiveChanged = false;
    bool m_scanned = false;
    bool m_deferredWorkStarted = false;
    ArchiveWatch* m_archiveWatch = nullptr;
    StatusMenuFill* m_statusMenuFill = nullptr;

    float m_xcodeVersion = 0.0f;
    QPointer<XcodeBuildVersionQuery> m_versionQuery;

    // Each hand-off replaces both; the window owns the upload view once it shows it.
    QPointer<SLUploadViewController> m_uploadController;
    QPointer<SLUploadWindowController> m_uploadWindow;

    UploadHistory* m_uploadHistory = nullptr; // the user's, shared with the upload flow
    SLHistoryViewController* m_historyView = nullptr;

    int m_clickedRow = -1;
    bool m_dragging = false;
    VersionChecker* m_versionCheck = nullptr; ///< the shell's, a child of this view
};
