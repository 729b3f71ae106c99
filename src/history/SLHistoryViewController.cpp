// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/SLHistoryViewController.h"

#include "history/PackageCheck.h"
#include "history/UploadHistory.h"
#include "history/UploadHistoryModel.h"
#include "platform/Localization.h"
#include "platform/Resources.h"
#include "upload/DeviceInstallHost.h"
#include "widgets/Alert.h"
#include "widgets/PageQRCodeView.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Shows the upload history as a searchable list and runs actions on the selected row. Typed text
// reaches the model through a short timer; selection changes, model resets and fetched pages lead
// to updateActions(), which sets the buttons and the empty label from the selected record.
// Buttons, double click and context menu end in the same actions, which look up the selected row
// again when they run. Uploading again is asynchronous: m_checking blocks a second check until the
// first has answered.
constexpr int kRowHeight = 54;
constexpr int kIconSide = 40;

/** Icon, "name version (build)" in bold, then the time and the link (or what went wrong). */
class HistoryRowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return { 1, kRowHeight }; // as wide as the list, never wider
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // Without text and icon the style draws just the row's background and selection; the
        // content is painted by hand below.
        base.text.clear();
        base.icon = {};
        base.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

        painter->save();
        const QRect rect = option.rect.adjusted(8, 0, -8, 0);
        // Centred in the row: (54 - 40) / 2 leaves 7 pixels above and below the icon.
        const QRect iconRect(rect.left(), rect.top() + (rect.height() - kIconSide) / 2, kIconSide, kIconSide);
        QImage image = index.data(Qt::DecorationRole).value<QImage>();
        if (image.isNull()) {
            // Loaded once, when the first row without an icon is painted, and shared by later
            // rows.
            static const QImage fallback(Resources::imagePath(QStringLiteral("DefaultIcon.png")));
            image = fallback;
        }
        painter->setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(iconRect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        if (!image.isNull()) {
            // The inner save and restore confine the clip to the image; otherwise it would also
            // cut the outline and the texts drawn after it.
            painter->save();
            painter->setClipPath(rounded);
            painter->drawImage(iconRect, image);
            painter->restore();
        }
        painter->setPen(QPen(QColor(211, 211, 211), 0.5));
        painter->drawPath(rounded);

        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
        const int textLeft = iconRect.right() + 10;
        // The two lines share the row's height: in a row of 54 starting at 0, the upper one covers
        // 7 to 27 and the lower one 27 to 49.
        const QRect top(textLeft, rect.top() + 7, rect.right() - textLeft, rect.height() / 2 - 7);
        const QRect bottom(textLeft, rect.top() + rect.height() / 2, rect.right() - textLeft, rect.height() / 2 - 5);

        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(option.palette.color(QPalette::Active, textRole));
        painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(bold).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, top.width()));

        QFont small = option.font;
        small.setPointSizeF(option.font.pointSizeF() * 0.9);
        painter->setFont(small);
        const QString outcome = index.data(UploadHistoryModel::OutcomeTextRole).toString();
        const QString detail = outcome.isEmpty() ? index.data(UploadHistoryModel::PageUrlRole).toString() : outcome;
        QString line = index.data(UploadHistoryModel::TimeTextRole).toString();
        if (!detail.isEmpty()) {
            line += QStringLiteral("  ") + detail;
        }
        QColor detailColor = selected ? option.palette.color(QPalette::HighlightedText) : QColor(0x80, 0x80, 0x80);
        // A selected row keeps the highlight's text colour even when it failed, since red could be
        // hard to read on the selection.
        if (!selected && index.data(UploadHistoryModel::OutcomeRole).toInt() == UploadRecord::Failed) {
            detailColor = QColor(0xc0, 0x39, 0x2b);
        }
        painter->setPen(detailColor);
        painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(small).elidedText(line, Qt::ElideRight, bottom.width()));
        painter->restore();
    }
};

bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && !url.host().isEmpty();
}

/** A page to open, copy or show: only an upload that was published (or may be) has one. */
bool hasPageOf(const UploadRecord& record)
{
    return record.outcome != UploadRecord::Failed && isWebAddress(record.pageUrl);
}

} // namespace

// Widgets are built first, then connected, and updateActions() comes last because it touches the
// list, the empty label and all five buttons.
SLHistoryViewController::SLHistoryViewController(UploadHistory* history, const QString& account, QWidget* parent)
    : QWidget(parent)
    , m_model(std::make_unique<UploadHistoryModel>(history, account))
{
    setObjectName(QStringLiteral("historyView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("historySearchField"));
    m_searchField->setPlaceholderText(L("HistorySearch"));
    m_searchField->setClearButtonEnabled(true);
    layout->addWidget(m_searchField);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("historyMessageLabel"));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setStyleSheet(QStringLiteral("color: #b05a00;"));
    // Without a history the label says so; with one it shows the history's own message, and an
    // empty message hides the label.
    m_messageLabel->setText(history ? history->message() : L("HistoryUnavailable"));
    m_messageLabel->setVisible(!m_messageLabel->text().isEmpty());
    layout->addWidget(m_messageLabel);

    m_historyList = new QListView(this);
    m_historyList->setObjectName(QStringLiteral("historyList"));
    m_historyList->setModel(m_model.get());
    m_historyList->setItemDelegate(new HistoryRowDelegate(m_historyList));
    // Lets the view measure one row for all, which holds as long as the delegate's sizeHint() is
    // the same for every row.
    m_historyList->setUniformItemSizes(true);
    m_historyList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_historyList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_historyList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_historyList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_historyList->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(m_historyList, 1);

    m_emptyLabel = new QLabel(L("HistoryEmpty"), m_historyList->viewport());
    m_emptyLabel->setObjectName(QStringLiteral("historyEmptyLabel"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setStyleSheet(QStringLiteral("color: #909090;"));
    auto* emptyLayout = new QVBoxLayout(m_historyList->viewport()); // keeps the label over the whole list
    emptyLayout->addWidget(m_emptyLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    // The button is passed by reference to the pointer, so the call fills in the member itself;
    // name is the object name and key the text to localize.
    const auto addButton = [&](QPushButton*& button, const char* name, const char* key) {
        button = new QPushButton(L(key), this);
        button->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(button);
    };
    addButton(m_openPageButton, "openPageButton", "HistoryOpenPage");
    addButton(m_copyLinkButton, "copyLinkButton", "CopyLink");
    addButton(m_qrCodeButton, "qrCodeButton", "HistoryQRCode");
    addButton(m_uploadAgainButton, "uploadAgainButton", "HistoryUploadAgain");
    addButton(m_installButton, "installOnDeviceButton", "HistoryInstallOnDevice");
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(kSearchDelayMs);
    connect(m_searchTimer, &QTimer::timeout, this, &SLHistoryViewController::applySearch);
    // Starting a running timer restarts it: three letters typed 100 ms apart lead to one search,
    // 150 ms after the last.
    connect(m_searchField, &QLineEdit::textChanged, m_searchTimer, qOverload<>(&QTimer::start));
    connect(m_searchField, &QLineEdit::returnPressed, this, &SLHistoryViewController::applySearch);

    connect(m_openPageButton, &QPushButton::clicked, this, &SLHistoryViewController::openPage);
    connect(m_copyLinkButton, &QPushButton::clicked, this, &SLHistoryViewController::copyLink);
    connect(m_qrCodeButton, &QPushButton::clicked, this, &SLHistoryViewController::showQRCode);
    connect(m_uploadAgainButton, &QPushButton::clicked, this, &SLHistoryViewController::uploadAgain);
    connect(m_installButton, &QPushButton::clicked, this, [this] {
        const int row = selectedRow();
        // The host may be null, in which case updateActions() hides this button; it is tested
        // again here because that state dates from the last update.
        if (row >= 0 && DeviceInstallHost::current() && !m_model->record(row).filePath.isEmpty()) {
            DeviceInstallHost::current()->installOnDevice(m_model->record(row).filePath, window());
        }
    });
    connect(m_historyList, &QListView::doubleClicked, this, &SLHistoryViewController::openPage);
    connect(m_historyList, &QListView::customContextMenuRequested, this, &SLHistoryViewController::showMenu);
    // setModel() creates the selection model, so this must come after it. Setting another model
    // later would replace the selection model and lose this connection.
    connect(m_historyList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &SLHistoryViewController::updateActions);
    // A reset clears the selection without emitting selectionChanged, so without this the buttons
    // would still describe a row that is gone.
    connect(m_model.get(), &QAbstractItemModel::modelReset, this, &SLHistoryViewController::updateActions);
    connect(m_model.get(), &UploadHistoryModel::pageFetched, this, &SLHistoryViewController::updateActions);
    updateActions();
}

// Members are destroyed before the QWidget base deletes its children, so the list would otherwise
// outlive the model it still points to.
SLHistoryViewController::~SLHistoryViewController()
{
    // The list lets go of the model before the model goes.
    m_historyList->setModel(nullptr);
}

void SLHistoryViewController::applySearch()
{
    // After Enter a pending timer would run the same search a second time.
    m_searchTimer->stop();
    m_model->setSearchText(m_searchField->text());
}

int SLHistoryViewController::selectedRow() const
{
    const QModelIndexList rows = m_historyList->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Sets all that depends on the selection in one place. It must also be called after a change of
// m_checking, which no signal reports.
void SLHistoryViewController::updateActions()
{
    const int row = selectedRow();
    // An upload that failed has no page: its row offers sending it again, and says why it failed.
    const bool failed = row >= 0 && m_model->record(row).outcome == UploadRecord::Failed;
    const bool hasPage = row >= 0 && hasPageOf(m_model->record(row));
    for (QPushButton* button : { m_openPageButton, m_copyLinkButton, m_qrCodeButton }) {
        // The page buttons vanish only for a failed upload. With no selection, or with a record
        // that lacks a usable address, they stay visible but disabled.
        button->setVisible(!failed);
        button->setEnabled(hasPage);
    }
    m_uploadAgainButton->setText(L(failed ? "HistoryRetryUpload" : "HistoryUploadAgain"));
    m_uploadAgainButton->setEnabled(row >= 0 && !m_checking && !m_model->record(row).filePath.isEmpty());
    m_installButton->setVisible(DeviceInstallHost::current() != nullptr);
    m_installButton->setEnabled(row >= 0 && !m_model->record(row).filePath.isEmpty());

    // No rows yet does not mean no uploads: the label waits until the model also has nothing left
    // to fetch, so it does not show before the first page is loaded.
    const bool empty = m_model->rowCount() == 0 && !m_model->canFetchMore({});
    m_emptyLabel->setText(m_model->searchText().isEmpty() ? L("HistoryEmpty") : L("HistoryNoMatch"));
    m_emptyLabel->setVisible(empty);
}

void SLHistoryViewController::openPage()
{
    const int row = selectedRow();
    // A double click gets here without passing the button, so its disabled state does not protect
    // this call and the page is tested again.
    if (row >= 0 && hasPageOf(m_model->record(row))) {
        QDesktopServices::openUrl(QUrl(m_model->record(row).pageUrl));
    }
}

void SLHistoryViewController::copyLink()
{
    const int row = selectedRow();
    if (row >= 0 && hasPageOf(m_model->record(row))) {
        QGuiApplication::clipboard()->setText(m_model->record(row).pageUrl);
    }
}

void SLHistoryViewController::showQRCode()
{
    const int row = selectedRow();
    if (row < 0 || !hasPageOf(m_model->record(row))) {
        return;
    }
    const UploadRecord& record = m_model->record(row);
    AlertRequest request;
    request.messageText = QStringLiteral("%1 %2").arg(record.appName, record.versionText());
    request.accessoryView = new PageQRCodeView(record.pageUrl, this); // the alert takes it over when shown
    request.sheet = true;
    request.window = window();
    // The sheet only displays the code, so the answer it closes with is ignored.
    Alert::beginSheet(window(), request, this, [](int) {});
}

void SLHistoryViewController::uploadAgain()
{
    const int row = selectedRow();
    if (row < 0 || m_checking) {
        return;
    }
    // A copy, because a search or another selection may change the model while the file is being
    // hashed; the answer must still concern the upload that was asked about.
    const UploadRecord record = m_model->record(row);
    // Set before updateActions(), which reads it to disable the button for the length of the
    // check.
    m_checking = true;
    updateActions();
    // With this view as the context, the answer is dropped if the view is destroyed during the
    // check.
    PackageCheck::start(
        record.filePath, record.fileSize, record.sha256, this, [this, record](PackageCheck::State state) {
            // Cleared before the request or the alert goes out, so the button is already usable
            // again by then.
            m_checking = false;
            updateActions();
            if (state == PackageCheck::Unchanged) {
                emit uploadAgainRequested(record);
            } else {
                AlertRequest request;
                request.messageText = L(state == PackageCheck::Missing ? "HistoryFileMissing" : "HistoryFileChanged");
                request.informativeText = record.filePath;
                Alert::runModal(request);
            }
            // Comes last on both branches, so a listener hears of the end after the request was
            // emitted or the alert was run.
            emit uploadAgainChecked();
        });
}

void SLHistoryViewController::showMenu(const QPoint& position)
{
    const QModelIndex index = m_historyList->indexAt(position);
    if (!index.isValid()) {
        return;
    }
    // Selects the row under the pointer first: the actions work on the selected row, and the
    // change updates the buttons that the menu is built from.
    m_historyList->setCurrentIndex(index);
    QMenu menu(this);
    for (QPushButton* button :
        { m_openPageButton, m_copyLinkButton, m_qrCodeButton, m_uploadAgainButton, m_installButton }) {
        // isHidden() is true only for a button hidden itself, not for one whose parent is not
        // shown. For a failed upload this leaves the retry and, if there is a host, the install
        // entry.
        if (button->isHidden()) {
            continue;
        }
        // Each entry clicks its button, so menu and button cannot drift apart in text, state or
        // effect.
        QAction* action = menu.addAction(button->text(), button, &QPushButton::click);
        action->setEnabled(button->isEnabled());
    }
    // A scroll area reports the position in its viewport's coordinates, so it is the viewport that
    // maps it to the screen.
    menu.exec(m_historyList->viewport()->mapToGlobal(position));
}
