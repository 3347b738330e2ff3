#pragma once
// The library window's content holder that takes dropped files: a drag of file URLs is
// acceptable at x >= 181 (the sidebar strip never takes files), inside the view, and when
// `acceptsFiles` answers true. Other drags pass through untouched.

#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QMimeData;

namespace quorvel {

class LibraryImportHostingView : public QWidget {
    Q_OBJECT
public:
    explicit LibraryImportHostingView(QWidget* rootView, QWidget* parent = nullptr);

    QWidget* rootView() const { return m_root; }

    std::function<bool()> acceptsFiles = [] { return false; };
    std::function<void(bool)> targetChanged = [](bool) {};
    std::function<bool(const QList<QUrl>&)> receiveFiles = [](const QList<QUrl>&) { return false; };

    // Whether a drag qualifies (its data holds file URLs only) and whether it may drop here.
    static bool qualifies(const QMimeData* data);
    bool acceptable(const QPointF& point) const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* m_root;
};

} // namespace quorvel
