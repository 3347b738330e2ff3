#pragma once
// A two-or-more segment switch: one segment is chosen at a time; clicking another chooses it.

#include <QStringList>
#include <QWidget>

namespace quorvel {

class SegmentedPicker final : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedPicker(QStringList segments, QWidget* parent = nullptr);

    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    const QStringList& segments() const { return m_segments; }
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;

signals:
    // Only for a choice the user made.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStringList m_segments;
    int m_current = 0;
};

} // namespace quorvel
