/*
 * Builds the panel's widgets once, then keeps them in step with the model. User input goes from a
 * widget's signal to `m_model`, and the model's `changed` signal comes back through `refresh`,
 * which writes the model's state into the widgets. The delay field stands apart: while it has
 * focus `refresh` leaves its text alone, and `takeTypedDelay` carries that text to the model
 * before another action builds on it. `m_refreshing` marks the time in which `refresh` is writing,
 * so the slider does not report those writes as edits. Showing and hiding the panel are passed on
 * to the model as `appeared` and `disappeared`.
 */
#include "app/player/SubtitleSettingsView.h"

#include "app/kit/IconButton.h"
#include "app/kit/SmallWidgets.h"
#include "app/kit/Theme.h"
#include "app/player/TrackControlsView.h"
#include "playback/PlayerSession.h"
#include "platform/Strings.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// The slider works in tenths of a percent, so a drag moves smoothly.
constexpr int kSliderScale = 10;

QLabel* label(const QString& text, QWidget* parent, ThemeColor color = ThemeColor::Primary,
              QFont::Weight weight = QFont::Normal)
{
    auto* made = new QLabel(text, parent);
    made->setFont(Theme::font(TextStyle::Body, weight));
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, Theme::color(color));
    // The call above sets the colour for all palette groups, so the disabled colour has to be set
    // after it or it would be overwritten. It is what dims the labels of a section that `refresh`
    // disables.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Theme::color(ThemeColor::Tertiary));
    made->setPalette(palette);
    return made;
}

// `help` is a string key with two uses: as it stands it becomes the object name, and localized it
// becomes the tooltip and the accessible name. The button takes no focus, so a click on it does
// not pull the focus out of the delay field.
IconButton* symbolButton(const char* symbol, const char* help, QSize frame, QWidget* parent)
{
    auto* button = new IconButton(QString::fromLatin1(symbol), parent);
    button->setObjectName(QString::fromLatin1(help));
    button->setFocusPolicy(Qt::NoFocus);
    button->setPadding(0);
    button->setFixedSize(frame);
    button->setToolTip(localized(QString::fromLatin1(help)));
    button->setAccessibleName(localized(QString::fromLatin1(help)));
    return button;
}

// One segment of the slot chooser.
QPushButton* segment(const char* key, QWidget* parent)
{
    auto* button = new QPushButton(localized(QString::fromLatin1(key)), parent);
    button->setObjectName(QString::fromLatin1(key));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(Theme::font(TextStyle::Body));
    button->setMinimumHeight(24);
    // `HexArgb` keeps the alpha in the colour's name; the default format would drop it and make
    // translucent colours opaque.
    const QString selected = Theme::white(0.22).name(QColor::HexArgb);
    const QString text = Theme::color(ThemeColor::Primary).name(QColor::HexArgb);
    const QString faint = Theme::color(ThemeColor::Tertiary).name(QColor::HexArgb);
    // The markers follow the order of the arguments, not of the text: %1 is the checked
    // background, %2 the text colour and %3 the disabled text.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 5px; padding: 3px 8px;"
                                         " background: transparent; color: %2; }"
                                         " QPushButton:checked { background: %1; }"
                                         " QPushButton:disabled { color: %3; }")
                              .arg(selected, text, faint));
    return button;
}

} // namespace

SubtitleSettingsView::SubtitleSettingsView(PlayerModel& model, PlayerSession& session, std::function<void()> close,
                                           QWidget* parent)
    : QWidget(parent), m_model(model, session, std::move(close))
{
    setObjectName(QStringLiteral("SubtitleSettingsView"));
    setFont(Theme::font(TextStyle::Body));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(18, 14, 18, 14);
    QLabel* title = label(localized(QStringLiteral("subtitles")), header);
    title->setFont(Theme::font(TextStyle::Title3, QFont::DemiBold));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    IconButton* closeButton = symbolButton("xmark", "close_settings", {24, 24}, header);
    closeButton->setColor(Theme::color(ThemeColor::Secondary));
    headerRow->addWidget(closeButton);
    connect(closeButton, &QAbstractButton::clicked, this, [this] { m_model.close(); });
    root->addWidget(header);
    root->addWidget(makeDivider(this));

    // Everything below the header.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Holds everything but the header, so `refresh` can switch it off as one while the close
    // button goes on working.
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(20);
    scroll->setWidget(m_content);
    root->addWidget(scroll, 1);

    // 1. The slot chooser.
    auto* slotChooser = new QWidget(m_content);
    slotChooser->setObjectName(QStringLiteral("subtitle_slots"));
    auto* slotRow = new QHBoxLayout(slotChooser);
    slotRow->setContentsMargins(2, 2, 2, 2);
    slotRow->setSpacing(2);
    slotChooser->setAutoFillBackground(true);
    QPalette slotPalette = slotChooser->palette();
    slotPalette.setColor(QPalette::Window, Theme::color(ThemeColor::ControlBackground));
    slotChooser->setPalette(slotPalette);
    m_primaryButton = segment("primary_subtitle", slotChooser);
    m_secondaryButton = segment("secondary_subtitle", slotChooser);
    auto* group = new QButtonGroup(slotChooser);
    // Exclusive, so a click on the segment that is already checked cannot leave both unchecked.
    group->setExclusive(true);
    group->addButton(m_primaryButton);
    group->addButton(m_secondaryButton);
    slotRow->addWidget(m_primaryButton, 1);
    slotRow->addWidget(m_secondaryButton, 1);
    // The segments take no focus, so the delay field may still be in the middle of an edit here.
    // Its text belongs to the slot shown until now and has to reach the model before the slot
    // changes; the other way round it would land on the new slot.
    connect(m_primaryButton, &QAbstractButton::clicked, this, [this] {
        takeTypedDelay();
        m_model.setSecondary(false);
    });
    connect(m_secondaryButton, &QAbstractButton::clicked, this, [this] {
        takeTypedDelay();
        m_model.setSecondary(true);
    });
    stack->addWidget(slotChooser);

    // 2. The track.
    auto* trackSection = new QWidget(m_content);
    auto* trackStack = new QVBoxLayout(trackSection);
    trackStack->setContentsMargins(0, 0, 0, 0);
    trackStack->setSpacing(10);
    trackStack->addWidget(label(localized(QStringLiteral("subtitle_track")), trackSection, ThemeColor::Primary,
                                QFont::DemiBold));
    m_trackPicker = new QComboBox(trackSection);
    m_trackPicker->setObjectName(QStringLiteral("subtitle_track"));
    m_trackPicker->setAccessibleName(localized(QStringLiteral("subtitle_track")));
    m_trackPicker->setFocusPolicy(Qt::NoFocus);
    // The width asked for comes from the minimum of 12 characters, not from the longest entry, so
    // a long track title cannot widen the panel.
    m_trackPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_trackPicker->setMinimumContentsLength(12);
    trackStack->addWidget(m_trackPicker);
    // `activated` is sent for the user's choice only, unlike `currentIndexChanged`. That lets
    // `refreshTracks` clear, fill and select without sending a track choice back to the model. The
    // item's data is the track id, and the off row carries an empty one.
    connect(m_trackPicker, &QComboBox::activated, this,
            [this](int index) { m_model.selectTrack(m_trackPicker->itemData(index).toString()); });
    m_noTracks = label(localized(QStringLiteral("no_subtitle_tracks")), trackSection, ThemeColor::Secondary);
    m_noTracks->setObjectName(QStringLiteral("no_subtitle_tracks"));
    m_noTracks->setWordWrap(true);
    trackStack->addWidget(m_noTracks);
    auto* importButton = new IconButton(QStringLiteral("plus"), trackSection);
    importButton->setObjectName(QStringLiteral("import_subtitles"));
    importButton->setText(localized(QStringLiteral("import_subtitles")));
    importButton->setFocusPolicy(Qt::NoFocus);
    importButton->setColor(Theme::color(ThemeColor::Accent));
    importButton->setPadding(2);
    trackStack->addWidget(importButton, 0, Qt::AlignLeft);
    connect(importButton, &QAbstractButton::clicked, this, [this] { m_model.importSubtitles(); });
    stack->addWidget(trackSection);

    stack->addWidget(makeDivider(m_content));

    // Why the secondary slot's delay and position are off, where the engine has none for it.
    m_timingUnavailable = label(localized(QStringLiteral("secondary_subtitle_timing_unavailable")), m_content,
                                ThemeColor::Secondary);
    m_timingUnavailable->setObjectName(QStringLiteral("subtitle_timing_unavailable"));
    m_timingUnavailable->setWordWrap(true);
    stack->addWidget(m_timingUnavailable);

    // 4. The delay.
    m_delaySection = new QWidget(m_content);
    m_delaySection->setObjectName(QStringLiteral("subtitle_delay_section"));
    auto* delayStack = new QVBoxLayout(m_delaySection);
    delayStack->setContentsMargins(0, 0, 0, 0);
    delayStack->setSpacing(8);
    auto* delayRow = new QHBoxLayout;
    delayRow->setSpacing(8);
    delayRow->addWidget(label(localized(QStringLiteral("subtitle_delay")), m_delaySection, ThemeColor::Primary,
                              QFont::DemiBold));
    delayRow->addStretch(1);
    auto* stepper = new QWidget(m_delaySection);
    stepper->setObjectName(QStringLiteral("subtitle_delay_control"));
    auto* stepperRow = new QHBoxLayout(stepper);
    stepperRow->setContentsMargins(4, 0, 4, 0);
    stepperRow->setSpacing(4);
    IconButton* earlier = symbolButton("minus", "subtitle_earlier", {24, 28}, stepper);
    IconButton* later = symbolButton("plus", "subtitle_later", {24, 28}, stepper);
    m_delayField = new QLineEdit(stepper);
    m_delayField->setObjectName(QStringLiteral("subtitle_delay"));
    m_delayField->setAccessibleName(localized(QStringLiteral("subtitle_delay")));
    m_delayField->setFrame(false);
    m_delayField->setAlignment(Qt::AlignCenter);
    m_delayField->setFont(Theme::monospacedDigitFont(TextStyle::Body));
    m_delayField->setFixedWidth(48);
    QPalette fieldPalette = m_delayField->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    m_delayField->setPalette(fieldPalette);
    // The start and end of an edit are read from the field's focus events, which `eventFilter`
    // passes to the model.
    m_delayField->installEventFilter(this);
    stepperRow->addWidget(earlier);
    stepperRow->addWidget(m_delayField);
    stepperRow->addWidget(label(localized(QStringLiteral("seconds_unit")), stepper, ThemeColor::Secondary));
    stepperRow->addWidget(later);
    // The same filter paints this plain widget's background, which spares it a class of its own.
    stepper->installEventFilter(this);
    delayRow->addWidget(stepper);
    IconButton* resetDelay = symbolButton("arrow.counterclockwise", "reset", {22, 20}, m_delaySection);
    // Replaces the name `symbolButton` gave it, since both reset buttons are made from the key
    // "reset" and could not be told apart by name.
    resetDelay->setObjectName(QStringLiteral("reset_delay"));
    delayRow->addWidget(resetDelay);
    delayStack->addLayout(delayRow);
    QLabel* delayHint = label(localized(QStringLiteral("subtitle_delay_hint")), m_delaySection, ThemeColor::Secondary);
    delayHint->setWordWrap(true);
    delayStack->addWidget(delayHint);
    stack->addWidget(m_delaySection);
    // The typed text goes in first, so the step is not taken from an older value. With 1.5 in the
    // field, the model gets 1.5 and then a step of -0.1. The later button works the same way.
    connect(earlier, &QAbstractButton::clicked, this, [this] {
        takeTypedDelay();
        m_model.stepDelay(-0.1);
    });
    connect(later, &QAbstractButton::clicked, this, [this] {
        takeTypedDelay();
        m_model.stepDelay(0.1);
    });
    connect(resetDelay, &QAbstractButton::clicked, this, [this] {
        takeTypedDelay();
        m_model.resetDelay();
    });
    // `textEdited` is sent for the user's edits but not for `setText`, so text written by
    // `refresh` is never read back as typing.
    connect(m_delayField, &QLineEdit::textEdited, this, [this] { takeTypedDelay(); });
    // The field keeps its focus after Return, and `refresh` skips a focused field. The text is
    // therefore rewritten here, to show the delay the model now holds with its one decimal.
    connect(m_delayField, &QLineEdit::returnPressed, this, [this] {
        takeTypedDelay();
        m_model.applyDelay();
        m_delayField->setText(delayText());
    });
    // Dropping the focus sends the field a FocusOut, so an edit that is still open ends through
    // `eventFilter` like any other.
    connect(&m_model, &SubtitleSettingsModel::delayFocusReleased, this, [this] {
        if (m_delayField->hasFocus())
            m_delayField->clearFocus();
    });

    // 5. The position.
    m_positionSection = new QWidget(m_content);
    m_positionSection->setObjectName(QStringLiteral("subtitle_position_section"));
    auto* positionStack = new QVBoxLayout(m_positionSection);
    positionStack->setContentsMargins(0, 0, 0, 0);
    positionStack->setSpacing(10);
    auto* positionRow = new QHBoxLayout;
    positionRow->addWidget(label(localized(QStringLiteral("subtitle_position")), m_positionSection,
                                 ThemeColor::Primary, QFont::DemiBold));
    positionRow->addStretch(1);
    m_positionValue = label({}, m_positionSection, ThemeColor::Secondary);
    m_positionValue->setObjectName(QStringLiteral("subtitle_position_value"));
    m_positionValue->setFont(Theme::monospacedDigitFont(TextStyle::Body));
    positionRow->addWidget(m_positionValue);
    IconButton* resetPosition = symbolButton("arrow.counterclockwise", "reset", {22, 20}, m_positionSection);
    resetPosition->setObjectName(QStringLiteral("reset_position"));
    positionRow->addWidget(resetPosition);
    positionStack->addLayout(positionRow);
    m_positionSlider = new QSlider(Qt::Horizontal, m_positionSection);
    m_positionSlider->setObjectName(QStringLiteral("subtitle_position"));
    m_positionSlider->setAccessibleName(localized(QStringLiteral("subtitle_position")));
    m_positionSlider->setFocusPolicy(Qt::NoFocus);
    // Slider values run from 0 to 1000 for 0 to 100 percent, and a page step is 10 percent. A
    // value of 875 reaches the model as 87.5.
    m_positionSlider->setRange(0, 100 * kSliderScale);
    m_positionSlider->setPageStep(10 * kSliderScale);
    positionStack->addWidget(m_positionSlider);
    auto* ends = new QHBoxLayout;
    ends->addWidget(label(localized(QStringLiteral("position_top")), m_positionSection, ThemeColor::Secondary));
    ends->addStretch(1);
    ends->addWidget(label(localized(QStringLiteral("position_bottom")), m_positionSection, ThemeColor::Secondary));
    positionStack->addLayout(ends);
    QLabel* positionHint =
        label(localized(QStringLiteral("subtitle_position_hint")), m_positionSection, ThemeColor::Secondary);
    positionHint->setWordWrap(true);
    positionStack->addWidget(positionHint);
    stack->addWidget(m_positionSection);
    // Press and release enclose a drag, so the model can take the many `setPosition` calls between
    // them as one edit.
    connect(m_positionSlider, &QSlider::sliderPressed, this, [this] { m_model.positionEditingChanged(true); });
    connect(m_positionSlider, &QSlider::sliderReleased, this, [this] { m_model.positionEditingChanged(false); });
    connect(m_positionSlider, &QSlider::valueChanged, this, [this](int value) {
        // `valueChanged` is also sent when `refresh` sets the slider. Without this check a model
        // position of 33.33 would be put on the slider as 333 and come straight back as an edit to
        // 33.3.
        if (m_refreshing)
            return;
        m_model.setPosition(static_cast<double>(value) / kSliderScale);
        // A click on the groove or a key moves it in one step: that is a whole edit.
        if (!m_positionSlider->isSliderDown()) {
            m_model.positionEditingChanged(true);
            m_model.positionEditingChanged(false);
        }
    });
    connect(resetPosition, &QAbstractButton::clicked, this, [this] { m_model.resetPosition(); });

    stack->addStretch(1);

    // Connected once all widgets exist, because `refresh` uses nearly every one of them without a
    // null check. The direct call then fills in the first state along the same path as later
    // changes.
    connect(&m_model, &SubtitleSettingsModel::changed, this, &SubtitleSettingsView::refresh);
    refresh();
}

// This has to be done in the body, where `m_model` is still alive and calls still reach this
// class. By the time the QWidget base is destroyed the model is gone and this class's `hideEvent`
// can no longer be called. The visibility check keeps a panel that is already hidden from
// reporting again.
SubtitleSettingsView::~SubtitleSettingsView()
{
    // Going away while shown is a way of hiding too.
    if (isVisible())
        m_model.disappeared();
}

// Written with the default locale, the same one `takeTypedDelay` reads with, so the decimal sign
// matches in both directions: 0.5 shows as "0,5" under a German locale.
QString SubtitleSettingsView::delayText() const
{
    return QLocale().toString(m_model.delay(), 'f', 1);
}

// Outside an edit the field only holds a rounded copy of the model's delay, and reading that back
// would lose precision: 0.26 is shown as "0.3". Hence nothing happens unless the model says the
// delay is being edited, and callers may call this at any time.
void SubtitleSettingsView::takeTypedDelay()
{
    if (!m_model.editingDelay())
        return;
    bool ok = false;
    const double typed = QLocale().toDouble(m_delayField->text().trimmed(), &ok);
    // A failed conversion returns 0, which would look like a typed zero. Text that is no number,
    // such as an empty field or a lone minus sign, is handed over as NaN instead.
    m_model.setDelay(ok ? typed : std::numeric_limits<double>::quiet_NaN());
}

// Watches two widgets: the delay field for its focus and the stepper for its painting. The base
// class's result is returned, so the events still go on to the widgets themselves.
bool SubtitleSettingsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_delayField) {
        if (event->type() == QEvent::FocusIn) {
            m_model.setEditingDelay(true);
        } else if (event->type() == QEvent::FocusOut && m_model.editingDelay()) {
            // The text has to be taken before the flag is cleared, as `takeTypedDelay` does
            // nothing once the edit is over.
            takeTypedDelay();
            m_model.setEditingDelay(false);
        }
    } else if (event->type() == QEvent::Paint) {
        // The delay control's rounded background.
        auto* stepper = static_cast<QWidget*>(watched);
        QPainter painter(stepper);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::white(0.06));
        painter.drawRoundedRect(QRectF(stepper->rect()), 6, 6);
    }
    return QWidget::eventFilter(watched, event);
}

void SubtitleSettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Theme::paintRegularMaterial(painter, QRectF(rect()), 0);
}

void SubtitleSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model.appeared();
}

void SubtitleSettingsView::hideEvent(QHideEvent* event)
{
    // Comes before `disappeared`, so that an edit still open when the panel is hidden reaches the
    // model first.
    takeTypedDelay();
    m_model.disappeared();
    QWidget::hideEvent(event);
}

void SubtitleSettingsView::refreshTracks()
{
    // Rebuilt only when the list of tracks changed, so an open picker is left alone.
    QStringList ids{QString()};
    QStringList texts{localized(QStringLiteral("track_off"))};
    for (const PlaybackTrack& track : m_model.subtitleTracks()) {
        ids << track.id;
        texts << trackDisplayLabel(track);
    }
    // Texts are compared as well as ids, so a track that keeps its id but gets another label is
    // picked up too. Two tracks make three rows, counting the off row at index 0.
    bool same = m_trackPicker->count() == ids.size();
    for (int i = 0; same && i < ids.size(); ++i)
        same = m_trackPicker->itemData(i).toString() == ids[i] && m_trackPicker->itemText(i) == texts[i];
    if (!same) {
        m_trackPicker->clear();
        for (int i = 0; i < ids.size(); ++i)
            m_trackPicker->addItem(texts[i], ids[i]);
    }
    // `findData` gives -1 for an id that is not in the list, and the picker then falls back to row
    // 0, the off row.
    m_trackPicker->setCurrentIndex(std::max(0, m_trackPicker->findData(m_model.selectedTrack())));
}

void SubtitleSettingsView::refresh()
{
    // Stays set until the last line, so a return added in between would leave the slider's handler
    // ignoring the user.
    m_refreshing = true;
    m_content->setEnabled(m_model.canEdit());
    // An exclusive group ignores `setChecked(false)` on its checked button. When the slot changes
    // to secondary, the first call therefore does nothing and the second one, by checking its
    // button, unchecks the primary.
    m_primaryButton->setChecked(!m_model.secondary());
    m_secondaryButton->setChecked(m_model.secondary());
    refreshTracks();
    m_noTracks->setVisible(m_model.subtitleTracks().isEmpty());
    const bool editable = m_model.timingEditable();
    // A child of a disabled widget is disabled too, so both sections stay off while `m_content` is
    // off, whatever `editable` says.
    m_delaySection->setEnabled(editable);
    m_positionSection->setEnabled(editable);
    m_timingUnavailable->setVisible(!m_model.timingAvailable(m_model.currentSlot()));
    // Text being typed must not be reformatted: a "2" on its way to "2.5" would turn into "2.0" at
    // the next change.
    if (!m_delayField->hasFocus())
        m_delayField->setText(delayText());
    m_positionValue->setText(m_model.positionText());
    // During a drag the handle belongs to the pointer, and setting the value here could pull it
    // away.
    if (!m_positionSlider->isSliderDown())
        m_positionSlider->setValue(static_cast<int>(std::lround(m_model.position() * kSliderScale)));
    m_refreshing = false;
}

} // namespace quorvel
