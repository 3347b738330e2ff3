#pragma once
// Rubber-band selection over a scrolling grid or list of library videos: a drag over empty
// space selects every video whose frame the rectangle touches (added to the selection when
// Shift or Control is held at its start); a click on empty space runs the host's action.
// The controller knows the videos only by the frames they publish, in the viewport's
// coordinates, and changes the selection only through the host's select action. GUI thread only.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

namespace quorvel {

class LibraryMarqueeSelection {
public:
    using Frames = QHash<QUuid, QRectF>;

    struct Host {
        // The bound selection's identifiers now.
        std::function<QSet<QUuid>()> selectedIDs;
        // select(intersecting:frames:addingTo:) on the bound selection.
        std::function<void(const QRectF&, const Frames&, const QSet<QUuid>&)> select;
        std::function<void()> onBlankClick;
    };

    static constexpr double minimumDistance = 4;
    static constexpr double scrollerBand = 16;

    explicit LibraryMarqueeSelection(Host host) : m_host(std::move(host)) {}

    const Frames& frames() const { return m_frames; }
    std::optional<QRectF> rectangle() const { return m_rectangle; }
    const QSet<QUuid>& original() const { return m_original; }
    bool ignoresDrag() const { return m_ignoresDrag; }
    QSizeF viewport() const { return m_viewport; }

    // New published frames; a rectangle in progress selects again under them.
    void setFrames(const Frames& frames);
    // The first size only records it; a change also ends a rubber band in progress.
    void setViewport(const QSizeF& size);
    // End of a click at `location`.
    void tap(const QPointF& location);
    // A change of a drag (at least the minimum distance from its start); `adding` is whether
    // Shift or Control is held now.
    void dragChanged(const QPointF& start, const QPointF& current, bool adding);
    // The drag ended or was cancelled; the shown items or the layout changed; the view went away.
    void clear();

    bool insideViewport(const QPointF& point) const;
    // Left and top edges belong to a frame, right and bottom edges do not.
    static bool within(const QRectF& frame, const QPointF& point);
    bool onAnyFrame(const QPointF& point) const;

private:
    Host m_host;
    Frames m_frames;
    std::optional<QRectF> m_rectangle;
    QSet<QUuid> m_original;
    bool m_ignoresDrag = false;
    QSizeF m_viewport;
    bool m_viewportKnown = false;
};

// Drives a LibraryMarqueeSelection from the mouse events of a scroll view's viewport (without
// taking them from the view) and draws the rectangle over it.
class LibraryMarqueeFilter : public QObject {
    Q_OBJECT
public:
    // `frames` answers the frames of the items laid out now, in viewport coordinates.
    LibraryMarqueeFilter(QWidget* viewport, LibraryMarqueeSelection::Host host,
                         std::function<LibraryMarqueeSelection::Frames()> frames, QObject* parent = nullptr);

    LibraryMarqueeSelection& controller() { return m_controller; }
    // The items moved under the viewport (scrolling, layout): read the frames again.
    void refreshFrames();
    QWidget* overlay() const { return m_overlay; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_viewport;
    LibraryMarqueeSelection m_controller;
    std::function<LibraryMarqueeSelection::Frames()> m_readFrames;
    QWidget* m_overlay = nullptr;
    std::optional<QPointF> m_press;
    bool m_dragging = false;
};

} // namespace quorvel
