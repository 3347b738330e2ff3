#pragma once

#include <QFrame>
#include <QPointer>

namespace quorvel {

// A popover: a Qt::Popup frame in the regular material, anchored to the widget that opened it
// (centred below it, or above when the screen has no room below). It closes on a click outside,
// on Escape, or by close(); `closed` is emitted each time it hides.
class Popover : public QFrame {
    Q_OBJECT

public:
    enum class Edge { Below, Above };

    // The anchor's window is the parent, so the popover goes with it.
    explicit Popover(QWidget* anchor);

    // Takes ownership; the popover's size follows the content's size hint plus the margins.
    void setContentWidget(QWidget* content);
    QWidget* contentWidget() const { return m_content; }
    QWidget* anchor() const { return m_anchor; }

    void setPreferredEdge(Edge edge) { m_edge = edge; }
    // Space between the content and the frame, 12 px unless set.
    void setContentMargin(int pixels);
    // Gap between the anchor and the popover, 6 px unless set.
    void setGap(int pixels) { m_gap = pixels; }

    // Positions the popover at its anchor and shows it.
    void showAnchored();
    // Where showAnchored() puts it (global coordinates), for a given size.
    QRect anchoredGeometry(const QSize& size) const;

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> m_anchor;
    QWidget* m_content = nullptr;
    Edge m_edge = Edge::Below;
    int m_gap = 6;
};

} // namespace quorvel
