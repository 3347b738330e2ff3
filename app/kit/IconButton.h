#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace quorvel {

// A flat button that draws one symbol (and optionally a text after it). Its symbol name stays
// readable as the "symbolName" property, so tests can find a button by what it shows.
class IconButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName WRITE setSymbolName NOTIFY symbolNameChanged)
    Q_PROPERTY(int symbolSize READ symbolSize WRITE setSymbolSize)

public:
    explicit IconButton(const QString& symbolName = {}, QWidget* parent = nullptr);

    QString symbolName() const { return m_symbolName; }
    void setSymbolName(const QString& name);

    // Pixel size of the glyph, 16 unless set.
    int symbolSize() const { return m_symbolSize; }
    void setSymbolSize(int pixels);

    // The glyph and text colour; the palette's button text colour unless set.
    void setColor(const std::optional<QColor>& color);
    // Space around the glyph, 6 px unless set.
    void setPadding(int pixels);
    // A faint rounded background while the pointer is over the button (on unless set).
    void setHoverBackground(bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void symbolNameChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbolName;
    int m_symbolSize = 16;
    int m_padding = 6;
    bool m_hoverBackground = true;
    bool m_hovered = false;
    std::optional<QColor> m_color;
};

} // namespace quorvel
