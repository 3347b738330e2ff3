/*
 * Lays out and paints the playback bar and keeps its widgets in step with a PlaybackToolbarModel.
 * Clicks and slider edits go to that model; its `changed` signal brings refresh(), which pulls the
 * whole state back into the widgets, while `seekPositionChanged` takes the shorter path through
 * refreshSeekPosition(). The volume, speed and audio popovers follow flags in the model: a button
 * flips the flag, and syncPopovers() opens or closes the popover to match. While the bar is hidden
 * its widgets go stale, and showEvent() brings them up to date.
 */
#include "app/player/PlaybackToolbar.h"

#include "app/kit/FullScreen.h"
#include "app/kit/Popover.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/player/PlaybackSpeedView.h"
#include "app/player/PlayerModel.h"
#include "app/player/TrackControlsView.h"
#include "playback/PlayerSession.h"
#include "platform/Strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace quorvel {

namespace {

// Room around the bar for its shadow (black at 0.24, radius 14, 6 px down).
constexpr int shadowSide = 14;
// The 6 px drop moves the 14 px of room downwards: 14 - 6 = 8 above the bar and 14 + 6 = 20 below
// it. These values must change together with the shadow loop in paintEvent().
constexpr int shadowTop = 8;
constexpr int shadowBottom = 20;
constexpr qreal barRadius = 16;

// Compares with isVisibleTo(), not isVisible(): the latter is false for any child of a hidden
// parent and would report a difference where there is none. Widgets already in the wanted state
// are left alone, so a routine refresh() does not disturb the layout.
void setShown(QWidget* widget, bool shown)
{
    if (widget->isVisibleTo(widget->parentWidget()) != shown) {
        widget->setVisible(shown);
    }
}

void setText(QLabel* label, const QString& text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

// Uses one text as both tooltip and accessible name. Only the tooltip is compared, so an
// accessible name set elsewhere stays until the help text changes.
void setHelp(QWidget* widget, const QString& text)
{
    if (widget->toolTip() != text) {
        widget->setToolTip(text);
        widget->setAccessibleName(text);
    }
}

// The speed button: the current rate as text, no background.
class SpeedButton final : public QAbstractButton {
public:
    explicit SpeedButton(QWidget* parent) : QAbstractButton(parent)
    {
        // A click must not take the keyboard focus from the widget that holds it.
        setFocusPolicy(Qt::NoFocus);
        // The fixed size keeps the neighbouring controls in place when the rate text changes
        // length.
        setFixedSize(46, 32);
        setFont(Theme::monospacedDigitFont(TextStyle::Body, QFont::Medium));
    }

protected:
    // QAbstractButton leaves painting to its subclasses, so the text and its disabled colour are
    // both drawn here.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(isEnabled() ? Theme::color(ThemeColor::Primary) : Theme::color(ThemeColor::Tertiary));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

// MARK: ToolbarIconButton

ToolbarIconButton::ToolbarIconButton(const QString& symbolName, bool prominent, QWidget* parent)
    : IconButton(symbolName, parent)
{
    setFocusPolicy(Qt::NoFocus);
    setSymbolSize(prominent ? 21 : 15);
    setPadding(0);
    // Prominent buttons get a 21 symbol in 38 px of width, the others 15 in 30 px; the shared
    // height of 32 keeps the row aligned.
    setFixedSize(prominent ? 38 : 30, 32);
    setColor(Theme::color(ThemeColor::Primary));
}

void ToolbarIconButton::setActive(bool active)
{
    if (active != m_active) {
        m_active = active;
        update();
    }
}

// The qualification is needed: inside the class, the member's name hides the two-argument helper.
void ToolbarIconButton::setHelp(const QString& text) { quorvel::setHelp(this, text); }

void ToolbarIconButton::paintEvent(QPaintEvent* event)
{
    // The highlight goes underneath, so it is painted before the base class draws. The block also
    // ends this painter first, because a widget can have only one active painter at a time.
    if (m_active) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::white(0.15));
        p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    IconButton::paintEvent(event);
}

// MARK: PlaybackSlider

PlaybackSlider::PlaybackSlider(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(16);
    setCursor(Qt::ArrowCursor);
}

// A maximum that is NaN, infinite, zero or negative becomes 0. The slider then draws its knob at
// the left end, and valueAt() gives 0 for every position. The current value is kept as it is;
// positionOf() clamps it for drawing.
void PlaybackSlider::setRange(double maximum)
{
    const double m = std::isfinite(maximum) && maximum > 0 ? maximum : 0;
    if (m != m_maximum) {
        m_maximum = m;
        update();
    }
}

// For values coming from the program: it emits no valueEdited, so a refresh cannot come back as a
// user's edit. Values that are not finite are dropped and the last good one stays.
void PlaybackSlider::setValue(double value)
{
    if (!std::isfinite(value) || value == m_value) {
        return;
    }
    // Compares knob positions in whole pixels. At a width of 412 the span is 400 px, so with a
    // maximum of 7200 one pixel stands for 18 units and most steps of 1 store the value without a
    // repaint.
    const int before = positionOf(m_value);
    m_value = value;
    // Only a move the eye can see repaints.
    if (positionOf(m_value) != before) {
        update();
    }
}

// The inverse of positionOf(). The track is inset by 6 px at each end, the knob's resting radius.
// At width 212 the span is 200, so x = 106 gives (106 - 6) / 200 = 0.5, or 50 for a maximum of
// 100. Positions beyond the track clamp to its ends.
double PlaybackSlider::valueAt(int x) const
{
    const int left = 6;
    const int span = std::max(1, width() - 12);
    const double fraction = std::clamp(double(x - left) / span, 0.0, 1.0);
    return fraction * m_maximum;
}

int PlaybackSlider::positionOf(double value) const
{
    // At least 1, as in valueAt(), so that a widget narrower than its insets yields no zero or
    // negative span.
    const int span = std::max(1, width() - 12);
    const double fraction = m_maximum > 0 ? std::clamp(value / m_maximum, 0.0, 1.0) : 0.0;
    return 6 + int(std::lround(fraction * span));
}

void PlaybackSlider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal cy = height() / 2.0;
    const QRectF track(6, cy - 2, width() - 12, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::white(0.22));
    p.drawRoundedRect(track, 2, 2);
    const int x = positionOf(m_value);
    // A disabled slider shows the bare track, without fill or knob.
    if (isEnabled()) {
        p.setBrush(Theme::white(0.88));
        p.drawRoundedRect(QRectF(6, cy - 2, x - 6, 4), 2, 2);
        const qreal r = m_dragging ? 7 : 6;
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(x, cy), r, r);
    }
}

void PlaybackSlider::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, and presses on a disabled slider, are passed on to the parent widget.
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->ignore();
        return;
    }
    m_dragging = true;
    // Sent before the first value, so the receiver knows an edit has begun when valueEdited
    // arrives. The value is taken from the mouse afterwards, so it wins over anything a handler
    // sets through setValue() in between.
    Q_EMIT editingChanged(true);
    m_value = valueAt(event->position().toPoint().x());
    update();
    Q_EMIT valueEdited(m_value);
}

void PlaybackSlider::mouseMoveEvent(QMouseEvent* event)
{
    // Moves count only after a left press here. During the drag they also arrive from outside the
    // widget, where valueAt() clamps them.
    if (!m_dragging) {
        return;
    }
    const double value = valueAt(event->position().toPoint().x());
    if (value != m_value) {
        m_value = value;
        update();
        Q_EMIT valueEdited(m_value);
    }
}

void PlaybackSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // The release position is not read; the value from the last press or move stands.
    if (event->button() == Qt::LeftButton) {
        endDrag();
    }
}

void PlaybackSlider::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The enabled state decides whether fill and knob are drawn.
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

void PlaybackSlider::hideEvent(QHideEvent* event)
{
    // A hidden slider gets no release: the drag ends here.
    QWidget::hideEvent(event);
    endDrag();
}

// Reached from both release and hide, so it does nothing when no drag is running. The flag is
// cleared before the signal: a handler that hides the slider comes back here without sending a
// second editingChanged(false).
void PlaybackSlider::endDrag()
{
    if (!m_dragging) {
        return;
    }
    m_dragging = false;
    update();
    Q_EMIT editingChanged(false);
}

// MARK: PlaybackToolbar

PlaybackToolbar::PlaybackToolbar(PlayerModel& model, Binding showsSubtitles, Binding interacting, bool compact,
                                 UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_defaults(defaults)
    , m_toolbar(std::make_unique<PlaybackToolbarModel>(model, std::move(showsSubtitles), std::move(interacting),
                                                       defaults))
{
    setObjectName(QStringLiteral("playbackToolbar"));
    setAttribute(Qt::WA_Hover, true);
    setFocusPolicy(Qt::NoFocus);
    // Set before `changed` is connected, since refresh() needs widgets that do not exist yet.
    m_toolbar->setCompact(compact);

    auto* outer = new QVBoxLayout(this);
    // Shadow room plus the bar's inner padding: 14 + 16 = 30 at the sides, 8 + 12 = 20 above and
    // 20 + 12 = 32 below.
    outer->setContentsMargins(shadowSide + 16, shadowTop + 12, shadowSide + 16, shadowBottom + 12);
    outer->setSpacing(8);

    // Timeline row.
    m_timelineRow = new QWidget(this);
    m_timelineRow->setObjectName(QStringLiteral("timelineRow"));
    auto* timeline = new QHBoxLayout(m_timelineRow);
    timeline->setContentsMargins(0, 0, 0, 0);
    timeline->setSpacing(10);
    const QFont timeFont = Theme::monospacedDigitFont(TextStyle::Caption);
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, Theme::color(ThemeColor::Secondary));
    m_elapsed = new QLabel(m_timelineRow);
    m_elapsed->setObjectName(QStringLiteral("elapsedTime"));
    m_elapsed->setFont(timeFont);
    m_elapsed->setPalette(secondary);
    // Along with the fixed-width digits, the minimum width keeps the slider's ends still while a
    // short time counts up.
    m_elapsed->setMinimumWidth(40);
    m_elapsed->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_slider = new PlaybackSlider(m_timelineRow);
    m_slider->setObjectName(QStringLiteral("seekSlider"));
    m_slider->setAccessibleName(localized(QStringLiteral("playback_position")));
    m_duration = new QLabel(m_timelineRow);
    m_duration->setObjectName(QStringLiteral("durationTime"));
    m_duration->setFont(timeFont);
    m_duration->setPalette(secondary);
    m_duration->setMinimumWidth(40);
    m_duration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    timeline->addWidget(m_elapsed);
    timeline->addWidget(m_slider, 1);
    timeline->addWidget(m_duration);
    outer->addWidget(m_timelineRow);
    connect(m_slider, &PlaybackSlider::valueEdited, this, [this](double v) { m_toolbar->setSeekPosition(v); });
    connect(m_slider, &PlaybackSlider::editingChanged, this, [this](bool e) { m_toolbar->seekEditingChanged(e); });

    // Controls row.
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(6);
    outer->addLayout(controls);

    m_volume = makeButton(QStringLiteral("volumeButton"), QStringLiteral("speaker.wave.2"));
    m_volume->setHelp(localized(QStringLiteral("volume")));
    connect(m_volume, &QAbstractButton::clicked, this, [this] { m_toolbar->toggleVolume(); });
    controls->addWidget(m_volume);

    m_library = makeButton(QStringLiteral("player_open_media_library"), QStringLiteral("rectangle.stack"));
    m_library->setHelp(localized(QStringLiteral("open_media_library")));
    connect(m_library, &QAbstractButton::clicked, this, [this] { m_toolbar->openMediaLibrary(); });
    controls->addWidget(m_library);

    m_status = new QWidget(this);
    m_status->setObjectName(QStringLiteral("statusText"));
    auto* status = new QHBoxLayout(m_status);
    status->setContentsMargins(4, 0, 0, 0);
    status->setSpacing(5);
    m_statusText = new QLabel(m_status);
    m_statusText->setObjectName(QStringLiteral("statusLabel"));
    m_statusText->setPalette(secondary);
    m_statusSymbol = new QLabel(m_status);
    m_statusSymbol->setObjectName(QStringLiteral("statusSymbol"));
    m_statusSymbol->setProperty("symbolName", QStringLiteral("dot.radiowaves.left.and.right"));
    m_statusSymbol->setPixmap(Symbols::pixmap(QStringLiteral("dot.radiowaves.left.and.right"), 13,
                                              Theme::color(ThemeColor::Secondary), devicePixelRatioF()));
    status->addWidget(m_statusText);
    status->addWidget(m_statusSymbol);
    controls->addWidget(m_status);

    // This stretch and its twin after the transport group share the free width equally. The group
    // is therefore centred between the left and right controls, not on the bar itself.
    controls->addStretch(1);
    controls->addSpacing(8);

    // Transport group: previous, [back, play/pause, forward], next.
    m_transport = new QWidget(this);
    m_transport->setObjectName(QStringLiteral("transportControls"));
    m_transportLayout = new QHBoxLayout(m_transport);
    m_transportLayout->setContentsMargins(0, 0, 0, 0);
    m_previous = makeButton(QStringLiteral("player_previous_media"), QStringLiteral("backward.end.fill"));
    m_previous->setHelp(localized(QStringLiteral("previous_media")));
    connect(m_previous, &QAbstractButton::clicked, this, [this] { m_toolbar->playPrevious(); });
    // The inner three buttons have a container of their own so that their 14 px spacing stays
    // fixed; compact mode narrows only the gaps to previous and next in m_transportLayout.
    auto* buttons = new QWidget(m_transport);
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    buttonsLayout->setSpacing(14);
    m_skipBackward = makeButton(QStringLiteral("skipBackwardButton"), QStringLiteral("gobackward.10"));
    m_skipBackward->setParent(buttons);
    connect(m_skipBackward, &QAbstractButton::clicked, this, [this] { m_toolbar->skipBackward(); });
    m_playPause = makeButton(QStringLiteral("playPauseButton"), QStringLiteral("play.fill"), true);
    m_playPause->setParent(buttons);
    connect(m_playPause, &QAbstractButton::clicked, this, [this] { m_toolbar->togglePlayback(); });
    m_skipForward = makeButton(QStringLiteral("skipForwardButton"), QStringLiteral("goforward.10"));
    m_skipForward->setParent(buttons);
    connect(m_skipForward, &QAbstractButton::clicked, this, [this] { m_toolbar->skipForward(); });
    buttonsLayout->addWidget(m_skipBackward);
    buttonsLayout->addWidget(m_playPause);
    buttonsLayout->addWidget(m_skipForward);
    m_next = makeButton(QStringLiteral("player_next_media"), QStringLiteral("forward.end.fill"));
    m_next->setHelp(localized(QStringLiteral("next_media")));
    connect(m_next, &QAbstractButton::clicked, this, [this] { m_toolbar->playNext(); });
    m_previous->setParent(m_transport);
    m_next->setParent(m_transport);
    m_transportLayout->addWidget(m_previous);
    m_transportLayout->addWidget(buttons);
    m_transportLayout->addWidget(m_next);
    controls->addWidget(m_transport);

    controls->addSpacing(8);
    controls->addStretch(1);

    auto* speed = new SpeedButton(this);
    speed->setObjectName(QStringLiteral("speedButton"));
    quorvel::setHelp(speed, localized(QStringLiteral("playback_speed")));
    connect(speed, &QAbstractButton::clicked, this, [this] { m_toolbar->toggleSpeed(); });
    m_speed = speed;
    controls->addWidget(m_speed);

    // Holds the place for a button supplied later through setToolsMenuButton(), so its position in
    // the row does not depend on when it arrives.
    m_toolsSlot = new QWidget(this);
    m_toolsSlot->setObjectName(QStringLiteral("toolsMenuSlot"));
    auto* slotLayout = new QHBoxLayout(m_toolsSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    controls->addWidget(m_toolsSlot);

    m_queue = makeButton(QStringLiteral("queueButton"), QStringLiteral("list.bullet"));
    m_queue->setHelp(localized(QStringLiteral("queue_and_history")));
    connect(m_queue, &QAbstractButton::clicked, this, [this] { m_toolbar->toggleQueue(); });
    controls->addWidget(m_queue);

    m_audio = makeButton(QStringLiteral("audioTrackButton"), QStringLiteral("waveform"));
    m_audio->setHelp(localized(QStringLiteral("audio_track")));
    connect(m_audio, &QAbstractButton::clicked, this, [this] { m_toolbar->toggleAudio(); });
    controls->addWidget(m_audio);

    m_subtitles = makeButton(QStringLiteral("subtitlesButton"), QStringLiteral("captions.bubble"));
    m_subtitles->setHelp(localized(QStringLiteral("subtitles")));
    connect(m_subtitles, &QAbstractButton::clicked, this, [this] { m_toolbar->toggleSubtitles(); });
    controls->addWidget(m_subtitles);

    // No help text here: it depends on the picture-in-picture state and is set by refresh(), as it
    // is for the skip and play buttons.
    m_pip = makeButton(QStringLiteral("pipButton"), QStringLiteral("pip.enter"));
    connect(m_pip, &QAbstractButton::clicked, this, [this] { m_toolbar->togglePictureInPicture(); });
    controls->addWidget(m_pip);

    m_fullScreen = makeButton(QStringLiteral("fullScreenButton"), QStringLiteral("arrow.up.left.and.arrow.down.right"));
    m_fullScreen->setHelp(localized(QStringLiteral("full_screen")));
    connect(m_fullScreen, &QAbstractButton::clicked, this, [this] {
        // Without a video surface the bar itself serves as the starting point for finding the
        // window.
        toggleFullScreen(m_model.engine().surface() ? m_model.engine().surface() : this);
    });
    controls->addWidget(m_fullScreen);

    // Connected after the widgets are built, because refresh() uses them without null checks.
    connect(m_toolbar.get(), &PlaybackToolbarModel::changed, this, &PlaybackToolbar::refresh);
    connect(m_toolbar.get(), &PlaybackToolbarModel::seekPositionChanged, this, &PlaybackToolbar::refreshSeekPosition);
    // The bar is normally not visible yet, so this returns early and showEvent() does the first
    // real fill.
    refresh();
    refreshSeekPosition();
}

PlaybackToolbar::~PlaybackToolbar()
{
    // The popovers are windows of their own; they go with the bar, quietly.
    for (Popover* popover : {m_volumePopover.data(), m_speedPopover.data(), m_audioPopover.data()}) {
        // Null when the popover was never opened or is already deleted.
        if (popover) {
            // Cuts the `closed` connection first. Its handler calls into the model and from there
            // refresh(), which must not run on a bar being destroyed.
            popover->disconnect(this);
            delete popover;
        }
    }
}

// The button starts as a child of the toolbar, which owns it until it is moved to another parent;
// the caller places it in a layout.
ToolbarIconButton* PlaybackToolbar::makeButton(const QString& objectName, const QString& symbol, bool prominent)
{
    auto* button = new ToolbarIconButton(symbol, prominent, this);
    button->setObjectName(objectName);
    return button;
}

void PlaybackToolbar::setCompact(bool compact) { m_toolbar->setCompact(compact); }

// Takes ownership of the button and deletes the one it replaces; null just empties the slot. The
// button must not be the one already in the slot, because the old content is deleted before the
// new is added.
void PlaybackToolbar::setToolsMenuButton(QWidget* button)
{
    auto* layout = m_toolsSlot->layout();
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (button) {
        button->setParent(m_toolsSlot);
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button);
        // setParent() hides a widget, so it has to be shown again.
        button->show();
    }
}

// The visible bar without its shadow room. A widget of 800 x 120 gives a bar of 772 x 92 at (14,
// 8). Both painting and popover placement rely on it.
QRect PlaybackToolbar::barRect() const
{
    return rect().adjusted(shadowSide, shadowTop, -shadowSide, -shadowBottom);
}

void PlaybackToolbar::toggleFullScreen(QWidget* widget)
{
    QWidget* window = widget ? widget->window() : nullptr;
    // A widget that is its own window is not embedded in a player window, so nothing is switched;
    // the same goes for null.
    if (!window || window == widget) {
        return;
    }
    quorvel::toggleFullScreen(window);
}

// The light path for position changes. During a scrub it alone moves the slider and the elapsed
// text from the model, as refresh() then leaves the slider be; otherwise the elapsed text waits
// for refresh().
void PlaybackToolbar::refreshSeekPosition()
{
    m_slider->setValue(m_toolbar->seekPosition());
    if (m_toolbar->scrubbing()) {
        setText(m_elapsed, m_toolbar->elapsedText());
    }
}

void PlaybackToolbar::refresh()
{
    const PlaybackToolbarModel& t = *m_toolbar;
    // A hidden bar is redrawn when it shows again; nothing is laid out or painted meanwhile.
    if (!isVisible()) {
        // Still needed while hidden: a popover whose flag has been cleared must close. None can
        // open here, as syncPopovers() requires a visible bar for that.
        syncPopovers();
        return;
    }

    setShown(m_timelineRow, t.timelineShown());
    if (t.timelineShown()) {
        setText(m_elapsed, t.elapsedText());
        setText(m_duration, t.durationText());
        // The range comes before the value, so that the knob's position is worked out against the
        // new maximum.
        m_slider->setRange(t.sliderMaximum());
        m_slider->setEnabled(t.sliderEnabled());
        if (!t.scrubbing()) {
            m_slider->setValue(t.seekPosition());
        }
    }

    m_volume->setSymbolName(t.volumeSymbol());
    setShown(m_library, t.libraryButtonShown());

    setShown(m_status, t.statusShown());
    if (t.statusShown()) {
        const bool live = t.statusIsLive();
        setText(m_statusText, localized(t.statusKey()));
        const QFont font = live ? Theme::font(TextStyle::Callout, QFont::Medium) : Theme::font(TextStyle::Callout);
        // Only the live state uses the medium weight; comparing first avoids setting an equal font
        // on each refresh.
        if (m_statusText->font() != font) {
            m_statusText->setFont(font);
        }
        setShown(m_statusSymbol, live);
    }

    // Transport.
    const bool skip = t.skipShown();
    setShown(m_skipBackward, skip);
    setShown(m_skipForward, skip);
    // Symbols and help are read only while the buttons are shown; hidden ones keep their last
    // state.
    if (skip) {
        m_skipBackward->setSymbolName(t.skipBackwardSymbol());
        m_skipForward->setSymbolName(t.skipForwardSymbol());
        m_skipBackward->setHelp(t.skipBackwardHelp());
        m_skipForward->setHelp(t.skipForwardHelp());
        m_skipBackward->setEnabled(t.skipEnabled());
        m_skipForward->setEnabled(t.skipEnabled());
    }
    m_playPause->setSymbolName(t.playSymbol());
    m_playPause->setHelp(localized(t.playHelpKey()));
    m_playPause->setEnabled(t.playEnabled());
    const bool queue = t.queueTransportShown();
    setShown(m_previous, queue);
    setShown(m_next, queue);
    m_previous->setEnabled(t.previousEnabled());
    m_next->setEnabled(t.nextEnabled());
    const int spacing = t.compact() ? 6 : 14;
    if (m_transportLayout->spacing() != spacing) {
        m_transportLayout->setSpacing(spacing);
    }

    setShown(m_speed, t.speedShown());
    m_speed->setEnabled(t.speedEnabled());
    if (m_speed->text() != t.rateText()) {
        m_speed->setText(t.rateText());
        // The accessible name stays the fixed "playback speed" text, so the rate itself is given
        // as the description.
        m_speed->setAccessibleDescription(t.rateText());
    }

    m_queue->setEnabled(t.queueEnabled());
    m_queue->setActive(t.queueActive());
    setShown(m_audio, t.audioShown());
    m_audio->setEnabled(t.audioEnabled());
    m_subtitles->setEnabled(t.subtitlesEnabled());
    m_subtitles->setActive(t.showsSubtitles());
    setShown(m_pip, t.pipShown());
    m_pip->setEnabled(t.pipEnabled());
    m_pip->setSymbolName(t.pipSymbol());
    m_pip->setActive(m_model.ownsPiP());
    m_pip->setHelp(localized(t.pipHelpKey()));

    // Set only while the volume popover is open; this label and m_volumeSlider are assigned and
    // cleared together.
    if (m_volumePercent) {
        setText(m_volumePercent, t.volumePercent());
        // During a drag the user's hand leads, and a session volume that lags behind must not pull
        // the knob back.
        if (m_volumeSlider && !m_volumeSlider->isDragging()) {
            m_volumeSlider->setValue(m_model.session().snapshot().volume);
        }
        m_volumeSlider->setAccessibleDescription(t.volumePercent());
    }
    syncPopovers();
}

// Shows `content` in a new popover above `anchor` and records it in `popover`. However it gets
// closed, `closed` runs so that the caller can reset the model's flag.
Popover* PlaybackToolbar::openPopover(QPointer<Popover>& popover, QWidget* anchor, QWidget* content, int margin,
                                      std::function<void()> closed)
{
    auto* made = new Popover(anchor);
    // Above the bar, over the video: the bar sits at the window's bottom edge.
    made->setPreferredEdge(Popover::Edge::Above);
    // Measures from the anchor up to the bar's top edge, so the popover clears the whole bar and
    // not just the button. With the anchor at y = 60 and the bar's top at 8, the gap is 60 - 8 + 6
    // = 58, which ends 6 px above the bar.
    made->setGap(std::max(6, anchor->mapTo(this, QPoint(0, 0)).y() - barRect().top() + 6));
    // A click outside closes it without reaching the button below, so the same click cannot
    // open it again.
    made->setAttribute(Qt::WA_NoMouseReplay, true);
    made->setContentMargin(margin);
    made->setContentWidget(content);
    // Recorded before it is shown, so that a refresh() during showing finds it and does not open a
    // second one.
    popover = made;
    connect(made, &Popover::closed, this, [made, closed = std::move(closed)] {
        // Deletion is deferred because the popover is still in the middle of emitting this signal.
        // The recorded QPointer becomes null once the deletion has happened.
        made->deleteLater();
        closed();
    });
    made->showAnchored();
    return made;
}

// Brings each popover in line with its model flag: flag set and none open creates one, flag
// cleared closes it. Closing from the outside takes the reverse way, as the closed handler clears
// the flag. Without that step the next refresh() would open the popover again.
void PlaybackToolbar::syncPopovers()
{
    PlaybackToolbarModel& t = *m_toolbar;
    // Volume.
    if (t.showsVolume() && !m_volumePopover && isVisible()) {
        auto* panel = new QWidget;
        panel->setObjectName(QStringLiteral("volumePanel"));
        panel->setFixedWidth(180);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto* header = new QHBoxLayout;
        header->addWidget(new QLabel(localized(QStringLiteral("volume"))));
        header->addStretch(1);
        m_volumePercent = new QLabel(t.volumePercent());
        m_volumePercent->setObjectName(QStringLiteral("volumePercent"));
        m_volumePercent->setFont(Theme::monospacedDigitFont(TextStyle::Body));
        QPalette secondary = m_volumePercent->palette();
        secondary.setColor(QPalette::WindowText, Theme::color(ThemeColor::Secondary));
        m_volumePercent->setPalette(secondary);
        header->addWidget(m_volumePercent);
        layout->addLayout(header);
        m_volumeSlider = new PlaybackSlider;
        m_volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
        m_volumeSlider->setAccessibleName(localized(QStringLiteral("volume")));
        // Volume runs from 0 to 100 here, so slider values need no conversion on their way to the
        // model.
        m_volumeSlider->setRange(100);
        m_volumeSlider->setValue(m_model.session().snapshot().volume);
        connect(m_volumeSlider, &PlaybackSlider::valueEdited, this, [this](double v) { m_toolbar->setVolume(v); });
        connect(m_volumeSlider, &PlaybackSlider::editingChanged, this,
                [this](bool e) { m_toolbar->volumeEditingChanged(e); });
        layout->addWidget(m_volumeSlider);
        openPopover(m_volumePopover, m_volume, panel, 16, [this] {
            // Cleared first, because the model calls below may lead to refresh(), which would
            // otherwise keep updating a panel about to be deleted.
            m_volumePercent = nullptr;
            m_volumeSlider = nullptr;
            // Ends an edit that was still running when the popover closed.
            m_toolbar->volumeEditingChanged(false);
            m_toolbar->setShowsVolume(false);
        });
    } else if (!t.showsVolume() && m_volumePopover) {
        m_volumePopover->close();
    }
    // Speed.
    if (t.showsSpeed() && !m_speedPopover && isVisible()) {
        // Choosing a speed only clears the flag; the popover is then closed from here when the
        // model reports the change.
        auto* view = new PlaybackSpeedView(m_model.session(), [this] { m_toolbar->setShowsSpeed(false); });
        // Margin 0, since the speed view brings its own 8 px; the volume panel has none and asks
        // for 16.
        openPopover(m_speedPopover, m_speed, view, 0, [this] { m_toolbar->setShowsSpeed(false); });
    } else if (!t.showsSpeed() && m_speedPopover) {
        m_speedPopover->close();
    }
    // Audio track.
    if (t.showsAudio() && !m_audioPopover && isVisible()) {
        auto* view = new TrackControlsView(m_model.session(), [this] { m_toolbar->setShowsAudio(false); });
        openPopover(m_audioPopover, m_audio, view, 0, [this] { m_toolbar->setShowsAudio(false); });
    } else if (!t.showsAudio() && m_audioPopover) {
        m_audioPopover->close();
    }
}

void PlaybackToolbar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bar = QRectF(barRect());
    // A soft shadow: a few widening outlines, fainter outwards, 6 px down.
    p.setPen(Qt::NoPen);
    // Painted from the outside in, each outline 2 px smaller and darker than the last. Alpha rises
    // from about 0.008 at i = 7 to 0.055 at i = 1, and the overlapping layers reach about 0.20 in
    // the middle.
    constexpr int steps = 7;
    for (int i = steps; i >= 1; --i) {
        const qreal grow = i * 2.0;
        p.setBrush(Theme::black(0.24 / steps * (1.0 - double(i - 1) / steps) * 1.6));
        // The largest outline grows by 14 and sits 6 lower, so it reaches 14 px sideways, 8 above
        // and 20 below, exactly the room left by the shadow constants. The radius grows too,
        // keeping the corners concentric.
        p.drawRoundedRect(bar.translated(0, 6).adjusted(-grow, -grow, grow, grow), barRadius + grow, barRadius + grow);
    }
    // Ultra-thin material, then black at 0.55, then the hairline.
    QPainterPath shape;
    shape.addRoundedRect(bar, barRadius, barRadius);
    // The two fills add up to an opacity of 1 - 0.65 x 0.45, about 0.71, so the video still shows
    // through.
    p.fillPath(shape, Theme::black(0.35));
    p.fillPath(shape, Theme::black(0.55));
    p.setPen(QPen(Theme::white(0.12), 0.5));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the hairline's outer edge meets the edge of the bar.
    p.drawRoundedRect(bar.adjusted(0.25, 0.25, -0.25, -0.25), barRadius, barRadius);
}

void PlaybackToolbar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Catches up on what refresh() skipped while hidden. It runs before the position update
    // because it sets the slider's range.
    refresh();
    refreshSeekPosition();
}

} // namespace quorvel
