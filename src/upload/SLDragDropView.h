// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>

class QMimeData;
class SLDrogDropViewDelege;

/**
 * @brief The area onto which a package file is dragged.
 *
 * It offers the link operation (or copy) for any dragged file list, lights up with a dashed
 * border while the first file is a package ("ipa"/"apk", case-sensitive) and hands the first
 * dropped path to its delegate, an object implementing SLDrogDropViewDelege.
 */
class SLDragDropView : public QLabel
{
    Q_OBJECT
public:
    explicit SLDragDropView(QWidget* parent = nullptr);

    bool isDragin() const { return m_isDragin; }
    QString filePath() const { return m_filePath; }

    /** Not owned; called only when it implements SLDrogDropViewDelege. */
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    QObject* delegate() const { return m_delegate; }

    /** The operation offered for a drag of @p data whose source allows @p allowed. */
    static Qt::DropAction offeredAction(const QMimeData* data, Qt::DropActions allowed);
    /** True when @p path names a package: it ends in "ipa" or "apk", case-sensitive. */
    static bool isPackagePath(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool performDragOperation(const QMimeData* data);
    void concludeDragOperation();
    void setDragin(bool dragin);
    SLDrogDropViewDelege* delegateRole() const;

    bool m_isDragin = false;
    QString m_filePath;
    QPointer<QObject> m_delegate;
};
