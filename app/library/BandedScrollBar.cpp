#include "app/library/BandedScrollBar.h"

#include "app/kit/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionComplex>

#include <algorithm>

namespace quorvel {

namespace {

// The application's style, but a scroll bar is drawn once per band. The style gets the scroll
// bar's own option (its hovered and pressed parts). A clip on the scroll bar's painter would not
// do: the style's lines then come out differently.
class BandedStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        if (control != CC_ScrollBar || option->rect.height() <= BandedScrollBar::bandRows) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // Each band is drawn into an image only as tall as the band, then copied one to one.
        const QRect area = option->rect;
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        for (int top = area.top(); top <= area.bottom(); top += BandedScrollBar::bandRows) {
            const QRect band(area.left(), top, area.width(), std::min(BandedScrollBar::bandRows, area.bottom() + 1 - top));
            if (!painter->clipBoundingRect().isEmpty() && !painter->clipBoundingRect().intersects(band)) {
                continue;
            }
            if (m_band.size() != band.size() * ratio || m_band.devicePixelRatio() != ratio) {
                m_band = QImage(band.size() * ratio, QImage::Format_ARGB32_Premultiplied);
                m_band.setDevicePixelRatio(ratio);
            }
            m_band.fill(Qt::transparent);
            {
                QPainter bandPainter(&m_band);
                bandPainter.translate(-band.topLeft());
                QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
            }
            painter->save();
            painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter->drawImage(band.topLeft(), m_band);
            painter->restore();
        }
    }

private:
    mutable QImage m_band;
};

} // namespace

BandedScrollBar::BandedScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
{
    // A style of the application's kind of its own: a proxy without one would take the desktop's
    // default, and a proxy owns its base.
    auto* style = new BandedStyle(Theme::newStyle(QApplication::style()));
    style->setParent(this);
    setStyle(style);
}

} // namespace quorvel
