// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelog/SLViewDeviceLogController.h"

#include "devicelog/DeviceLogCapture.h"
#include "devicelog/SLDeviceLogDevicePicker.h"
#include "devicelog/TextMeasure.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "platform/Resources.h"
#include "service/DataCheck.h"
#include "ui_SLViewDeviceLogController.h"
#include "widgets/Accessibility.h"
#include "widgets/FilePanel.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStatusBar>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <thread>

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
    , m_font(SLDeviceLogCellView::logFont())
{
    m_ui->setupUi(this);
    windowDidLoad();
}

SLViewDeviceLogController::~SLViewDeviceLogController() = default;

SLDeviceLogTableView* SLViewDeviceLogController::logTable() const
{
    return m_ui->logTable;
}

QWidget* SLViewDeviceLogController::searchToolbarItem() const
{
    return m_ui->searchToolbarItem;
}

QLineEdit* SLViewDeviceLogController::logSearchField() const
{
    return m_ui->logSearchField;
}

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
        list->setTabKeyNavigation(false);
    }
    Accessibility::closeWithEscape(this);
    m_ui->showAllButton->setText(L("DeviceLogShowAll"));
    m_ui->keywordModeBox->addItem(L("DeviceLogOnlyMatching"), int(DeviceLogFilter::KeywordMode::OnlyMatching));
    m_ui->keywordModeBox->addItem(L("DeviceLogHighlightMatches"), int(DeviceLogFilter::KeywordMode::HighlightMatches));
    m_ui->splitter->setStretchFactor(0, 0);
    m_ui->splitter->setStretchFactor(1, 1);
    m_ui->splitter->setSizes({ 200, 700 });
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
    connect(m_ui->keywordModeBox, &QComboBox::activated, this, [this](int index) {
        setKeywordMode(DeviceLogFilter::KeywordMode(m_ui->keywordModeBox->itemData(index).toInt()));
    });

    m_processModel = new DeviceLogFacetModel(m_facets, DeviceLogFacets::Process, this);
    m_levelModel = new DeviceLogFacetModel(m_facets, DeviceLogFacets::Level, this);
    m_ui->processList->setModel(m_processModel);
    m_ui->levelList->setModel(m_levelModel);
    for (DeviceLogFacetModel* model : { m_processModel, m_levelModel }) {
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
    connect(m_ui->logSearchField, &QLineEdit::textEdited, m_searchTimer, qOverload<>(&QTimer::start));
    connect(m_ui->logSearchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The clear button empties the field without an edit: show every entry at once.
        if (text.isEmpty()) {
            m_searchTimer->stop();
            searchLogWithKeyWord();
        }
    });
    connect(m_ui->logSearchField, &QLineEdit::returnPressed, this, [this] {
        m_searchTimer->stop();
        searchLogWithKeyWord();
    });

    m_lineHeight = sizeWithWidth(QStringLiteral("M"), 1000.0f, m_font).height();
    m_charWidth = QFontMetricsF(m_font).horizontalAdvance(QLatin1Char('M'));

    // The lists start empty; the one column follows the table's width.
    m_logContentList.clear();
    m_filteredLogContentList.clear();
    logTable()->setDataSource(this);
    connect(
        logTable(), &SLDeviceLogTableView::columnDidResize, this, &SLViewDeviceLogController::tableViewColumnDidResize);
    connect(logTable(), &SLDeviceLogTableView::scrolledAwayFromEnd, this, [this] {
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

    readDeviceLog();
    refreshNow();
}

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
        m_androidCapture->disconnect(this);
        m_androidCapture->stop();
        m_androidCapture.reset();
    }
    if (!android) {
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
        m_iosStopped = true;
    }
    m_androidCapture = std::make_unique<AndroidLogCapture>(
        *android, AndroidLogCapture::EntryHandler([this](QByteArrayView entry) { appendLogUtf8(entry); }));
    connect(m_androidCapture.get(), &AndroidLogCapture::stateChanged, this, [this](AndroidLogCapture::State state) {
        m_statusLabel->setText(statusText());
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
    releaseWhenDone();
}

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
    if (m_capture) {
        return;
    }
    m_capture = std::make_unique<DeviceLogCapture>([this](QByteArrayView entry) { appendLogUtf8(entry); });
    connect(m_capture.get(), &DeviceLogCapture::ended, this, &SLViewDeviceLogController::releaseWhenDone);
    connect(m_capture.get(), &DeviceLogCapture::statusChanged, this, [this](const DeviceLogStatus& status) {
        m_statusLabel->setText(statusText());
        if (m_devicePicker && !m_androidCapture) {
            m_devicePicker->setRefreshPaused(status.state == DeviceLogStatus::State::Streaming);
        }
    });
    m_capture->start(Resources::path(QStringLiteral("deviceconsole")));
}

std::int64_t SLViewDeviceLogController::numberOfRowsInTableView() const
{
    return m_filter.isFiltering() ? std::int64_t(m_filteredLogContentList.size()) : m_logContentList.count();
}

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
    m_logContentList.append(entry, estimatedHeight(entry, charactersPerLine()));
    m_facets.append(entry);
    scheduleRefresh();
    const std::int64_t index = m_logContentList.count() - 1;
    if (m_filter.isFiltering()) {
        if (!m_filter.accepts(m_logContentList, m_facets, index)) {
            return;
        }
        m_filteredLogContentList.push_back(std::uint32_t(index));
    }
    const std::int64_t row = numberOfRowsInTableView() - 1;
    logTable()->insertRow(row);
    if (m_following) {
        logTable()->scrollRowToVisible(row);
    } else {
        ++m_newWhilePaused;
    }
}

DeviceLogStyledText SLViewDeviceLogController::viewForRow(std::int64_t row) const
{
    return SLDeviceLogCellView::styledText(entryForRow(row), m_searchString, m_shaper);
}

QColor SLViewDeviceLogController::backgroundColorForRow(std::int64_t row) const
{
    return row % 2 == 0 ? SLDeviceLogCellView::evenRowColor() : SLDeviceLogCellView::oddRowColor();
}

float SLViewDeviceLogController::textWidth() const
{
    return float(logTable()->columnWidth() - 10);
}

double SLViewDeviceLogController::rowHeightForTextHeight(double textHeight) const
{
    // h × 1.3 − 12 leaves a single line without a trailing newline shorter than its text.
    return std::max(double(float(textHeight)) * 1.3 - 12.0, m_lineHeight);
}

double SLViewDeviceLogController::heightOfRow(std::int64_t row) const
{
    return rowHeightForTextHeight(sizeWithWidth(entryForRow(row), textWidth(), m_font).height());
}

namespace {
/** Lines of @p entry wrapped at @p perLine characters: each text line wraps into whole lines, and a trailing newline
 * opens one more. */
std::int64_t estimatedLines(QByteArrayView entry, std::int64_t perLine)
{
    std::int64_t lines = 0;
    const char* segment = entry.data();
    const char* const end = entry.data() + entry.size();
    for (;;) {
        const auto* newline = static_cast<const char*>(std::memchr(segment, '\n', std::size_t(end - segment)));
        const char* const segmentEnd = newline ? newline : end;
        // Characters are the bytes that do not continue a UTF-8 sequence.
        std::int64_t continuation = 0;
        for (const char* c = segment; c < segmentEnd; ++c) {
            continuation += (static_cast<unsigned char>(*c) & 0xC0) == 0x80;
        }
        const std::int64_t characters = (segmentEnd - segment) - continuation;
        lines += std::max<std::int64_t>(1, (characters + perLine - 1) / perLine);
        if (!newline) {
            return lines;
        }
        segment = newline + 1;
    }
}
} // namespace

std::int64_t SLViewDeviceLogController::charactersPerLine() const
{
    return std::max<std::int64_t>(1, std::int64_t(textWidth() / m_charWidth));
}

int SLViewDeviceLogController::estimatedHeight(QByteArrayView entry, std::int64_t perLine) const
{
    // Exact for most rows of the fixed-width font; rows are measured when painted.
    return int(std::ceil(rowHeightForTextHeight(double(estimatedLines(entry, perLine)) * m_lineHeight)));
}

int SLViewDeviceLogController::currentHeightOfRow(std::int64_t row) const
{
    return m_logContentList.height(entryIndexForRow(row));
}

bool SLViewDeviceLogController::isHeightOfRowMeasured(std::int64_t row) const
{
    return m_logContentList.isHeightMeasured(entryIndexForRow(row));
}

int SLViewDeviceLogController::measureHeightOfRow(std::int64_t row)
{
    const int height = int(std::ceil(heightOfRow(row)));
    m_logContentList.setHeight(entryIndexForRow(row), height, true);
    return m_logContentList.height(entryIndexForRow(row));
}

void SLViewDeviceLogController::paintRow(QPainter* painter, const QRect& rect, std::int64_t row, bool selected)
{
    SLDeviceLogCellView::paint(
        painter, rect, textWidth(), viewForRow(row), backgroundColorForRow(row), palette(), selected);
}

void SLViewDeviceLogController::tableViewColumnDidResize()
{
    // Every height was taken at the old width: estimate them all again (on a few threads, since
    // a long session holds millions of entries), and measure the rows again as they are painted.
    const std::int64_t count = m_logContentList.count();
    const std::int64_t perLine = charactersPerLine();
    auto estimate = [this, perLine](std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
            m_logContentList.setHeight(i, estimatedHeight(m_logContentList.entryUtf8(i), perLine), false);
        }
    };
    const std::int64_t threads
        = std::clamp<std::int64_t>(count / 50000, 1, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    const std::int64_t slice = (count + threads - 1) / threads;
    for (std::int64_t t = 1; t < threads; ++t) {
        workers.emplace_back(estimate, t * slice, std::min(count, (t + 1) * slice));
    }
    estimate(0, std::min(count, slice));
    for (std::thread& worker : workers) {
        worker.join();
    }
    logTable()->noteHeightOfAllRowsChanged();
}

void SLViewDeviceLogController::windowDidResize()
{
    logTable()->reloadData();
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
        m_searchUtf8 = text.toUtf8();
    } else {
        m_searchString = QString();
        m_searchUtf8.clear();
        m_isSearchMode = false;
    }
    applyFilter();
}

void SLViewDeviceLogController::applyFilter()
{
    m_filter.setKeyword(m_searchUtf8);
    m_filter.choose(DeviceLogFacets::Process, m_processModel->chosenIds());
    m_filter.choose(DeviceLogFacets::Level, m_levelModel->chosenIds());
    m_filteredLogContentList.clear();
    m_filteredLogContentList.shrink_to_fit();
    if (m_filter.isFiltering()) {
        m_filteredLogContentList = m_filter.apply(m_logContentList, m_facets);
    }
    // Row indices now name other entries: a selection would copy what the user never chose.
    logTable()->reloadData();
    logTable()->deselectAll();
    m_newWhilePaused = 0;
    followIfFollowing();
    refreshNow();
}

void SLViewDeviceLogController::chooseFacets(DeviceLogFacets::Kind kind, const QList<QByteArray>& names)
{
    for (const QByteArray& name : names) {
        m_facets.intern(kind, name);
    }
    DeviceLogFacetModel* model = kind == DeviceLogFacets::Process ? m_processModel : m_levelModel;
    model->refresh();
    model->choose(names);
}

void SLViewDeviceLogController::setKeywordMode(DeviceLogFilter::KeywordMode mode)
{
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
    logTable()->stopFollowing();
    refreshNow();
}

void SLViewDeviceLogController::resumeFollowing()
{
    m_following = true;
    m_newWhilePaused = 0;
    followIfFollowing();
    refreshNow();
}

void SLViewDeviceLogController::followIfFollowing()
{
    const std::int64_t rows = numberOfRowsInTableView();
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
    const DeviceLogStatus& status = m_capture->status();
    switch (status.state) {
    case DeviceLogStatus::State::Starting:
        return L("DeviceLogStatusStarting");
    case DeviceLogStatus::State::Waiting:
        return L("DeviceLogStatusWaiting");
    case DeviceLogStatus::State::Streaming:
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
    if (!m_refreshTimer->isActive()) {
        m_refreshTimer->start();
    }
}

void SLViewDeviceLogController::refreshNow()
{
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

QByteArray SLViewDeviceLogController::shownText() const
{
    QByteArray text;
    const std::int64_t rows = numberOfRowsInTableView();
    for (std::int64_t row = 0; row < rows; ++row) {
        text.append(m_logContentList.entryUtf8(entryIndexForRow(row)));
    }
    return text;
}

void SLViewDeviceLogController::copy()
{
    QByteArray text;
    for (const std::int64_t row : logTable()->selectedRowIndexes()) {
        text.append(m_logContentList.entryUtf8(entryIndexForRow(row)));
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromUtf8(text));
}

void SLViewDeviceLogController::saveLogFile()
{
    // The file holds the rows shown when the panel opens.
    const QByteArray text = shownText();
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
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".txt");
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        qCWarning(lcDeviceLog, "The device log could not be saved to %s: %s", qUtf8Printable(path),
            qUtf8Printable(file.errorString()));
    }
}

void SLViewDeviceLogController::cleanLog()
{
    m_filteredLogContentList.clear();
    m_filteredLogContentList.shrink_to_fit();
    m_logContentList.clear();
    m_facets.clear();
    m_newWhilePaused = 0;
    logTable()->reloadData();
    refreshNow();
}

void SLViewDeviceLogController::windowWillClose()
{
    NotificationCenter::defaultCenter()->post(QString::fromLatin1(NotificationNames::CloseDeviceLogWindow));
}

void SLViewDeviceLogController::closeEvent(QCloseEvent* event)
{
    windowWillClose();
    event->accept();
    m_closed = true;
    // Nobody will look at this window's entries again: the tool ends once it finds its output unread.
    m_capture->stop();
    if (m_androidCapture) {
        m_androidCapture->stop();
    }
    releaseWhenDone();
}

void SLViewDeviceLogController::releaseWhenDone()
{
    // The capture keeps its window alive; once both are over, nothing can reach it again.
    if (m_closed && m_capture && m_capture->hasEnded() && (!m_androidCapture || m_androidCapture->hasEnded())) {
        deleteLater();
    }
}
