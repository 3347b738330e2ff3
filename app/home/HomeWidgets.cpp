/*
 * Provides a label that shortens its text to the width it gets, on one or two lines, and a
 * row-shaped button that paints only its pressed state. The label computes its lines afresh from
 * the full text for size hints and painting alike, so the two agree at a given width.
 */
#include "app/home/HomeWidgets.h"

#include <QLayout>
#include <QPainter>
#include <QTextLayout>

namespace quorvel {

ElidedLabel::ElidedLabel(QString text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), m_full(std::move(text)), m_mode(mode)
{
    // Ignored lets a layout make the label narrower than its text, which is then elided. The
    // accessible name keeps the full text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAccessibleName(m_full);
}

void ElidedLabel::setMaximumLines(int lines)
{
    m_maximumLines = std::clamp(lines, 1, 2);
    updateGeometry();
}

// Only the first line is laid out, to find where the text breaks; everything after the break
// becomes the second line and is elided if too long. If the first line takes all the text, or
// nothing, a single elided line is returned.
QStringList twoLines(const QString& text, const QFont& font, int width, Qt::TextElideMode mode)
{
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(width);
    layout.endLayout();
    const int taken = line.isValid() ? line.textLength() : 0;
    if (taken <= 0 || taken >= text.size())
        return {metrics.elidedText(text, mode, width)};
    return {text.left(taken).trimmed(), metrics.elidedText(text.mid(taken), mode, width)};
}

QStringList ElidedLabel::lines(int width) const
{
    const QFontMetrics metrics(font());
    if (metrics.horizontalAdvance(m_full) <= width || m_maximumLines == 1)
        return {metrics.elidedText(m_full, m_mode, width)};
    return twoLines(m_full, font(), width, m_mode);
}

QString ElidedLabel::shownText() const { return lines(std::max(1, width())).join(QLatin1Char('\n')); }

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The height depends on the current width; before there is one, a single line is assumed.
    const int count = width() > 0 ? int(lines(width()).size()) : 1;
    return QSize(metrics.horizontalAdvance(m_full), metrics.height() * count);
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const int count = width() > 0 ? int(lines(width()).size()) : 1;
    return QSize(metrics.horizontalAdvance(QStringLiteral("…")) * 3, metrics.height() * count);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QStringList shown = lines(width());
    const int lineHeight = fontMetrics().height();
    // Centres the block of lines: two lines of 16 in a height of 40 start at 4 and 20.
    int y = (height() - lineHeight * int(shown.size())) / 2;
    for (const QString& line : shown) {
        painter.drawText(QRect(0, y, width(), lineHeight), int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                         line);
        y += lineHeight;
    }
}

HomeRowButton::HomeRowButton(QWidget* parent) : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
}

// The size follows the row's layout; the fixed numbers serve only a button without one.
QSize HomeRowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(100, 30); }
QSize HomeRowButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(10, 10); }

void HomeRowButton::paintEvent(QPaintEvent*)
{
    if (!isDown())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::white(0.06));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace quorvel
