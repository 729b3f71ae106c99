// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/SLDragDropView.h"

#include "packages/PackageInspector.h"
#include "upload/SLDrogDropViewDelege.h"
#include "widgets/SystemColors.h"

#include <QDragEnterEvent>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

// Turns a label into a drop area that takes dragged files, shows a dashed frame while a package
// hovers and reports to a delegate. Enter, move and drop all work out their answer through
// offeredAction, which rests on filePaths. The flag behind the frame changes only in setDragin,
// which also asks for the repaint that shows it. A drop goes through performDragOperation, which
// stores the path, and then concludeDragOperation, which hands it on.
Q_LOGGING_CATEGORY(lcDragDrop, "zeph.upload.drop")

namespace {
QStringList filePaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        // A web link is a URL too, but has no local path, so it is left out; a drag of such links
        // alone yields an empty list.
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    return paths;
}
} // namespace

SLDragDropView::SLDragDropView(QWidget* parent)
    : QLabel(parent)
{
    qCInfo(lcDragDrop) << "initializing view";
    // Registers for dragged file lists; anything else (colours, text) is refused on entry.
    setAcceptDrops(true);
}

bool SLDragDropView::isPackagePath(const QString& path)
{
    return PackageInspector::isPackage(PackageInspector::kindOf(path));
}

Qt::DropAction SLDragDropView::offeredAction(const QMimeData* data, Qt::DropActions allowed)
{
    if (filePaths(data).isEmpty()) {
        return Qt::IgnoreAction;
    }
    // Link wins when the source allows both. A source that allows copy and move gets copy; one
    // that allows only move gets IgnoreAction, so a move is never offered.
    if (allowed & Qt::LinkAction) {
        return Qt::LinkAction;
    }
    if (allowed & Qt::CopyAction) {
        return Qt::CopyAction;
    }
    return Qt::IgnoreAction;
}

SLDrogDropViewDelege* SLDragDropView::delegateRole() const
{
    // The QPointer turns null when the delegate is destroyed and qobject_cast passes null through,
    // so callers only test the result.
    return qobject_cast<SLDrogDropViewDelege*>(m_delegate.data());
}

void SLDragDropView::setDragin(bool dragin)
{
    m_isDragin = dragin;
    update();
}

void SLDragDropView::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    QPainter painter(this);
    const qreal w = width();
    const qreal h = height();
    // The border paths are given with y upwards; flip them into widget coordinates.
    const auto at = [h](qreal x, qreal y) { return QPointF(x, h - y); };
    QPainterPath path;
    QPen pen;
    if (m_isDragin) {
        painter.fillRect(rect(), Qt::white);
        path.moveTo(at(0, 1));
        path.lineTo(at(w - 1, 1));
        path.lineTo(at(w - 1, h - 1));
        path.lineTo(at(1, h - 1));
        path.lineTo(at(1, 1));
        pen = QPen(QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f), 2.0);
        // At pen width 2 the pattern 3 and 1 gives dashes of 6 and gaps of 2 pixels.
        pen.setDashPattern({ 6.0 / 2.0, 2.0 / 2.0 }); // Qt dash lengths count in pen widths
        pen.setDashOffset(0);
    } else {
        painter.fillRect(rect(), SystemColors::secondarySelectedControlColor());
        path.moveTo(at(0, 0));
        path.lineTo(at(w, 0));
        path.lineTo(at(w, h));
        path.lineTo(at(0, h));
        path.lineTo(at(0, 0));
        pen = QPen(QColor::fromRgbF(0.5f, 0.5f, 0.5f), 1.0);
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void SLDragDropView::dragEnterEvent(QDragEnterEvent* event)
{
    const Qt::DropAction offer = offeredAction(event->mimeData(), event->possibleActions());
    if (offer == Qt::IgnoreAction) {
        // A refused drag gets no leave event from Qt, so it must not light the view up.
        event->ignore();
        return;
    }
    const QStringList paths = filePaths(event->mimeData());
    // first() is valid because an empty list has already given IgnoreAction. Only the first file
    // counts: a text file followed by a package is accepted, but lights nothing up.
    if (isPackagePath(paths.first())) {
        setDragin(true);
        if (SLDrogDropViewDelege* role = delegateRole()) {
            role->draggingEntered();
        }
    }
    event->setDropAction(offer);
    event->accept();
}

void SLDragDropView::dragMoveEvent(QDragMoveEvent* event)
{
    const Qt::DropAction offer = offeredAction(event->mimeData(), event->possibleActions());
    if (offer == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(offer);
    event->accept();
}

void SLDragDropView::dragLeaveEvent(QDragLeaveEvent* event)
{
    QLabel::dragLeaveEvent(event);
    setDragin(false);
    // Sent for drags of other files as well, so a delegate can hear draggingExited without a
    // draggingEntered before it.
    if (SLDrogDropViewDelege* role = delegateRole()) {
        role->draggingExited();
    }
}

void SLDragDropView::dropEvent(QDropEvent* event)
{
    const Qt::DropAction offer = offeredAction(event->mimeData(), event->possibleActions());
    if (performDragOperation(event->mimeData())) {
        if (offer != Qt::IgnoreAction) {
            event->setDropAction(offer);
        }
        event->accept();
    }
    concludeDragOperation();
}

bool SLDragDropView::performDragOperation(const QMimeData* data)
{
    const QStringList paths = filePaths(data);
    if (!paths.isEmpty()) {
        m_filePath = paths.first();
    }
    return true;
}

void SLDragDropView::concludeDragOperation()
{
    qCInfo(lcDragDrop) << "concludeDragOperation:";
    // Qt sends a drop in place of a leave event, so the highlight has to be put out here.
    setDragin(false);
    if (SLDrogDropViewDelege* role = delegateRole()) {
        role->dragConcludeWithFilePath(m_filePath);
    }
}
