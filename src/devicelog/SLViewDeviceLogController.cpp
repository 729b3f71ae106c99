// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/SLViewDeviceLogController.h"

#include "devicelog/DeviceLogCapture.h"
#include "devicelog/SLDeviceLogDevicePicker.h"
#include "devicelog/TextMeasure.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "platform/Resources.h"
#include "service/Configuration.h"
#include "service/DataCheck.h"
#include "ui_SLViewDeviceLogController.h"
#include "widgets/Accessibility.h"
#include "widgets/FilePanel.h"
#include "widgets/WindowPlacement.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStatusBar>
#include <QTimer>
#include <cmath>
#include <cstring>

// Runs the device log window, from the captured bytes to the rows on screen and in the saved file.
// A capture hands each entry to appendLogUtf8(), which adds it to the store, the row heights and
// the facets under one common index and, if the filter accepts it, to the table. The table asks
// back by row, and entryIndexForRow() turns the row into that index. The iOS and Android captures
// take turns as the source, and status and counts are refreshed in batches by a timer. Closing
// stops both, and the window deletes itself once they have ended.
Q_DECLARE_LOGGING_CATEGORY(lcDeviceLog)

namespace {
// Typing pauses this long before the search runs; Enter runs it at once.
constexpr int kSearchDelayMs = 150;
// Counts, lists and the status line follow the entries at this pace, not at every entry.
constexpr int kRefreshIntervalMs = 200;
} // namespace

SLViewDeviceLogController::SLViewDeviceLogController(QWidget* parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::SLViewDeviceLogController>())
    , m_painter(m_logContentList, m_shaper)
{
    // The widgets must exist before windowDidLoad(), which names, fills and connects them.
    m_ui->setupUi(this);
    windowDidLoad();
}

// Defined here, where the included headers make the types behind the smart pointers complete.
SLViewDeviceLogController::~SLViewDeviceLogController() = default;

SLDeviceLogTableView* SLViewDeviceLogController::logTable() const
{
    return m_ui->logTable;
}

void SLViewDeviceLogController::showWindow(const QWidget* over)
{
    // Placed at the first showing only, so that a window the user has moved comes back where it
    // was.
    if (!m_placed) {
        m_placed = true;
        WindowPlacement::placeOnScreen(this, over && over->screen() ? over->screen() : screen());
    }
    show();
    raise();
    activateWindow();
}

QWidget* SLViewDeviceLogController::searchToolbarItem() const
{
    return m_ui->searchToolbarItem;
}

QLineEdit* SLViewDeviceLogController::logSearchField() const
{
    return m_ui->logSearchField;
}

// The order matters towards the end: models, labels, timers and the table's data source must exist
// before readDeviceLog() starts entries coming in, and refreshNow() comes last because the status
// text reads the capture made there.
void SLViewDeviceLogController::windowDidLoad()
{
    setWindowTitle(L("DeviceLogTitle"));
    m_ui->saveLogButton->setText(L("DeviceLogSave"));
    m_ui->cleanLogButton->setText(L("DeviceLogClean"));
    m_ui->logSearchField->setPlaceholderText(L("DeviceLogSearch"));
    Accessibility::tieLabel(m_ui->processLabel, m_ui->processList, L("DeviceLogProcesses"), 'R');
    Accessibility::tieLabel(m_ui->levelLabel, m_ui->levelList, L("DeviceLogLevels"), 'L');
    // The controls of the toolbar have no label on screen: they are named for assistive technology.
    m_ui->logSearchField->setAccessibleName(L("DeviceLogSearch"));
    m_ui->keywordModeBox->setAccessibleName(L("DeviceLogKeywordMode"));
    m_ui->logTable->setAccessibleName(L("DeviceLogEntries"));
    for (QListView* list : { m_ui->processList, m_ui->levelList }) {
        // Tab then leaves the list for the next control instead of walking through its items.
        list->setTabKeyNavigation(false);
    }
    Accessibility::closeWithEscape(this);
    m_ui->showAllButton->setText(L("DeviceLogShowAll"));
    m_ui->keywordModeBox->addItem(L("DeviceLogOnlyMatching"), int(DeviceLogFilter::KeywordMode::OnlyMatching));
    m_ui->keywordModeBox->addItem(L("DeviceLogHighlightMatches"), int(DeviceLogFilter::KeywordMode::HighlightMatches));
    // The facet lists keep their width when the window grows; the table takes the extra space.
    m_ui->splitter->setStretchFactor(0, 0);
    m_ui->splitter->setStretchFactor(1, 1);
    m_ui->splitter->setSizes({ 200, 700 });
    // Added to the window itself so that shortcuts set on the actions work without a menu holding
    // them.
    addAction(m_ui->copyAction);
    addAction(m_ui->saveLogAction);
    connect(m_ui->copyAction, &QAction::triggered, this, &SLViewDeviceLogController::copy);
    connect(m_ui->saveLogAction, &QAction::triggered, this, &SLViewDeviceLogController::saveLogFile);
    connect(m_ui->saveLogButton, &QToolButton::clicked, this, &SLViewDeviceLogController::saveLogFile);
    connect(m_ui->cleanLogButton, &QToolButton::clicked, this, &SLViewDeviceLogController::cleanLog);
    connect(m_ui->followButton, &QToolButton::clicked, this, [this] {
        if (m_following) {
            pauseFollowing();
        } else {
            resumeFollowing();
        }
    });
    // activated comes only from the user's choice, so setKeywordMode() can set the box's index
    // without being called back.
    connect(m_ui->keywordModeBox, &QComboBox::activated, this, [this](int index) {
        setKeywordMode(DeviceLogFilter::KeywordMode(m_ui->keywordModeBox->itemData(index).toInt()));
    });

    m_processModel = new DeviceLogFacetModel(m_facets, DeviceLogFacets::Process, this);
    m_levelModel = new DeviceLogFacetModel(m_facets, DeviceLogFacets::Level, this);
    m_ui->processList->setModel(m_processModel);
    m_ui->levelList->setModel(m_levelModel);
    for (DeviceLogFacetModel* model : { m_processModel, m_levelModel }) {
        // Any change of the chosen processes or levels goes through applyFilter(), which reads
        // both models again.
        connect(model, &DeviceLogFacetModel::chosenChanged, this, &SLViewDeviceLogController::applyFilter);
    }
    connect(m_ui->showAllButton, &QToolButton::clicked, this, [this] {
        m_processModel->chooseNone();
        m_levelModel->chooseNone();
    });

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_countLabel = new QLabel(this);
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    statusBar()->addWidget(m_statusLabel, 1);
    statusBar()->addPermanentWidget(m_countLabel);
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(kRefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &SLViewDeviceLogController::refreshNow);

    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(kSearchDelayMs);
    connect(m_searchTimer, &QTimer::timeout, this, &SLViewDeviceLogController::searchLogWithKeyWord);
    // Each edit restarts the delay, so the search runs once, after the last key, and not for every
    // letter of a word.
    connect(m_ui->logSearchField, &QLineEdit::textEdited, m_searchTimer, qOverload<>(&QTimer::start));
    connect(m_ui->logSearchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The clear button empties the field without an edit: show every entry at once.
        if (text.isEmpty()) {
            m_searchTimer->stop();
            searchLogWithKeyWord();
        }
    });
    connect(m_ui->logSearchField, &QLineEdit::returnPressed, this, [this] {
        // Stopped so that the delayed search does not run a second time for the same text.
        m_searchTimer->stop();
        searchLogWithKeyWord();
    });

    m_rowHeights.setMetrics(m_painter.lineHeight(), m_painter.charWidth());
    // Set before the first entry arrives, since the heights of rows not yet measured are estimated
    // from these metrics and this width.
    m_rowHeights.setTextWidth(textWidth());

    // The lists start empty; the one column follows the table's width. Past the memory
    // budget the older entries go to a file of the work folder.
    m_logContentList.clear();
    m_logContentList.setSpillFolder(Configuration::instance().ensureWorkFolder());
    m_filteredLogContentList.clear();
    logTable()->setDataSource(this);
    connect(
        logTable(), &SLDeviceLogTableView::columnDidResize, this, &SLViewDeviceLogController::tableViewColumnDidResize);
    connect(logTable(), &SLDeviceLogTableView::scrolledAwayFromEnd, this, [this] {
        // The table reports each scroll away from the end. Pausing again would set the count of
        // new entries back to zero while the user is still reading.
        if (m_following) {
            pauseFollowing();
        }
    });
    connect(logTable(), &SLDeviceLogTableView::endRequested, this, &SLViewDeviceLogController::resumeFollowing);
    logTable()->reloadData();

    m_devicePicker = new SLDeviceLogDevicePicker(this);
    m_ui->toolbarLayout->insertWidget(0, m_devicePicker);
    m_devicePicker->setAccessibleName(L("DeviceLogDevicePicker"));
    connect(
        m_devicePicker, &SLDeviceLogDevicePicker::sourceChanged, this, &SLViewDeviceLogController::captureChosenDevice);
    // What the device list says (no adb, no Android device, and what to do) stands beside the capture's status.
    auto* deviceNote = new QLabel(this);
    deviceNote->setObjectName(QStringLiteral("deviceNoteLabel"));
    statusBar()->addPermanentWidget(deviceNote);
    connect(m_devicePicker, &SLDeviceLogDevicePicker::listed, this,
        [this, deviceNote] { deviceNote->setText(m_androidCapture ? QString() : m_devicePicker->note()); });

    // Capturing starts with the iOS device console; an Android device takes over only when the
    // picker reports a change of source.
    readDeviceLog();
    refreshNow();
}

// Switches the source in a fixed order: leave if the wanted one is already running, take down the
// Android capture, then start the iOS console again or stop it and start the new Android device.
void SLViewDeviceLogController::captureChosenDevice()
{
    const std::optional<ConnectedDevice> android = m_devicePicker->chosenAndroidDevice();
    // The source already captured goes on as it is.
    if (android && m_androidCapture && m_androidCapture->device().id == android->id && !m_androidCapture->hasEnded()) {
        return;
    }
    if (!android && !m_androidCapture && m_capture && !m_iosStopped) {
        return;
    }
    // One source at a time; the entries so far stay, each names its device.
    if (m_androidCapture) {
        // Disconnected before it is stopped, so that the end of the old capture cannot reach
        // androidCaptureEnded(), which would take the new state of the window for its own.
        m_androidCapture->disconnect(this);
        m_androidCapture->stop();
        m_androidCapture.reset();
    }
    if (!android) {
        // readDeviceLog() does nothing while a capture exists, so one that was stopped or has
        // ended must be dropped first for a new one to start.
        if (m_capture && (m_iosStopped || m_capture->hasEnded())) {
            m_capture.reset();
        }
        m_iosStopped = false;
        m_devicePicker->setRefreshPaused(false);
        readDeviceLog();
        m_statusLabel->setText(statusText());
        return;
    }
    if (m_capture) {
        m_capture->stop();
        // The stopped iOS capture is kept, not dropped, because closeEvent() and releaseWhenDone()
        // still use it. This flag tells that it has to be replaced when the user returns to the
        // iOS console.
        m_iosStopped = true;
    }
    // Set before start(), since statusText() describes the Android capture as soon as this pointer
    // is there.
    m_androidCapture = std::make_unique<AndroidLogCapture>(
        *android, AndroidLogCapture::EntryHandler([this](QByteArrayView entry) { appendLogUtf8(entry); }));
    connect(m_androidCapture.get(), &AndroidLogCapture::stateChanged, this, [this](AndroidLogCapture::State state) {
        m_statusLabel->setText(statusText());
        // Listing resumes in every state but streaming, so a device that is plugged in again can
        // appear.
        m_devicePicker->setRefreshPaused(state == AndroidLogCapture::State::Streaming);
    });
    connect(m_androidCapture.get(), &AndroidLogCapture::ended, this, &SLViewDeviceLogController::androidCaptureEnded);
    m_androidCapture->start();
    m_statusLabel->setText(statusText());
}

void SLViewDeviceLogController::androidCaptureEnded()
{
    if (m_androidCapture->state() == AndroidLogCapture::State::DeviceGone) {
        // The last row says why nothing more comes.
        appendLog(L("DeviceLogAndroidGoneLine").arg(m_androidCapture->device().displayName()) + QLatin1Char('\n'));
    }
    m_statusLabel->setText(statusText());
    m_devicePicker->setRefreshPaused(false);
    // The window may have been closed already and be waiting for just this capture to end.
    releaseWhenDone();
}

// Needs an Android capture; statusText() calls it only when there is one. A capture stopped on
// purpose has nothing to say and leaves the text empty.
QString SLViewDeviceLogController::androidStatusText() const
{
    const QString name = m_androidCapture->device().displayName();
    switch (m_androidCapture->state()) {
    case AndroidLogCapture::State::Starting:
        return L("DeviceLogStatusAndroidStarting").arg(name);
    case AndroidLogCapture::State::Streaming:
        return L("DeviceLogStatusStreamingFrom").arg(name);
    case AndroidLogCapture::State::DeviceGone:
        return L("DeviceLogStatusAndroidGone").arg(name);
    case AndroidLogCapture::State::Ended:
        return L("DeviceLogStatusAndroidEnded").arg(name, m_androidCapture->details());
    case AndroidLogCapture::State::AdbMissing:
        return L("DeviceLogNoteAdbMissing");
    case AndroidLogCapture::State::Stopped:
        return {};
    }
    return {};
}

void SLViewDeviceLogController::readDeviceLog()
{
    // Makes a repeated call harmless: a second capture would replace the one that is feeding the
    // list.
    if (m_capture) {
        return;
    }
    m_capture = std::make_unique<DeviceLogCapture>(
        [this](QByteArrayView entry, QByteArrayView fields) { appendLogUtf8(entry, fields); });
    connect(m_capture.get(), &DeviceLogCapture::ended, this, &SLViewDeviceLogController::releaseWhenDone);
    connect(m_capture.get(), &DeviceLogCapture::statusChanged, this, [this](const DeviceLogStatus& status) {
        m_statusLabel->setText(statusText());
        // While an Android capture exists its own state decides about the listing, and a late
        // status from the iOS side must not change it.
        if (m_devicePicker && !m_androidCapture) {
            m_devicePicker->setRefreshPaused(status.state == DeviceLogStatus::State::Streaming);
        }
    });
    m_capture->start(Resources::path(QStringLiteral("deviceconsole")));
}

std::int64_t SLViewDeviceLogController::numberOfRowsInTableView() const
{
    // Without a filter the filtered list stays empty and the store's count is used, so an
    // unfiltered log costs no list of indices.
    return m_filter.isFiltering() ? std::int64_t(m_filteredLogContentList.size()) : m_logContentList.count();
}

// With the filtered list holding 2, 5 and 9, row 1 is entry 5; without a filter, row and entry are
// the same. The row is not checked, so callers must pass one below numberOfRowsInTableView().
std::int64_t SLViewDeviceLogController::entryIndexForRow(std::int64_t row) const
{
    return m_filter.isFiltering() ? std::int64_t(m_filteredLogContentList[std::size_t(row)]) : row;
}

QString SLViewDeviceLogController::entryForRow(std::int64_t row) const
{
    return m_logContentList.entry(entryIndexForRow(row));
}

void SLViewDeviceLogController::appendLog(const QString& entry)
{
    appendLogUtf8(entry.toUtf8());
}

void SLViewDeviceLogController::appendLogUtf8(QByteArrayView entry)
{
    appendLogUtf8(entry, {});
}

void SLViewDeviceLogController::appendLogUtf8(QByteArrayView entry, QByteArrayView fields)
{
    // The store, the heights and the facets are all read by the same entry index, so each entry
    // must be added to all three, even one that the filter then hides.
    m_logContentList.append(entry, fields);
    m_rowHeights.append(entry);
    m_facets.append(entry);
    scheduleRefresh();
    const std::int64_t index = m_logContentList.count() - 1;
    if (m_filter.isFiltering()) {
        // Comes after the facets were added, because the filter looks up the new entry's facets by
        // its index.
        if (!m_filter.accepts(m_logContentList, m_facets, index)) {
            return;
        }
        // Indices are pushed in rising order, so the filtered rows keep the order of the log. They
        // are held in 32 bits, which limits them to 4,294,967,295.
        m_filteredLogContentList.push_back(std::uint32_t(index));
    }
    // Counted after the entry has joined the list shown, so this is its own row and the end of the
    // table, the only place insertRow() accepts.
    const std::int64_t row = numberOfRowsInTableView() - 1;
    logTable()->insertRow(row);
    if (m_following) {
        logTable()->scrollRowToVisible(row);
    } else {
        // Entries hidden by the filter returned earlier, so the number on the follow button counts
        // only rows the user can scroll to.
        ++m_newWhilePaused;
    }
}

QByteArray SLViewDeviceLogController::savedLineOfEntry(std::int64_t index) const
{
    const QByteArray fields = m_logContentList.fieldsUtf8(index).toByteArray();
    // The saved line is put together from the entry and the fields stored beside it, whereas
    // copy() takes the entry's text alone.
    return DeviceLogShaper::restoreLine(m_logContentList.entryUtf8(index), fields);
}

DeviceLogStyledText SLViewDeviceLogController::viewForRow(std::int64_t row) const
{
    return m_painter.styledText(entryIndexForRow(row));
}

float SLViewDeviceLogController::textWidth() const
{
    // Estimating, measuring and painting all use this one width, 10 pixels less than the column;
    // if one of them differed, the text would wrap into more or fewer lines than its row has room
    // for.
    return float(logTable()->columnWidth() - 10);
}

double SLViewDeviceLogController::heightOfRow(std::int64_t row) const
{
    // Lays out the text to find its height, which is the costly way; the table calls for it only
    // through measureHeightOfRow().
    return m_rowHeights.rowHeightForTextHeight(m_painter.textHeight(entryIndexForRow(row), textWidth()));
}

int SLViewDeviceLogController::currentHeightOfRow(std::int64_t row) const
{
    // Answers from what is stored, measured or estimated, without laying out text, so the table
    // can ask it for whole blocks of rows.
    return m_rowHeights.height(entryIndexForRow(row));
}

bool SLViewDeviceLogController::isHeightOfRowMeasured(std::int64_t row) const
{
    return m_rowHeights.isMeasured(entryIndexForRow(row));
}

int SLViewDeviceLogController::measureHeightOfRow(std::int64_t row)
{
    const std::int64_t index = entryIndexForRow(row);
    // Rounded up, so a height of 33.2 becomes 34 and the last line is not clipped. It is kept
    // under the entry's index, not the row, and so stays valid when the filter changes which row
    // shows the entry.
    m_rowHeights.setMeasured(index, int(std::ceil(heightOfRow(row))));
    return m_rowHeights.height(index);
}

void SLViewDeviceLogController::paintRow(QPainter* painter, const QRect& rect, std::int64_t row, bool selected)
{
    m_painter.paint(painter, rect, entryIndexForRow(row), row, textWidth(), palette(), selected);
}

void SLViewDeviceLogController::tableViewColumnDidResize()
{
    // Every height was taken at the old width. The estimates follow the new width at once;
    // the table takes them again a few blocks of rows a frame, the rows in view first, and
    // measures the rows again as they are painted.
    m_rowHeights.setTextWidth(textWidth());
    // Must follow the change of width above, as the table will ask for the heights again and would
    // otherwise get those of the old width.
    logTable()->noteHeightOfAllRowsChanged();
}

void SLViewDeviceLogController::windowDidResize()
{
    logTable()->reloadData();
    // The reload drops the table's scroll target, so it has to be set again for the view to stay
    // at the end. It also clears the selection.
    followIfFollowing();
}

void SLViewDeviceLogController::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    windowDidResize();
}

void SLViewDeviceLogController::searchLogWithKeyWord()
{
    const QString text = logSearchField()->text();
    if (DataCheck::isValidString(text)) {
        m_isSearchMode = true;
        m_searchString = text;
        // The keyword is kept twice: as a string for the painter, which marks matches, and as
        // UTF-8 for the filter, which compares it with the stored bytes.
        m_searchUtf8 = text.toUtf8();
    } else {
        m_searchString = QString();
        m_searchUtf8.clear();
        m_isSearchMode = false;
    }
    // The painter gets the new string before applyFilter() repaints the rows, or the old matches
    // would be marked.
    m_painter.setSearchString(m_searchString);
    applyFilter();
}

// Rebuilds the list shown from the keyword and the chosen facets. It goes through the whole log,
// so callers avoid it when nothing has changed.
void SLViewDeviceLogController::applyFilter()
{
    m_filter.setKeyword(m_searchUtf8);
    m_filter.choose(DeviceLogFacets::Process, m_processModel->chosenIds());
    m_filter.choose(DeviceLogFacets::Level, m_levelModel->chosenIds());
    m_filteredLogContentList.clear();
    // The old list's memory is given back before the new list is built, so that two long lists are
    // not held at once.
    m_filteredLogContentList.shrink_to_fit();
    DeviceLogStore::releaseFreedMemory();
    if (m_filter.isFiltering()) {
        m_filteredLogContentList = m_filter.apply(m_logContentList, m_facets);
    }
    // Row indices now name other entries: a selection would copy what the user never chose.
    logTable()->reloadData();
    logTable()->deselectAll();
    // The count was of rows added to the old list, and the new one already contains all that have
    // arrived.
    m_newWhilePaused = 0;
    // Comes after the reload, which forgets the scroll target. While paused, nothing is scrolled
    // to here.
    followIfFollowing();
    refreshNow();
}

void SLViewDeviceLogController::chooseFacets(DeviceLogFacets::Kind kind, const QList<QByteArray>& names)
{
    for (const QByteArray& name : names) {
        // Names that no entry has brought yet are registered first, so that they can be chosen
        // before their entries arrive. The model is then refreshed to list them before they are
        // chosen.
        m_facets.intern(kind, name);
    }
    DeviceLogFacetModel* model = kind == DeviceLogFacets::Process ? m_processModel : m_levelModel;
    model->refresh();
    model->choose(names);
}

void SLViewDeviceLogController::setKeywordMode(DeviceLogFilter::KeywordMode mode)
{
    // The box is set even if the mode stays the same, which keeps it in step when the mode is set
    // from code; the filter runs only for a real change.
    m_ui->keywordModeBox->setCurrentIndex(m_ui->keywordModeBox->findData(int(mode)));
    if (m_filter.keywordMode() != mode) {
        m_filter.setKeywordMode(mode);
        applyFilter();
    }
}

void SLViewDeviceLogController::pauseFollowing()
{
    m_following = false;
    m_newWhilePaused = 0;
    // Without this the table would keep its last target and pull the view back to it at the next
    // layout step.
    logTable()->stopFollowing();
    refreshNow();
}

void SLViewDeviceLogController::resumeFollowing()
{
    m_following = true;
    // The view goes to the newest row, so nothing counts as unread any more.
    m_newWhilePaused = 0;
    followIfFollowing();
    refreshNow();
}

void SLViewDeviceLogController::followIfFollowing()
{
    const std::int64_t rows = numberOfRowsInTableView();
    // An empty list has no last row; the next entry to arrive sets the target itself.
    if (m_following && rows > 0) {
        logTable()->scrollRowToVisible(rows - 1);
    }
}

QString SLViewDeviceLogController::statusText() const
{
    return m_androidCapture ? androidStatusText() : iosStatusText();
}

QString SLViewDeviceLogController::iosStatusText() const
{
    // Relies on m_capture being there: windowDidLoad() makes it before the first status is read,
    // and captureChosenDevice() replaces a dropped one before asking for the text.
    const DeviceLogStatus& status = m_capture->status();
    switch (status.state) {
    case DeviceLogStatus::State::Starting:
        return L("DeviceLogStatusStarting");
    case DeviceLogStatus::State::Waiting:
        return L("DeviceLogStatusWaiting");
    case DeviceLogStatus::State::Streaming:
        // The name can still be unknown while entries already stream, so there is a text without
        // it.
        return status.deviceName.isEmpty() ? L("DeviceLogStatusStreaming")
                                           : L("DeviceLogStatusStreamingFrom").arg(status.deviceName);
    case DeviceLogStatus::State::RelayFailed:
        return L("DeviceLogStatusRelayFailed");
    case DeviceLogStatus::State::ServiceMissing:
        return L("DeviceLogStatusServiceMissing");
    case DeviceLogStatus::State::Ended:
        return L("DeviceLogStatusEnded");
    case DeviceLogStatus::State::NotStarted:
        return L("DeviceLogStatusNotStarted");
    }
    return {};
}

void SLViewDeviceLogController::scheduleRefresh()
{
    // A waiting refresh is not put off by further entries, so during a flood the counts still move
    // about every 200 ms.
    if (!m_refreshTimer->isActive()) {
        m_refreshTimer->start();
    }
}

void SLViewDeviceLogController::refreshNow()
{
    // A refresh that was waiting is covered by this one.
    m_refreshTimer->stop();
    m_processModel->refresh();
    m_levelModel->refresh();
    m_statusLabel->setText(statusText());
    const QLocale locale;
    m_countLabel->setText(L("DeviceLogShownCount")
                              .arg(locale.toString(qlonglong(numberOfRowsInTableView())),
                                  locale.toString(qlonglong(m_logContentList.count()))));
    m_ui->followButton->setText(
        m_following ? L("DeviceLogPause") : L("DeviceLogResume").arg(locale.toString(qlonglong(m_newWhilePaused))));
}

bool SLViewDeviceLogController::writeShownRows(QIODevice& file, std::int64_t rows) const
{
    // Written in pieces, so that a log of millions of entries, most of them in the work
    // folder, is never held in memory whole.
    constexpr qsizetype kPiece = qsizetype { 1 } << 20;
    QByteArray piece;
    // Room for a quarter more than a piece, 1,310,720 bytes for a piece of 1,048,576, because a
    // piece is written only after the entry that takes it over the mark has been added.
    piece.reserve(kPiece + (kPiece >> 2));
    for (std::int64_t row = 0; row < rows; ++row) {
        piece.append(savedLineOfEntry(entryIndexForRow(row)));
        // The last row writes what is left, however little. With no rows nothing is written and
        // the result is still true, giving an empty file.
        if (piece.size() >= kPiece || row + 1 == rows) {
            // A short write counts as a failure; the caller then does not commit the file.
            if (file.write(piece) != piece.size()) {
                return false;
            }
            piece.clear();
        }
    }
    return true;
}

void SLViewDeviceLogController::copy()
{
    QByteArray text;
    // Rows come in ascending order and each entry brings its own line end, so the text reads as in
    // the table. With nothing selected, the clipboard is emptied.
    for (const std::int64_t row : logTable()->selectedRowIndexes()) {
        text.append(m_logContentList.entryUtf8(entryIndexForRow(row)));
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromUtf8(text));
}

void SLViewDeviceLogController::saveLogFile()
{
    // The file holds the rows shown when the panel opens: entries only ever join the end of
    // the list shown, and nothing can change the filters while the panel is open.
    const std::int64_t rows = numberOfRowsInTableView();
    FilePanelRequest request;
    request.kind = FilePanelRequest::Save;
    request.title = L("DeviceLogSavePanelTitle");
    request.fileName = QStringLiteral("DeviceLog.txt");
    request.allowedTypes = { QStringLiteral("txt") };
    request.window = this;
    const QStringList chosen = FilePanel::runModal(request);
    if (chosen.isEmpty()) {
        return;
    }
    QString path = chosen.first();
    // A name typed without an ending gets one: "log" becomes "log.txt", while "log.csv" stays as
    // it is.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".txt");
    }
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a save that fails
    // halfway leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !writeShownRows(file, rows) || !file.commit()) {
        qCWarning(lcDeviceLog, "The device log could not be saved to %s: %s", qUtf8Printable(path),
            qUtf8Printable(file.errorString()));
    }
}

void SLViewDeviceLogController::cleanLog()
{
    m_filteredLogContentList.clear();
    m_filteredLogContentList.shrink_to_fit();
    // Everything indexed by entry has to be emptied together with the store, as the next entry
    // starts again at index 0 and would otherwise meet the heights and facets of an old one.
    m_logContentList.clear();
    m_painter.forget();
    m_rowHeights.clear();
    m_facets.clear();
    m_newWhilePaused = 0;
    // Comes after the clearing because the table asks for the number of rows here. Whether the
    // window follows new entries is left as it was.
    logTable()->reloadData();
    refreshNow();
}

void SLViewDeviceLogController::windowWillClose()
{
    NotificationCenter::defaultCenter()->post(QString::fromLatin1(NotificationNames::CloseDeviceLogWindow));
}

void SLViewDeviceLogController::closeEvent(QCloseEvent* event)
{
    // Tells the rest of the application first, while the window and its captures are still intact.
    windowWillClose();
    event->accept();
    // Set before the captures are stopped, so that one ending during stop() already finds the
    // window closed and can release it.
    m_closed = true;
    // Nobody will look at this window's entries again: the tool ends once it finds its output unread.
    m_capture->stop();
    if (m_androidCapture) {
        m_androidCapture->stop();
    }
    // Covers captures that had ended before the window was closed and will send no further signal.
    releaseWhenDone();
}

void SLViewDeviceLogController::releaseWhenDone()
{
    // The capture keeps its window alive; once both are over, nothing can reach it again.
    if (m_closed && m_capture && m_capture->hasEnded() && (!m_androidCapture || m_androidCapture->hasEnded())) {
        // Deleted later, not at once, because this is often called from a signal of a capture that
        // the window owns, and deleting it here would destroy the sender in the middle of its
        // call.
        deleteLater();
    }
}
