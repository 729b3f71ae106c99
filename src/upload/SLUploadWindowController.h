// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>

namespace Ui {
class SLUploadWindowController;
}

/**
 * @brief The upload window. Its content is the upload view; every close, by the close box or
 * through the owner, posts "SL_ENABLE_BUILD_ITEM_NOTIFICATION" once.
 *
 * Esc and the platform's close keys (Ctrl+W, Cmd+W on macOS) close it too. While an upload
 * runs, a close by the user (keys or close box) asks first; one by the owner does not.
 */
class SLUploadWindowController final : public QWidget
{
    Q_OBJECT
public:
    explicit SLUploadWindowController(QWidget* parent = nullptr);
    ~SLUploadWindowController() override;

    /** Shows @p view as the whole content; the window takes ownership of it. */
    void setContentView(QWidget* view);
    QWidget* contentView() const { return m_contentView; }
    /** Shows the window and brings it to the front; the first time at a size that fits its screen. */
    void showWindow();
    /** Closes the window as the user does: while an upload runs, only once the user agrees. */
    void userClose();

Q_SIGNALS:
    void windowWillClose();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool isUploading() const;
    void askToStopTheUpload();

    std::unique_ptr<Ui::SLUploadWindowController> m_ui;
    QPointer<QWidget> m_contentView;
    bool m_open = false;
    bool m_placed = false;
    bool m_asking = false;
    bool m_stopAgreed = false;
};
