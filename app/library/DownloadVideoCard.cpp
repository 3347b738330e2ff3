/*
 * Measures and paints one library video, either as a grid card or as a list row, and fills its
 * action menu. The functions keep no state between calls: the host passes in the frame, the inputs
 * and the state. layout() turns a frame into the rectangles that paint() draws into, and
 * gridHeight() has to reserve the same paddings and gaps that those two use. coverPicture()
 * renders a cover into an image ahead of time; paint() copies that image when it fits the current
 * thumbnail to the pixel and otherwise renders one on the spot. buildMenu() stands apart from the
 * drawing and copies the handlers it needs into the menu's entries.
 */
#include "app/library/DownloadVideoCard.h"

#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "platform/Strings.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorvel {

namespace {

// Space between a grid card's frame and its content. gridHeight() and layout() both use it, so the
// height asked for and the rectangles placed stay in step.
constexpr double gridPadding = 10;
constexpr double listPadding = 8;
constexpr double markSize = 20; // body symbol 13-14 px plus 3 px around
constexpr double moreSize = 24;

QString tr(const char* key) { return localized(QString::fromLatin1(key)); }

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

// Height kept free under a grid thumbnail: two title lines, a gap of 5 and the caption. Two lines
// count even for a short title, so cards of one width are equally tall. The lower bound is the
// more button, which stands beside this text and would otherwise stick out of a card with a small
// font.
double textBlockHeight()
{
    const QFontMetricsF title(Theme::font(TextStyle::Headline));
    const QFontMetricsF caption(Theme::font(TextStyle::Caption));
    return std::max(title.lineSpacing() * 2 + 5 + caption.height(), moreSize);
}

} // namespace

// Adds up the card from top to bottom. For a width of 205 the content is 185 wide and the 16:9
// thumbnail 104.0625 high, so the result is 10 + 104.0625 + 10 + 10 = 134.0625 plus the text
// block. The same 16:9 rule and gap of 10 stand in layout(); a change has to be made in both.
double DownloadVideoCard::gridHeight(double width)
{
    const double inner = width - 2 * gridPadding;
    return gridPadding + inner * 9.0 / 16.0 + 10 + textBlockHeight() + gridPadding;
}

// Places the parts of a card from its frame alone, so painting and any hit test that start from
// the same frame get the same rectangles. Nothing is clamped: a frame narrower than its fixed
// parts makes them overlap.
DownloadVideoCard::Geometry DownloadVideoCard::layout(const QRectF& frame, bool isList)
{
    Geometry g;
    g.frame = frame;
    if (isList) {
        const QRectF inner = frame.adjusted(listPadding, listPadding, -listPadding, -listPadding);
        // Parts of a row are centred on its middle line. In a frame 800 wide and 66 high at the
        // origin this is 33, which puts the mark at x 8, the thumbnail at 40 to 128 and from y 8
        // to 58, and the more button at 768.
        const double cy = inner.center().y();
        g.mark = QRectF(inner.left(), cy - markSize / 2, markSize, markSize);
        g.thumbnail = QRectF(g.mark.right() + 12, cy - 25, 88, 50);
        g.more = QRectF(inner.right() - moreSize, cy - moreSize / 2, moreSize, moreSize);
        g.play = QRectF(g.thumbnail.center().x() - 16, g.thumbnail.center().y() - 16, 32, 32);
    } else {
        const QRectF inner = frame.adjusted(gridPadding, gridPadding, -gridPadding, -gridPadding);
        g.thumbnail = QRectF(inner.left(), inner.top(), inner.width(), inner.width() * 9.0 / 16.0);
        // On a card the mark lies inside the thumbnail, in its upper left corner; in a row it has
        // a place of its own to the left of the thumbnail.
        g.mark = QRectF(g.thumbnail.left() + 8, g.thumbnail.top() + 8, markSize, markSize);
        g.play = QRectF(g.thumbnail.center().x() - 22, g.thumbnail.center().y() - 22, 44, 44);
        // Shares the top edge of the title. The text is kept clear of it in paint(), which ends
        // the lines before the button's left edge.
        g.more = QRectF(inner.right() - moreSize, g.thumbnail.bottom() + 10, moreSize, moreSize);
    }
    return g;
}

// Zero bytes is a known size and is written as a number; only a missing size gives the dash. Units
// go by thousands, so 1500000 bytes reads 1.5 MB where the locale writes a decimal point.
QString DownloadVideoCard::sizeText(std::optional<qint64> bytes)
{
    if (!bytes) {
        return QStringLiteral("\u2014");
    }
    return QLocale().formattedDataSize(*bytes, 1, QLocale::DataSizeSIFormat);
}

std::optional<QString> DownloadVideoCard::durationText(std::optional<double> seconds)
{
    // The finite test has to come before the rounding below, because llround has no defined result
    // for infinity or a NaN.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
        return std::nullopt;
    }
    // Rounding comes before the split, so a carry reaches the minutes: 59.6 becomes 60 seconds and
    // reads 1:00, not 0:60. A positive length under half a second still gives a text, 0:00.
    const qint64 total = qint64(std::llround(*seconds));
    const qint64 h = total / 3600;
    const qint64 m = (total % 3600) / 60;
    const qint64 s = total % 60;
    if (h > 0) {
        // The hours stand without padding, while minutes and seconds take two digits: 3723 splits
        // into 1, 2 and 3 and reads 1:02:03.
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString DownloadVideoCard::dateText(const QDateTime& date)
{
    // The move to local time comes before the time of day is dropped; otherwise a video added
    // shortly before midnight UTC could show the neighbouring day.
    return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
}

// Goes by the file name's extension and never opens the file. Without a URL the answer is no, and
// paint() then falls back to the film symbol.
bool DownloadVideoCard::isAudioFile(const std::optional<QUrl>& url)
{
    if (!url) {
        return false;
    }
    static const QSet<QString> audio{QStringLiteral("m4a"),  QStringLiteral("mp3"), QStringLiteral("aac"),
                                     QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("aiff"),
                                     QStringLiteral("aif"),  QStringLiteral("ogg"), QStringLiteral("opus"),
                                     QStringLiteral("wma"),  QStringLiteral("alac"), QStringLiteral("ac3"),
                                     QStringLiteral("ape")};
    // Takes what follows the last dot, in lower case, so "Mix.v2.MP3" is looked up as "mp3".
    // Entries added to the set must be lower case to be found.
    return audio.contains(QFileInfo(url->path()).suffix().toLower());
}

// Renders the thumbnail into an image that starts on a whole device pixel and carries the
// thumbnail's fraction of a pixel inside it. paint() can then copy it pixel for pixel, without
// scaling or clipping. It works on its own image and returns the values that paint() later
// compares to decide whether the picture still fits.
DownloadVideoCard::CoverPicture DownloadVideoCard::coverPicture(const QImage& cover, const QRectF& thumbnail,
                                                               bool isList, qreal ratio)
{
    CoverPicture picture;
    picture.size = thumbnail.size();
    picture.ratio = ratio;
    picture.isList = isList;
    picture.cover = cover.cacheKey();
    const QPointF device = thumbnail.topLeft() * ratio;
    // At ratio 2 a thumbnail at x 10.25 starts at device pixel 20.5. The image begins at pixel 20
    // and the offset keeps the remaining 0.5. Rounding down keeps the offset from zero to below
    // one, also for negative positions.
    const QPointF grid(std::floor(device.x()), std::floor(device.y()));
    picture.offset = device - grid;
    // The thumbnail in the image's own points.
    const QRectF area(picture.offset / ratio, thumbnail.size());
    // Rounded up, so a partly covered last column or row still gets a pixel. With a width of 185,
    // ratio 2 and an offset of 0.5 pixels, the right edge lies at 370.5 and the image is 371
    // pixels wide.
    picture.image = QImage(int(std::ceil(area.right() * ratio)), int(std::ceil(area.bottom() * ratio)),
                           QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, since from then on the painter works in points and the area
    // above is given in points.
    picture.image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels. Clearing it makes the corners outside the rounded clip
    // blend to nothing when the picture is copied onto a card.
    picture.image.fill(Qt::transparent);
    QPainter painter(&picture.image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QPainterPath clip;
    const double corner = isList ? 6 : 10;
    clip.addRoundedRect(area, corner, corner);
    painter.setClipPath(clip);
    // Lies under the cover, so a cover with transparent parts shows this colour there and not the
    // card behind it.
    painter.fillRect(area, Theme::color(ThemeColor::ControlBackground));
    // Scaled to fill, cropped by the clip.
    const QSizeF size = QSizeF(cover.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
    // A 400 by 400 cover on an area of 185 by 104.0625 grows to 185 by 185. Once centred, about
    // 40.5 points fall away above and below through the clip.
    QRectF target(QPointF(), size);
    target.moveCenter(area.center());
    painter.drawImage(target, cover);
    return picture;
}

// Draws from back to front: selection, thumbnail with its overlays, mark, actions, texts. The
// outer save and restore hand the painter back as it came, which matters because one painter
// serves many cards. The inputs and the state are only read; a cover picture made here is not
// kept.
void DownloadVideoCard::paint(QPainter& painter, const QRectF& frame, const Inputs& inputs, const State& state)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const Geometry g = layout(frame, inputs.isList);
    const double radius = inputs.isList ? 8 : 14;
    const QColor accent = Theme::color(ThemeColor::Accent);

    // Background and border of a selected card.
    if (inputs.selected) {
        QColor fill = accent;
        fill.setAlphaF(0.08);
        fillRounded(painter, frame, radius, fill);
        QColor border = accent;
        border.setAlphaF(0.65);
        painter.setPen(QPen(border, 1));
        painter.setBrush(Qt::NoBrush);
        // A pen one point wide is centred on its path. Half a point of inset keeps the whole line
        // within the frame, where the neighbouring card cannot cover it.
        painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

    // Thumbnail area.
    {
        // A level of its own for the thumbnail, so the clip set without a cover ends with it. The
        // mark of a row lies outside the thumbnail and would be cut away if the clip were still in
        // force.
        painter.save();
        // A private video draws only the picture the host supplies and never the cover held in the
        // state, even if one is there. Both branches are members, so the reference binds without
        // copying an image.
        const std::optional<QImage>& cover = inputs.isPrivate ? inputs.suppliedImage : state.image;
        const bool hasCover = cover && !cover->isNull();
        if (hasCover) {
            const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            // The picture's corner lies on the pixel grid.
            const QPointF device = g.thumbnail.topLeft() * ratio;
            // The same arithmetic as in coverPicture(). If the two drifted apart, the offsets
            // would no longer agree and the prepared picture would go unused.
            const QPointF grid(std::floor(device.x()), std::floor(device.y()));
            const QPointF corner = grid / ratio;
            // The picture must come from this cover and have the same form, ratio, size and pixel
            // fraction. Moving a card by whole pixels keeps it valid: at ratio 2 a step from y 10
            // to 10.5 leaves the offset at 0, while 10.25 gives 0.5 and needs a new one.
            const bool matches = state.picture && state.picture->cover == cover->cacheKey()
                                 && state.picture->isList == inputs.isList && state.picture->ratio == ratio
                                 && state.picture->size == g.thumbnail.size() && state.picture->offset == device - grid;
            // Without a match the costly rendering runs here and its result is dropped after this
            // paint, so it is repeated until the host puts a fitting picture into the state.
            const CoverPicture picture = matches ? *state.picture : coverPicture(*cover, g.thumbnail, inputs.isList, ratio);
            // Copied one to one: without smoothing the raster engine blends it on this thread.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(corner, picture.image);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        } else {
            // Without a cover the rounded area is drawn directly. The corner radii are those of
            // coverPicture(), so the shape does not jump when a cover arrives.
            QPainterPath clip;
            const double corner = inputs.isList ? 6 : 10;
            clip.addRoundedRect(g.thumbnail, corner, corner);
            painter.setClipPath(clip);
            painter.fillRect(g.thumbnail, Theme::color(ThemeColor::ControlBackground));
            // Tested before the audio check, so a private file without a picture shows the lock
            // whatever its extension.
            if (inputs.isPrivate) {
                QLinearGradient gradient(g.thumbnail.topLeft(), g.thumbnail.bottomRight());
                QColor top = accent;
                top.setAlphaF(0.1);
                gradient.setColorAt(0, top);
                gradient.setColorAt(1, Theme::color(ThemeColor::ControlBackground));
                painter.fillRect(g.thumbnail, gradient);
                QColor lock = accent;
                lock.setAlphaF(0.65);
                Symbols::paint(painter, g.thumbnail, QStringLiteral("lock.rectangle"), lock, inputs.isList ? 20 : 32);
            } else if (isAudioFile(inputs.url)) {
                Symbols::paint(painter, g.thumbnail, QStringLiteral("music.note"), Theme::color(ThemeColor::Secondary),
                               inputs.isList ? 22 : 48);
            } else {
                Symbols::paint(painter, g.thumbnail, QStringLiteral("film"), Theme::color(ThemeColor::Secondary),
                               Theme::pixelSize(TextStyle::Title2) + 4);
            }
        }
        // Over a cover there is no clip: the play overlay and the badge lie well inside its corners.
        if (state.hovering) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::black(0.5));
            painter.drawEllipse(g.play);
            Symbols::paint(painter, g.play, QStringLiteral("play.fill"), Qt::white, 16);
        }
        // A row shows the duration in a column of its own further down, so the badge belongs to
        // cards. An unusable duration leaves it out altogether.
        if (!inputs.isList) {
            if (const auto text = durationText(inputs.item.duration)) {
                const QFont font = Theme::monospacedDigitFont(TextStyle::Caption);
                const QFontMetricsF metrics(font);
                // Six points of room left and right of the text, three above and below.
                const QSizeF badge(metrics.horizontalAdvance(*text) + 12, metrics.height() + 6);
                const QRectF rect(g.thumbnail.right() - 8 - badge.width(), g.thumbnail.bottom() - 8 - badge.height(),
                                  badge.width(), badge.height());
                fillRounded(painter, rect, 4, Theme::black(0.7));
                painter.setFont(font);
                painter.setPen(Qt::white);
                painter.drawText(rect, Qt::AlignCenter, *text);
            }
        }
        painter.restore();
    }

    // Selection mark: always in a row, only when selected or hovered on a card.
    if (inputs.isList || inputs.selected || state.hovering) {
        // The disc goes down first, so the open circle does not stand directly on the cover.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(ThemeColor::ControlBackground));
        painter.drawEllipse(g.mark);
        Symbols::paint(painter, g.mark, inputs.selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                       inputs.selected ? accent : Theme::color(ThemeColor::Secondary), 14);
    }

    // Actions area: the export spinner and the more button.
    Symbols::paint(painter, g.more, QStringLiteral("ellipsis"), Theme::color(ThemeColor::Secondary), 16);
    // The left edge of what the actions take up. Both text layouts below end before it, so it has
    // to be settled before they are computed.
    double actionsLeft = g.more.left();
    if (inputs.exporting) {
        // Four points left of the more button. With that button at 768 the spinner spans 748 to
        // 764, and the texts lose 20 points while an export runs.
        const QRectF spinner(g.more.left() - 4 - 16, g.more.center().y() - 8, 16, 16);
        QColor ring = Theme::color(ThemeColor::Secondary);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise. The
        // arc goes from twelve o'clock round to nine and leaves the upper left quarter open. The
        // start angle is fixed, so repainting does not turn it.
        painter.drawArc(spinner.adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
        actionsLeft = spinner.left();
    }

    // A size declared by the host takes precedence over the one read from the file; with neither,
    // sizeText() gives the dash.
    const QString size = sizeText(inputs.declaredSize ? inputs.declaredSize : state.fileSize);
    const QString date = dateText(inputs.item.added);
    const QColor primary = Theme::color(ThemeColor::Primary);
    const QColor secondary = Theme::color(ThemeColor::Secondary);
    const QFont headline = Theme::font(TextStyle::Headline);
    const QFont caption = Theme::font(TextStyle::Caption);
    const QFont digits = Theme::monospacedDigitFont(TextStyle::Caption);

    if (inputs.isList) {
        const double cy = g.frame.center().y();
        // Columns are laid from right to left with gaps of 12, and the title gets the rest. In a
        // row 800 wide without an export, the date spans 656 to 756, the size 572 to 644, the
        // duration 508 to 560 and the title 140 to 496.
        double right = actionsLeft - 12;
        const QRectF dateRect(right - 100, cy - 10, 100, 20);
        right = dateRect.left() - 12;
        const QRectF sizeRect(right - 72, cy - 10, 72, 20);
        right = sizeRect.left() - 12;
        painter.setPen(secondary);
        painter.setFont(caption);
        painter.drawText(dateRect, Qt::AlignRight | Qt::AlignVCenter, date);
        painter.setFont(digits);
        painter.drawText(sizeRect, Qt::AlignRight | Qt::AlignVCenter, size);
        if (const auto text = durationText(inputs.item.duration)) {
            const QRectF durationRect(right - 52, cy - 10, 52, 20);
            painter.drawText(durationRect, Qt::AlignRight | Qt::AlignVCenter, *text);
            // Moves on only when there is a duration. Without one the title takes over that column
            // and in the row above reaches 560.
            right = durationRect.left() - 12;
        }
        // In a narrow row the columns can reach past the thumbnail; the width then stops at zero
        // instead of turning negative.
        const QRectF titleRect(g.thumbnail.right() + 12, cy - 10, std::max(0.0, right - g.thumbnail.right() - 12), 20);
        painter.setFont(headline);
        painter.setPen(primary);
        painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(headline).elidedText(inputs.item.name, Qt::ElideRight, titleRect.width()));
    } else {
        const double top = g.thumbnail.bottom() + 10;
        const double width = std::max(0.0, actionsLeft - 8 - g.thumbnail.left());
        const QFontMetricsF titleMetrics(headline);
        // At most two lines, the second elided.
        QString title = inputs.item.name;
        QRectF titleRect(g.thumbnail.left(), top, width, titleMetrics.lineSpacing() * 2);
        painter.setFont(headline);
        painter.setPen(primary);
        // Measures the wrapped title in full. The result may be taller than the rectangle given,
        // which is how a title of more than two lines is recognised; the half point below absorbs
        // rounding in the font metrics.
        const QRectF needed = titleMetrics.boundingRect(titleRect, Qt::TextWordWrap | Qt::AlignLeft, title);
        double used = needed.height();
        if (needed.height() > titleRect.height() + 0.5) {
            // Keep what fits on the first line, elide the rest onto the second.
            int cut = title.size();
            // Shortens the title from the end until it fits one line. If not even one character
            // fits, cut ends at 0, the first line stays empty and the second takes the elided
            // title.
            while (cut > 0 && titleMetrics.horizontalAdvance(title.left(cut)) > width) {
                --cut;
            }
            // Breaks at the last space of the part that fits. If "Holiday in the moun" fits of
            // "Holiday in the mountains", the space at 14 ends the first line after "the" and
            // "mountains" moves down. Without a space, or with one only at the very start, the
            // word itself is cut.
            const int space = title.left(cut).lastIndexOf(QLatin1Char(' '));
            const int first = space > 0 ? space : cut;
            const QString line1 = title.left(first);
            const QString line2 = titleMetrics.elidedText(title.mid(first).trimmed(), Qt::ElideRight, width);
            painter.drawText(QRectF(titleRect.left(), top, width, titleMetrics.lineSpacing()), Qt::AlignLeft, line1);
            painter.drawText(QRectF(titleRect.left(), top + titleMetrics.lineSpacing(), width, titleMetrics.lineSpacing()),
                             Qt::AlignLeft, line2);
            used = titleMetrics.lineSpacing() * 2;
        } else {
            painter.drawText(titleRect, Qt::TextWordWrap | Qt::AlignLeft, title);
        }
        // Follows the height the title really used, so under a one-line title the caption moves up
        // and the spare room stays below it. The gap of 5 is the one counted in textBlockHeight().
        const QRectF captionRect(g.thumbnail.left(), top + used + 5, width, QFontMetricsF(caption).height());
        const QString line = date + QStringLiteral("  ") + localized(QStringLiteral("\u00b7")) + QStringLiteral("  ") + size;
        painter.setFont(caption);
        painter.setPen(secondary);
        // Elided at the right end, so on a narrow card the size gives way before the date.
        painter.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(caption).elidedText(line, Qt::ElideRight, captionRect.width()));
    }
    painter.restore();
}

// Fills a menu for the videos in actionIDs. The entries hold copies of the handlers, so inputs and
// actions may go away once this returns. Object names are the fixed text keys, which lets an entry
// be found whatever the language of its label.
void DownloadVideoCard::buildMenu(QMenu& menu, const Inputs& inputs, const Actions& actions)
{
    const qsizetype n = inputs.actionIDs.size();
    // The entry is its own context object, so the connection ends with it. An empty handler still
    // gives a visible entry, just without effect.
    auto add = [&menu](const QString& text, const std::function<void()>& action, bool enabled = true) {
        QAction* entry = menu.addAction(text);
        entry->setEnabled(enabled);
        if (action) {
            QObject::connect(entry, &QAction::triggered, entry, [action] { action(); });
        }
        return entry;
    };
    // No target counts as one here: play, rename and export are offered for fewer than two. More
    // than one target gets a count as heading instead.
    if (n < 2) {
        add(tr("download_play"), actions.play)->setObjectName(QStringLiteral("download_play"));
        if (actions.rename) {
            add(tr("library_video_rename"), actions.rename, !inputs.deletionDisabled)
                ->setObjectName(QStringLiteral("library_video_rename"));
        }
        // With an audio export the entry becomes a submenu of two kinds; without one it exports
        // the video directly. Both forms carry the same object name and are switched off during a
        // running export.
        if (actions.exportAudio) {
            QMenu* exportMenu = menu.addMenu(tr("download_export"));
            exportMenu->setObjectName(QStringLiteral("download_export"));
            exportMenu->setEnabled(!inputs.exporting);
            exportMenu->menuAction()->setEnabled(!inputs.exporting);
            QAction* video = exportMenu->addAction(tr("export_video_option"));
            video->setObjectName(QStringLiteral("export_video_option"));
            // The video handler may be empty and is tested when triggered. The audio handler below
            // needs no test, because this branch runs only when it is set.
            QObject::connect(video, &QAction::triggered, video, [f = actions.exportVideo] { if (f) f(); });
            QAction* audio = exportMenu->addAction(tr("export_audio_option"));
            audio->setObjectName(QStringLiteral("export_audio_option"));
            QObject::connect(audio, &QAction::triggered, audio, [f = actions.exportAudio] { f(); });
        } else {
            add(tr("download_export"), actions.exportVideo, !inputs.exporting)
                ->setObjectName(QStringLiteral("download_export"));
        }
    } else {
        QAction* count = menu.addAction(localized(QStringLiteral("library_selected_count")).arg(n));
        count->setObjectName(QStringLiteral("library_selected_count"));
        count->setEnabled(false);
        menu.addSeparator();
    }
    if (actions.enqueue) {
        menu.addSeparator();
        add(tr("queue_add"), [f = actions.enqueue] { f(ContinuousPlayback::QueuePlacement::end); })
            ->setObjectName(QStringLiteral("queue_add"));
        add(tr("queue_play_next"), [f = actions.enqueue] { f(ContinuousPlayback::QueuePlacement::next); })
            ->setObjectName(QStringLiteral("queue_play_next"));
    }
    QMenu* groups = menu.addMenu(tr("library_move_to_group"));
    groups->setObjectName(QStringLiteral("library_move_to_group"));
    groups->setEnabled(inputs.groupingAvailable);
    groups->menuAction()->setEnabled(inputs.groupingAvailable);
    QAction* ungrouped = groups->addAction(tr("library_ungrouped"));
    ungrouped->setObjectName(QStringLiteral("library_ungrouped"));
    // With several targets no entry carries the checkmark.
    const bool single = n == 1;
    // Needs exactly one target, so a menu without targets shows no checkmark either.
    if (single && !inputs.groupID) {
        ungrouped->setIcon(Symbols::icon(QStringLiteral("checkmark")));
        ungrouped->setProperty("symbolName", QStringLiteral("checkmark"));
    }
    // No group at all is the value that takes the videos out of their group.
    QObject::connect(ungrouped, &QAction::triggered, ungrouped, [f = actions.move] { if (f) f(std::nullopt); });
    for (const LibraryGroup& group : inputs.groups) {
        QAction* entry = groups->addAction(group.name);
        entry->setObjectName(group.id.toString(QUuid::WithoutBraces));
        // For a single video its own group shows the checkmark in place of the group's icon; the
        // other groups keep theirs.
        const QString symbol = single && inputs.groupID == std::optional<QUuid>(group.id)
                                   ? QStringLiteral("checkmark")
                                   : LibraryGroup::rawValue(group.icon);
        entry->setIcon(Symbols::icon(symbol));
        entry->setProperty("symbolName", symbol);
        // Copied because the loop's reference to the group does not last until the entry is
        // triggered.
        const QUuid id = group.id;
        QObject::connect(entry, &QAction::triggered, entry, [f = actions.move, id] { if (f) f(id); });
    }
    if (actions.privacyAction) {
        // One key serves as label and object name, so the entry's name also tells which way the
        // move goes.
        const char* key = inputs.isPrivate ? "private_move_out" : "private_move_in";
        add(tr(key), actions.privacyAction, !inputs.deletionDisabled)->setObjectName(QString::fromLatin1(key));
    }
    menu.addSeparator();
    add(tr("library_delete_action"), actions.deleteItems, !inputs.deletionDisabled)
        ->setObjectName(QStringLiteral("library_delete_action"));
}

} // namespace quorvel
