// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/UploadRecord.h"

#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTimer;
class UploadHistory;
class UploadHistoryModel;

/**
 * @brief The upload history pane of the welcome view: a search field over a list of the
 * account's uploads (icon, name, version (build), time, link), newest first, and the
 * actions on the selected upload: open its page, copy its link, show its QR code, upload it again.
 *
 * Upload again is offered only when the package is still there with the same bytes (its
 * SHA-256, read on a worker thread); the owner is asked to do it through uploadAgainRequested.
 */
class SLHistoryViewController final : public QWidget
{
    Q_OBJECT
public:
    /** Pause after a keystroke before the search runs, so that typing a word runs one query. */
    static constexpr int kSearchDelayMs = 150;

    /** Shows @p account's uploads in @p history, which must outlive this view. */
    SLHistoryViewController(UploadHistory* history, const QString& account, QWidget* parent = nullptr);
    ~SLHistoryViewController() override;

    UploadHistoryModel* model() const { return m_model.get(); }
    QLineEdit* searchField() const { return m_searchField; }
    QListView* historyList() const { return m_historyList; }
    QLabel* messageLabel() const { return m_messageLabel; }
    QPushButton* openPageButton() const { return m_openPageButton; }
    QPushButton* copyLinkButton() const { return m_copyLinkButton; }
    QPushButton* qrCodeButton() const { return m_qrCodeButton; }
    QPushButton* uploadAgainButton() const { return m_uploadAgainButton; }
    QPushButton* installButton() const { return m_installButton; }

    /** Runs the search in the field now rather than after the pause. */
    void applySearch();
    /** The selected row, or -1. */
    int selectedRow() const;

    void openPage();
    void copyLink();
    void showQRCode();
    /** Checks the selected upload's package and asks the owner to send it again, or says why not. */
    void uploadAgain();

signals:
    /** The package of @p record is there and unchanged: send it again with its settings. */
    void uploadAgainRequested(const UploadRecord& record);
    /** The package check of an upload again has ended (with a request or a refusal). */
    void uploadAgainChecked();

private:
    void updateActions();
    void showMenu(const QPoint& position);

    std::unique_ptr<UploadHistoryModel> m_model;
    QLineEdit* m_searchField = nullptr;
    QListView* m_historyList = nullptr;
    QLabel* m_messageLabel = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QPushButton* m_openPageButton = nullptr;
    QPushButton* m_copyLinkButton = nullptr;
    QPushButton* m_qrCodeButton = nullptr;
    QPushButton* m_uploadAgainButton = nullptr;
    QPushButton* m_installButton = nullptr;
    QTimer* m_searchTimer = nullptr;
    bool m_checking = false;
};
