/*
 * Paints a backdrop with a cover box, a title of at most two lines and an optional artist for the
 * audio source it is given. setSource clears the old metadata, shows the fallback title and starts
 * runLoad, which awaits AudioMetadata::load and repaints with what it found. A source change
 * cancels the running load and raises m_generation, so a late result can't overwrite a newer
 * source. paintEvent computes its layout afresh from the current size and metadata.
 */
#include "app/player/AudioPlaybackView.h"

#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>

namespace quorvel {

namespace {

constexpr int kCornerRadius = 18;
constexpr int kSpacing = 20;
constexpr int kTextSpacing = 8;
constexpr int kMaxTextWidth = 520;

// Lays `text` out in at most `maxLines` lines of `width`, cutting the middle when it is longer.
QStringList wrapped(const QString& text, const QFont& font, int width, int maxLines)
{
    const QFontMetrics fm(font);
    // Breaks the text into as many lines as it needs at this width. Trimming drops the space left
    // at a line break, which would otherwise push a centred line off centre.
    auto layoutLines = [&](const QString& t) {
        QStringList lines;
        QTextLayout layout(t, font);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            lines << t.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return lines;
    };
    QStringList lines = layoutLines(text);
    if (lines.size() <= maxLines)
        return lines;
    // Keep both ends: elide the middle to what fits in the lines available.
    QString elided = fm.elidedText(text, Qt::ElideMiddle, width * maxLines - fm.averageCharWidth() * 4);
    lines = layoutLines(elided);
    // Line breaks waste room, so the first cut can still need too many lines. Each pass cuts the
    // original text again, which keeps a single ellipsis, to two average characters less than the
    // current width. With width 520, two lines and 10-pixel characters the limits are 1000, then
    // at most 980. The size check ends the loop once only the ellipsis is left.
    while (lines.size() > maxLines && elided.size() > 1) {
        elided = fm.elidedText(text, Qt::ElideMiddle, fm.horizontalAdvance(elided) - fm.averageCharWidth() * 2);
        lines = layoutLines(elided);
    }
    return lines;
}

} // namespace

AudioPlaybackView::AudioPlaybackView(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background first, so paintEvent must cover the whole rectangle,
    // which its backdrop does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

AudioPlaybackView::~AudioPlaybackView() { cancelLoad(); }

int AudioPlaybackView::coverSide(const QSize& offered)
{
    // An 800 by 600 view gives 280, a 400 by 400 one gives 160 from its height, and a 300 by 300
    // one would give 60 but is held at 100.
    return std::max(100, std::min({280, offered.width() - 96, offered.height() - 240}));
}

QString AudioPlaybackView::shownTitle() const { return m_metadata.title.value_or(m_fallbackTitle); }

void AudioPlaybackView::cancelLoad()
{
    // Cancel comes before the reset, since dropping the token first would leave no way to reach
    // the running load.
    if (m_load)
        m_load->cancel();
    m_load.reset();
    m_loading = false;
}

void AudioPlaybackView::setSource(const std::optional<QUrl>& url, const QString& fallbackTitle)
{
    m_fallbackTitle = fallbackTitle;
    setToolTip(shownTitle());
    // Setting the same address again only refreshes the fallback title; it neither restarts a
    // running load nor repeats a finished one.
    if (url == m_url && (m_loading || m_generation > 0)) {
        update();
        return;
    }
    cancelLoad();
    m_url = url;
    ++m_generation;
    m_metadata = {};
    m_artwork = {};
    // Set a second time because the old metadata title, if there was one, has just been cleared.
    setToolTip(shownTitle());
    emit metadataChanged();
    update();
    if (!url)
        return;
    CancellationToken token;
    // The load state must be set before runLoad is called: the coroutine starts at once, and for a
    // non-file address it can finish inside that call and clear both members.
    m_load = token;
    m_loading = true;
    runLoad(*url, m_generation, token);
}

QCoro::Task<void> AudioPlaybackView::runLoad(QUrl url, std::uint64_t generation, CancellationToken token)
{
    // The view may be destroyed while the load is awaited, so after the await members are reached
    // through self, which is then null.
    QPointer<AudioPlaybackView> self(this);
    AudioMetadata result;
    try {
        QCoro::Task<AudioMetadata> loading = AudioMetadata::load(url, token);
        result = co_await std::move(loading);
    } catch (const std::exception&) {
        co_return;
    }
    // The null check has to come first because the last test dereferences self.
    if (!self || token.isCancelled() || generation != self->m_generation)
        co_return;
    self->m_loading = false;
    self->m_load.reset();
    self->m_metadata = result;
    // Without artwork the image stays null, which makes paintEvent draw the music note instead.
    self->m_artwork = result.artwork ? QImage::fromData(*result.artwork, "PNG") : QImage();
    self->setToolTip(self->shownTitle());
    emit self->metadataChanged();
    self->update();
}

void AudioPlaybackView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);

    QLinearGradient backdrop(rect().topLeft(), rect().bottomRight());
    backdrop.setColorAt(0, Theme::color(ThemeColor::WindowBackground));
    backdrop.setColorAt(1, Qt::black);
    p.fillRect(rect(), backdrop);

    const int side = coverSide(size());
    const QFont titleFont = Theme::font(TextStyle::Title2, QFont::DemiBold);
    const QFont artistFont = Theme::font(TextStyle::Body);
    const QRect content = rect().adjusted(32, 36, -32, -112);
    const int textWidth = std::max(1, std::min(kMaxTextWidth, content.width()));
    // The title is wrapped before anything is placed, because its line count decides the height of
    // the block that is centred.
    const QStringList titleLines = wrapped(shownTitle(), titleFont, textWidth, 2);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics artistMetrics(artistFont);
    int textHeight = int(titleLines.size()) * titleMetrics.lineSpacing();
    if (m_metadata.artist)
        textHeight += kTextSpacing + artistMetrics.height();
    // Cover and text are centred as one block. In an 800 by 600 view the content is 452 high; a
    // 280 cover, the 20 gap and a 24-pixel title line make 324, so the top is 36 + 64 = 100.
    const int total = side + kSpacing + textHeight;
    const int top = content.top() + (content.height() - total) / 2;

    // Cover box.
    const QRectF box(content.left() + (content.width() - side) / 2.0, top, side, side);
    QPainterPath shape;
    shape.addRoundedRect(box, kCornerRadius, kCornerRadius);
    for (int i = 6; i >= 1; --i) { // a soft shadow: black 0.3, radius 24, 12 down
        QPainterPath shadow;
        // The largest layer comes first, reaching 12 pixels past the box on each side, and the
        // last reaches 2, so the overlap darkens towards the box.
        const qreal grow = 24.0 * i / 6;
        shadow.addRoundedRect(box.translated(0, 12).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                              kCornerRadius + grow / 2, kCornerRadius + grow / 2);
        p.fillPath(shadow, Theme::black(0.3 / 6));
    }
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, Theme::white(0.12));
    fill.setColorAt(1, Theme::white(0.035));
    p.fillPath(shape, Theme::color(ThemeColor::WindowBackground));
    p.fillPath(shape, fill);
    p.save();
    p.setClipPath(shape);
    if (!m_artwork.isNull()) {
        // The whole picture is fitted and centred, never cropped: 512 by 256 in a 280 box becomes
        // 280 by 140, with the fill showing 70 pixels above and below.
        const QSizeF fitted = QSizeF(m_artwork.size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        p.drawImage(target, m_artwork);
    } else {
        Symbols::paint(p, box, QStringLiteral("music.note"), Theme::white(0.75), int(side * 0.3));
    }
    // Lifts the rounded clip, which would otherwise cut off the text below the box.
    p.restore();
    p.setPen(QPen(Theme::white(0.1), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the one-pixel outline inside the box edge.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);

    // Title and artist.
    int y = int(box.bottom()) + kSpacing;
    const int textLeft = content.left() + (content.width() - textWidth) / 2;
    p.setFont(titleFont);
    p.setPen(Theme::color(ThemeColor::Primary));
    for (const QString& line : titleLines) {
        p.drawText(QRect(textLeft, y, textWidth, titleMetrics.lineSpacing()), Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += titleMetrics.lineSpacing();
    }
    if (m_metadata.artist) {
        // This gap and the line heights must match the sum in textHeight, or the block is no
        // longer centred.
        y += kTextSpacing;
        p.setFont(artistFont);
        p.setPen(Theme::color(ThemeColor::Secondary));
        p.drawText(QRect(textLeft, y, textWidth, artistMetrics.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                   artistMetrics.elidedText(*m_metadata.artist, Qt::ElideMiddle, textWidth));
    }
}

} // namespace quorvel
