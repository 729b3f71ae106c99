// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelog/DeviceLogShaper.h"
#include "devicelog/DeviceLogStore.h"
#include "devicelog/SLDeviceLogCellView.h"
#include "devicelog/SLDeviceLogTableView.h"

#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <vector>

class DeviceLogCapture;
class QLineEdit;
class QTimer;

namespace Ui {
class SLViewDeviceLogController;
}

/**
 * @brief The device log window: the entries of the device console, newest at the bottom,
 * filtered by a keyword, copied, saved and cleared.
 *
 * The controller is its table's data source. All entries live in one store as UTF-8
 * (`logContentList`); in search mode `filteredLogContentList` holds the indices of the
 * entries that contain the keyword. Row i of the table is entry i of the list shown.
 * Each window has a capture of its own, which goes on after the window closes; the
 * controller lives as long as its capture runs.
 */
class SLViewDeviceLogController final : public QMainWindow, public SLDeviceLogTableDataSource
{
    Q_OBJECT
public:
    explicit SLViewDeviceLogController(QWidget* parent = nullptr);
    ~SLViewDeviceLogController() override;

    // Outlets of the interface file.
    SLDeviceLogTableView* logTable() const;
    QWidget* searchToolbarItem() const;
    QLineEdit* logSearchField() const;

    /** The keyword of the search; a null string when no search is on. */
    QString searchString() const { return m_searchString; }
    bool isSearchMode() const { return m_isSearchMode; }
    const DeviceLogStore& logContentList() const { return m_logContentList; }
    const std::vector<std::uint32_t>& filteredLogContentList() const { return m_filteredLogContentList; }

    /** The entry at @p row of the list shown. */
    QString entryForRow(std::int64_t row) const;

    // Table callbacks.
    std::int64_t numberOfRowsInTableView() const override;
    /** The styled text of a row's cell. */
    DeviceLogStyledText viewForRow(std::int64_t row) const;
    /** The background of a row: light grey for even rows, white for odd ones. */
    QColor backgroundColorForRow(std::int64_t row) const;
    /** The row's height: the measured text height × 1.3 − 12, and never less than one line. */
    double heightOfRow(std::int64_t row) const;
    void tableViewColumnDidResize();
    void windowDidResize();
    void windowWillClose();

    /** The append step: one entry from the capture, on the main thread. */
    void appendLog(const QString& entry);
    void appendLogUtf8(QByteArrayView entry);

    // Commands.
    void copy();
    void searchLogWithKeyWord();
    void saveLogFile();
    void cleanLog();

    // Capture and shaping.
    void readDeviceLog();
    DeviceLogCapture* capture() const { return m_capture.get(); }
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

private:
    void windowDidLoad();
    std::int64_t entryIndexForRow(std::int64_t row) const;
    double rowHeightForTextHeight(double textHeight) const;
    std::int64_t charactersPerLine() const;
    int estimatedHeight(QByteArrayView entry, std::int64_t perLine) const;
    QByteArray shownText() const;
    void releaseWhenDone();

    std::unique_ptr<Ui::SLViewDeviceLogController> m_ui;
    QString m_searchString;
    QByteArray m_searchUtf8;
    bool m_isSearchMode = false;
    DeviceLogStore m_logContentList;
    std::vector<std::uint32_t> m_filteredLogContentList;
    DeviceLogShaper m_shaper;
    std::unique_ptr<DeviceLogCapture> m_capture;
    QTimer* m_searchTimer = nullptr;
    QFont m_font;
    double m_lineHeight = 0;
    double m_charWidth = 0;
    bool m_closed = false;
};
