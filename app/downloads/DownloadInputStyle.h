#pragma once
// The box around the link field of the website composer and the magnet field of the torrent
// composer: text-background fill in a rounded rectangle, with a faint border that turns to the
// accent colour while the field inside has keyboard focus.

#include <QColor>
#include <QWidget>

class QHBoxLayout;

namespace quorvel {

class DownloadInputStyle final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool focused READ focused WRITE setFocused)

public:
    static constexpr qreal cornerRadius = 8;

    explicit DownloadInputStyle(QWidget* parent = nullptr);

    // The row the box holds (spacing 9, vertically centred).
    QHBoxLayout* row() const { return m_row; }
    bool focused() const { return m_focused; }
    void setFocused(bool focused);
    // The border's colour for the current focus.
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* m_row;
    bool m_focused = false;
};

} // namespace quorvel
