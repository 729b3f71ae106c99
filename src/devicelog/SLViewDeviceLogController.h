// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/AndroidLogCapture.h"
#include "devicelog/DeviceLogCapture.h"
#include "devicelog/DeviceLogFacetModel.h"
#include "devicelog/DeviceLogFacets.h"
#include "devicelog/DeviceLogFilter.h"
#include "devicelog/DeviceLogRowHeights.h"
#include "devicelog/DeviceLogRowPainter.h"
#include "devicelog/DeviceLogShaper.h"
#include "devicelog/DeviceLogStore.h"
#include "devicelog/SLDeviceLogCellView.h"
#include "devicelog/SLDeviceLogTableView.h"

#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;
class QLabel;
class QLineEdit;
class QTimer;
class SLDeviceLogDevicePicker;

namespace Ui {
class SLViewDeviceLogController;
}

/**
 * @brief The device log window: the entries of the device console or of a chosen Android
 * device, newest at the bottom, filtered by process, level and keyword, copied, saved and
 * cleared; it follows the newest entry until the user scrolls away or pauses, and says in its
 * status line what the capture is doing.
 *
 * The controller is its table's data source. All entries live in one store as UTF-8
 * (`logContentList`; past its memory budget the older ones in a file of the work folder),
 * their processes and levels beside them; while a filter hides entries,
 * `filteredLogContentList` holds the indices of those shown. Row i of the table is entry i
 * of the list shown. Rows are painted and measured by a DeviceLogRowPainter, and their
 * heights kept by a DeviceLogRowHeights; the controller tells the table which entry a row
 * shows. Each window has a capture of its own; closing the window stops reading it, and the
 * controller goes once the device console has ended.
 */
class SLViewDeviceLogController final : public QMainWindow, public SLDeviceLogTableDataSource
{
    Q_OBJECT
public:
    explicit SLViewDeviceLogController(QWidget* parent = nullptr);
    ~SLViewDeviceLogController() override;

    /** Shows the window in front, the first time within the free area of @p over's screen (or its own). */
    void showWindow(const QWidget* over = nullptr);

    // Outlets of the interface file.
    SLDeviceLogTableView* logTable() const;
    QWidget* searchToolbarItem() const;
    QLineEdit* logSearchField() const;

    /** The keyword of the search; a null string when no search is on. */
    QString searchString() const { return m_searchString; }
    bool isSearchMode() const { return m_isSearchMode; }
    const DeviceLogStore& logContentList() const { return m_logContentList; }
    const DeviceLogFacets& facets() const { return m_facets; }
    const DeviceLogFilter& filter() const { return m_filter; }
    const std::vector<std::uint32_t>& filteredLogContentList() const { return m_filteredLogContentList; }

    /** The entry at @p row of the list shown. */
    QString entryForRow(std::int64_t row) const;

    // Table callbacks.
    std::int64_t numberOfRowsInTableView() const override;
    /** The styled text of a row's cell. */
    DeviceLogStyledText viewForRow(std::int64_t row) const;
    /** The background of a row: light grey for even rows, white for odd ones. */
    QColor backgroundColorForRow(std::int64_t row) const { return DeviceLogRowPainter::backgroundColorForRow(row); }
    /** The row's height: the measured text height × 1.3 − 12, and never less than one line. */
    double heightOfRow(std::int64_t row) const;
    void tableViewColumnDidResize();
    void windowDidResize();
    void windowWillClose();

    /** The append step: one entry from the capture, on the main thread. */
    void appendLog(const QString& entry);
    void appendLogUtf8(QByteArrayView entry);
    /** The append step with the fields that the shaping took out of the device's line (see DeviceLogShaper). */
    void appendLogUtf8(QByteArrayView entry, QByteArrayView fields);
    /** The text a saved log holds for entry @p index: the device's line with every field. */
    QByteArray savedLineOfEntry(std::int64_t index) const;

    /** Bytes of entry text kept in memory before older entries go to the work folder. */
    void setMemoryBudget(std::size_t bytes) { m_logContentList.setMemoryBudget(bytes); }
    const DeviceLogRowHeights& rowHeights() const { return m_rowHeights; }

    // Commands.
    void copy();
    void searchLogWithKeyWord();
    void saveLogFile();
    void cleanLog();

    // Filters: processes and levels chosen in their lists (none chosen: all), and whether the
    // keyword hides the other entries or only marks the matches.
    DeviceLogFacetModel* processModel() const { return m_processModel; }
    DeviceLogFacetModel* levelModel() const { return m_levelModel; }
    /** Chooses processes (or levels) by name, also names not seen yet. */
    void chooseFacets(DeviceLogFacets::Kind kind, const QList<QByteArray>& names);
    void setKeywordMode(DeviceLogFilter::KeywordMode mode);

    // Following the newest entry.
    bool isFollowing() const { return m_following; }
    /** Rows added to the list shown since following was paused. */
    std::int64_t newEntriesWhilePaused() const { return m_newWhilePaused; }
    void pauseFollowing();
    void resumeFollowing();

    /** What the status line says about the device console. */
    QString statusText() const;

    // Capture and shaping.
    void readDeviceLog();
    DeviceLogCapture* capture() const { return m_capture.get(); }

    // The device whose log is captured: the iOS device console, or an Android device.
    SLDeviceLogDevicePicker* devicePicker() const { return m_devicePicker; }
    AndroidLogCapture* androidCapture() const { return m_androidCapture.get(); }
    const DeviceLogShaper& shaper() const { return m_shaper; }
    bool hasTimeStringString(const QString& entry) const { return m_shaper.hasTimeStringString(entry); }
    DeviceLogRange rangeOfProcessName(const QString& entry) const { return m_shaper.rangeOfProcessName(entry); }

    /** Width at which rows wrap: the column's width less 10. */
    float textWidth() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    int currentHeightOfRow(std::int64_t row) const override;
    bool isHeightOfRowMeasured(std::int64_t row) const override;
    int measureHeightOfRow(std::int64_t row) override;
    void paintRow(QPainter* painter, const QRect& rect, std::int64_t row, bool selected) override;
    QString accessibleTextOfRow(std::int64_t row) const override { return entryForRow(row); }

private:
    void windowDidLoad();
    std::int64_t entryIndexForRow(std::int64_t row) const;
    bool writeShownRows(QIODevice& file, std::int64_t rows) const;
    void releaseWhenDone();
    void applyFilter();
    void followIfFollowing();
    void scheduleRefresh();
    void refreshNow();
    void captureChosenDevice();
    void androidCaptureEnded();
    QString androidStatusText() const;
    QString iosStatusText() const;

    std::unique_ptr<Ui::SLViewDeviceLogController> m_ui;
    QString m_searchString;
    QByteArray m_searchUtf8;
    bool m_isSearchMode = false;
    bool m_placed = false; // placed on its screen when first shown
    DeviceLogStore m_logContentList;
    DeviceLogFacets m_facets;
    DeviceLogFilter m_filter;
    std::vector<std::uint32_t> m_filteredLogContentList;
    DeviceLogFacetModel* m_processModel = nullptr;
    DeviceLogFacetModel* m_levelModel = nullptr;
    QTimer* m_refreshTimer = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_countLabel = nullptr;
    bool m_following = true;
    std::int64_t m_newWhilePaused = 0;
    DeviceLogShaper m_shaper;
    DeviceLogRowHeights m_rowHeights;
    DeviceLogRowPainter m_painter;
    std::unique_ptr<DeviceLogCapture> m_capture;
    SLDeviceLogDevicePicker* m_devicePicker = nullptr;
    std::unique_ptr<AndroidLogCapture> m_androidCapture;
    bool m_iosStopped = false;
    QTimer* m_searchTimer = nullptr;
    bool m_closed = false;
};
