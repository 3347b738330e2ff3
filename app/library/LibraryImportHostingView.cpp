/*
 * Wraps a content widget and turns drags of local files over it into calls on functions the owner
 * supplies. Enter and move events judge the drag afresh and report the verdict through
 * targetChanged, so the owner can follow the pointer. A drop is judged once more on its own, then
 * its URLs go to receiveFiles, whose answer decides whether the event is accepted.
 */
#include "app/library/LibraryImportHostingView.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QVBoxLayout>

namespace quorvel {

LibraryImportHostingView::LibraryImportHostingView(QWidget* rootView, QWidget* parent)
    : QWidget(parent), m_root(rootView)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_root != nullptr) {
        layout->addWidget(m_root);
    }
    setAcceptDrops(true);
}

bool LibraryImportHostingView::qualifies(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty()) {
        return false;
    }
    // One remote URL disqualifies the whole drag: two local files and one web link go to the base
    // class.
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            return false;
        }
    }
    return true;
}

bool LibraryImportHostingView::acceptable(const QPointF& point) const
{
    // x = 180.5 fails and x = 181 passes. acceptsFiles comes last, so it is asked only about
    // points already in range.
    return point.x() >= 181 && QRectF(rect()).contains(point) && acceptsFiles();
}

void LibraryImportHostingView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!qualifies(event->mimeData())) {
        QWidget::dragEnterEvent(event);
        return;
    }
    const bool ok = acceptable(event->position());
    targetChanged(ok);
    if (ok) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        // Keep receiving moves: the pointer may reach the content side.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }
}

void LibraryImportHostingView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!qualifies(event->mimeData())) {
        QWidget::dragMoveEvent(event);
        return;
    }
    const bool ok = acceptable(event->position());
    targetChanged(ok);
    if (ok) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        // Refuses only this position; later moves still arrive because the enter event was
        // accepted.
        event->ignore();
    }
}

void LibraryImportHostingView::dragLeaveEvent(QDragLeaveEvent* event)
{
    targetChanged(false);
    QWidget::dragLeaveEvent(event);
}

void LibraryImportHostingView::dropEvent(QDropEvent* event)
{
    if (!qualifies(event->mimeData())) {
        targetChanged(false);
        QWidget::dropEvent(event);
        return;
    }
    bool result = false;
    if (acceptable(event->position())) {
        result = receiveFiles(event->mimeData()->urls());
    }
    // Reported after receiveFiles returns, whatever it answered, since no leave event follows a
    // drop.
    targetChanged(false);
    if (result) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace quorvel
