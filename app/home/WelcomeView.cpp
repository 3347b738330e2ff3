/*
 * Builds and paints what an empty player window shows. WelcomeContent chooses between the full
 * card and the bare actions and builds them anew whenever the model's library changes. The card,
 * WelcomeView, keeps the same three children for its whole life and only lays them out again when
 * history, library visibility or width changes the arrangement. Clicks go from the button and
 * tiles through WelcomeActionsView to the PlayerModel, which does the work. The button and tiles
 * paint themselves from their current state, so a state change needs only a repaint.
 */
#include "app/home/WelcomeView.h"

#include "app/home/HomeWidgets.h"
#include "app/home/PlayerMark.h"
#include "app/home/RecentPlaybackView.h"
#include "app/kit/Durations.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/player/PlayerModel.h"
#include "platform/DesktopAccessibility.h"
#include "platform/Strings.h"
#include "playback/ContinuousPlayback.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// One flag for every tile in the process. It is combined with the desktop setting by "or", so
// false here does not force motion on.
bool g_reduceMotion = false;

// The mark: 64 points, drawn at 1.5 times about its centre.
class MarkView final : public QWidget {
public:
    explicit MarkView(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(96, 80);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const qreal ratio = devicePixelRatioF();
        // Asked for in device pixels and then marked with the ratio, so it stays 96 points wide
        // but sharp: at ratio 2 the image is 192 pixels.
        QImage mark = PlayerMark::image(int(96 * ratio));
        mark.setDevicePixelRatio(ratio);
        // The widget is 80 high and the picture 96, so y is -8 and the widget clips 8 points at
        // the top and at the bottom.
        painter.drawImage(QPointF((width() - 96) / 2.0, (height() - 96) / 2.0), mark);
    }
};

// The open-file button with its shortcut hint at the trailing edge.
class OpenFileButton final : public QPushButton {
public:
    OpenFileButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
    {
        m_hint = QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText);
    }
    const QString& hint() const { return m_hint; }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // The 16 and 6 are the symbol width and gap that paintEvent() uses; change them together.
        return QSize(metrics.horizontalAdvance(text()) + 16 + 6 + 56, metrics.height() + 10 + 12);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::color(ThemeColor::Accent);
        // Down is tested before hover because the pointer is normally over the button while it is
        // held.
        if (isDown())
            fill = fill.darker(120);
        else if (underMouse())
            fill = fill.lighter(110);
        if (!isEnabled())
            fill.setAlphaF(0.45);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(text());
        const int total = 16 + 6 + textWidth;
        // Symbol and text are centred as one group, without regard to the hint. With a width of
        // 300 and a text of 78, the total is 100, the symbol starts at 100 and the text at 122.
        const int x = (width() - total) / 2;
        Symbols::paint(painter, QRectF(x, 0, 16, height()), QStringLiteral("folder"), Qt::white, 16);
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(QRect(x + 22, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        QColor hintColour(Qt::white);
        hintColour.setAlphaF(0.7);
        painter.setPen(hintColour);
        painter.setFont(Theme::font(TextStyle::Caption));
        painter.drawText(rect().adjusted(0, 0, -12, 0), Qt::AlignVCenter | Qt::AlignRight, m_hint);
        // This paintEvent() replaces the style's drawing completely, so the focus ring has to be
        // drawn here or keyboard users would see none.
        if (hasFocus()) {
            painter.setPen(QPen(Theme::white(0.6), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
        }
    }

private:
    QString m_hint;
};

} // namespace

// ---- tile

WelcomeShortcutButton::WelcomeShortcutButton(const QString& titleKey, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setText(localized(titleKey));
    // The object name stays the untranslated key, so the tile can be found by name in every
    // language.
    setObjectName(titleKey);
    setAccessibleName(text());
    setFont(Theme::font(TextStyle::Callout));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    m_pressAnimation.setEasingCurve(QEasingCurve::OutCubic);
    // The animation only feeds m_scale; paintEvent() reads it, so each step has to ask for a
    // repaint.
    connect(&m_pressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toDouble();
        update();
    });
    // Both signals lead to one slot, which reads isDown() itself instead of being told the
    // direction.
    connect(this, &QAbstractButton::pressed, this, &WelcomeShortcutButton::followPressed);
    connect(this, &QAbstractButton::released, this, &WelcomeShortcutButton::followPressed);
}

void WelcomeShortcutButton::setReduceMotion(bool reduce) { g_reduceMotion = reduce; }
bool WelcomeShortcutButton::reduceMotion() { return g_reduceMotion || DesktopAccessibility::shared().reduceMotion(); }

double WelcomeShortcutButton::backgroundOpacity() const
{
    // The pressed case comes first because a pressed tile also counts as highlighted. A disabled
    // tile is neither, so it falls through to 0.045.
    return isPressedTile() ? 0.16 : isHighlighted() ? 0.085 : 0.045;
}

double WelcomeShortcutButton::borderOpacity() const { return isHighlighted() ? 0.12 : 0.0; }

QSize WelcomeShortcutButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The 17 and 8 are the symbol height and the gap that paintEvent() uses. A text 16 high gives
    // 12 + 17 + 8 + 16 + 12 = 65, and the fixed vertical policy holds the tile to that height.
    return QSize(metrics.horizontalAdvance(text()) + 24, 12 + 17 + 8 + metrics.height() + 12);
}

void WelcomeShortcutButton::followPressed()
{
    const bool still = reduceMotion();
    const double target = isPressedTile() && !still ? 0.98 : 1.0;
    // Stopped before the immediate branch too, or a running animation would overwrite the scale
    // set there.
    m_pressAnimation.stop();
    const int ms = still ? 0 : Durations::ms(100);
    // Taken for reduced motion and also when Durations::ms() gives no time; the scale then changes
    // in one step.
    if (ms <= 0) {
        m_scale = target;
        update();
        return;
    }
    m_pressAnimation.setDuration(ms);
    m_pressAnimation.setStartValue(m_scale);
    m_pressAnimation.setEndValue(target);
    m_pressAnimation.start();
}

void WelcomeShortcutButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    const QPointF centre = QRectF(rect()).center();
    // Moving the centre to the origin before scaling makes the tile shrink evenly on all sides. In
    // a tile 100 wide at 0.98, the left edge moves from 0 to 1 and the right from 100 to 99. The
    // layout does not notice, as only the drawing changes.
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
    const QRectF tile = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::white(backgroundOpacity()));
    painter.drawRoundedRect(tile, 10, 10);
    if (borderOpacity() > 0) {
        painter.setPen(QPen(Theme::white(borderOpacity()), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-point inset keeps the 1-wide line inside the widget, and the radius drops from
        // 10 to 9.5 to follow the fill's corner.
        painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    }
    const QColor foreground = Theme::color(isHighlighted() ? ThemeColor::Primary : ThemeColor::Secondary);
    const QFontMetrics metrics(font());
    const qreal contentHeight = 17 + 8 + metrics.height();
    const qreal top = (height() - contentHeight) / 2;
    Symbols::paint(painter, QRectF(0, top, width(), 17), m_symbol, foreground, 17);
    painter.setPen(foreground);
    painter.setFont(font());
    // The 25 is the symbol's 17 plus the gap of 8. The text is shortened to the same width - 8
    // that the rectangle has, so a long translation ends in an ellipsis instead of being cut.
    painter.drawText(QRectF(4, top + 25, width() - 8, metrics.height()), Qt::AlignCenter,
                     metrics.elidedText(text(), Qt::ElideRight, width() - 8));
    if (hasFocus()) {
        painter.setPen(QPen(Theme::color(ThemeColor::Accent), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(tile.adjusted(1, 1, -1, -1), 9, 9);
    }
}

void WelcomeShortcutButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WelcomeShortcutButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WelcomeShortcutButton::changeEvent(QEvent* event)
{
    // A tile disabled while held returns to full size: isPressedTile() is false as soon as
    // isEnabled() is, whatever isDown() still says.
    if (event->type() == QEvent::EnabledChange)
        followPressed();
    QAbstractButton::changeEvent(event);
}

// ---- actions

WelcomeActionsView::WelcomeActionsView(PlayerModel& model, const QString& title, QWidget* parent)
    : QWidget(parent), m_model(&model)
{
    setObjectName(QStringLiteral("WelcomeActionsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(12);
    header->addWidget(new MarkView(this), 0, Qt::AlignHCenter);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("welcomeTitle"));
    m_title->setFont(Theme::font(28, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignCenter);
    header->addWidget(m_title);
    auto* hint = new QLabel(localized(QStringLiteral("drop_media_hint")), this);
    hint->setObjectName(QStringLiteral("drop_media_hint"));
    hint->setFont(Theme::font(TextStyle::Callout));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    setForeground(hint, ThemeColor::Secondary);
    header->addWidget(hint);
    column->addLayout(header);

    auto* open = new OpenFileButton(localized(QStringLiteral("open_file")), this);
    open->setObjectName(QStringLiteral("open_file"));
    open->setFont(Theme::font(TextStyle::Body));
    // OpenFileButton is local to this file and paints its symbol and hint by hand, so these
    // properties are how other code can read them.
    open->setProperty("symbolName", QStringLiteral("folder"));
    open->setProperty("shortcutHint", open->hint());
    // Ctrl+O itself is the main menu's open command (the same panel); a second shortcut on
    // the same key would make both ambiguous.
    connect(open, &QPushButton::clicked, this, [this] {
        // m_model is a QPointer and turns null when the model is destroyed; a late click then does
        // nothing.
        if (m_model)
            m_model->presentOpenPanel(false);
    });
    m_open = open;
    column->addWidget(open);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    m_libraryTile = new WelcomeShortcutButton(QStringLiteral("welcome_library"), QStringLiteral("rectangle.stack"), this);
    connect(m_libraryTile, &QAbstractButton::clicked, this, [this] {
        // showMediaLibrary is a callback that may be unset, so it is tested as well as the model.
        if (m_model && m_model->showMediaLibrary)
            m_model->showMediaLibrary();
    });
    m_networkTile = new WelcomeShortcutButton(QStringLiteral("welcome_network"), QStringLiteral("network"), this);
    // Replaces the accessible name the tile's constructor took from its visible text.
    m_networkTile->setAccessibleName(localized(QStringLiteral("open_network")));
    connect(m_networkTile, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->setShowsNetworkAddress(true);
    });
    tiles->addWidget(m_libraryTile, 1);
    tiles->addWidget(m_networkTile, 1);
    column->addLayout(tiles);
}

void WelcomeActionsView::setTitle(const QString& title) { m_title->setText(title); }

// ---- welcome screen

WelcomeView::WelcomeView(PlayerModel& model, ContinuousPlayback& library, const QString& title, bool wide,
                         QWidget* parent)
    : QWidget(parent), m_model(model), m_library(&library), m_wide(wide)
{
    setObjectName(QStringLiteral("WelcomeView"));
    m_actions = new WelcomeActionsView(model, title, this);
    m_separator = new QWidget(this);
    m_separator->setObjectName(QStringLiteral("separator"));
    m_separator->setAutoFillBackground(true);
    QPalette palette = m_separator->palette();
    palette.setColor(QPalette::Window, Theme::white(0.08));
    m_separator->setPalette(palette);
    // The callback holds a QPointer instead of the reference, so it can tell when the model is
    // gone.
    QPointer<PlayerModel> owner(&model);
    m_recent = new RecentPlaybackView(library, [owner] {
        if (owner && owner->library() && owner->showHistory)
            owner->showHistory();
    }, this);
    // Both signals may come when nothing visible changes; arrange() returns early in that case.
    connect(&library, &ContinuousPlayback::historyChanged, this, &WelcomeView::arrange);
    connect(&model, &PlayerModel::showsLibraryChanged, this, &WelcomeView::arrange);
    // m_arrangement starts at -1, which matches no arrangement, so this first call does lay the
    // children out.
    arrange();
}

void WelcomeView::setWide(bool wide)
{
    if (wide == m_wide)
        return;
    m_wide = wide;
    arrange();
}

// A destroyed library counts as no history, since m_library is a QPointer.
bool WelcomeView::historyPresent() const { return m_library && !m_library->history().isEmpty(); }
bool WelcomeView::recentShown() const { return historyPresent() && !m_model.showsLibrary(); }
bool WelcomeView::sideBySide() const { return recentShown() && m_wide; }

// Boils the state down to one number: 0 for the actions alone, 1 for the list below them, 2 for
// the list beside them. With history present and the library hidden, a narrow view gives 1 and a
// wide one 2; showing the library gives 0 at either width. The layout is replaced only when that
// number changes.
void WelcomeView::arrange()
{
    const int arrangement = sideBySide() ? 2 : recentShown() ? 1 : 0;
    if (arrangement == m_arrangement)
        return;
    m_arrangement = arrangement;
    // A widget can hold only one layout, so the old one must go before the new one is made.
    // Deleting a layout leaves its widgets alive, which lets the same children be added again
    // below.
    delete m_layout;
    const bool side = arrangement == 2;
    m_layout = side ? static_cast<QBoxLayout*>(new QHBoxLayout(this)) : new QVBoxLayout(this);
    const int pad = padding();
    m_layout->setContentsMargins(pad, pad, pad, pad);
    m_layout->setSpacing(side ? 32 : 28);
    if (side) {
        m_actions->setFixedWidth(248);
        m_separator->setFixedSize(1, 300);
    } else {
        // Undoes the fixed width of the side-by-side case, which would otherwise keep the actions
        // at 248 in the column.
        m_actions->setMinimumWidth(0);
        m_actions->setMaximumWidth(QWIDGETSIZE_MAX);
        // The separator turns from an upright line, 1 by 300, into a flat one that is 1 high and
        // as wide as the column.
        m_separator->setMinimumSize(0, 1);
        m_separator->setMaximumSize(QWIDGETSIZE_MAX, 1);
    }
    // In a column no alignment is given, so the children fill the width; side by side they keep
    // their own height and are centred.
    m_layout->addWidget(m_actions, side ? 0 : 0, side ? Qt::AlignVCenter : Qt::Alignment());
    m_layout->addWidget(m_separator, 0, side ? Qt::AlignVCenter : Qt::Alignment());
    m_layout->addWidget(m_recent, 1, side ? Qt::AlignVCenter : Qt::Alignment());
    const bool recent = arrangement != 0;
    // A box layout gives hidden widgets neither room nor spacing, so arrangement 0 leaves just the
    // padded actions.
    m_separator->setVisible(recent);
    m_recent->setVisible(recent);
    setMaximumWidth(cardMaximumWidth());
    updateGeometry();
}

void WelcomeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::white(0.035));
    painter.drawRoundedRect(card, 24, 24);
    painter.setPen(QPen(Theme::white(0.07), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 23.5, 23.5);
}

// ---- content of the welcome area

WelcomeContent::WelcomeContent(PlayerModel& model, const QString& title, QWidget* parent)
    : QWidget(parent), m_model(model), m_title(title)
{
    setObjectName(QStringLiteral("WelcomeContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    m_row = new QHBoxLayout;
    m_row->setSpacing(0);
    column->addLayout(m_row);
    column->addStretch(1);
    connect(&model, &PlayerModel::libraryChanged, this, &WelcomeContent::build);
    build();
}

bool WelcomeContent::event(QEvent* event)
{
    // Setting any dynamic property ends up here, but setWide() ignores an unchanged value. While
    // "wide" has not been set, the property reads as false, which means narrow.
    if (event->type() == QEvent::DynamicPropertyChange && m_welcome)
        m_welcome->setWide(property("wide").toBool());
    return QWidget::event(event);
}

// Replaces the shown view with one that suits the model's present library. Just one of m_welcome
// and m_actionsOnly is set afterwards, because deleting a widget clears its QPointer.
void WelcomeContent::build()
{
    // The host writes the title straight to the label, so the text is read back before the label
    // is deleted; m_title alone may be out of date.
    if (auto* label = findChild<QLabel*>(QStringLiteral("welcomeTitle")))
        m_title = label->text();
    delete m_welcome.data();
    delete m_actionsOnly.data();
    // Deleting a widget already took its item out of the row, so this clears the stretches, which
    // would otherwise pile up with each build.
    while (QLayoutItem* item = m_row->takeAt(0))
        delete item;
    ContinuousPlayback* library = m_model.library();
    QWidget* shown = nullptr;
    if (!m_model.isPrivate() && !m_model.isDownloadPreview() && library) {
        m_welcome = new WelcomeView(m_model, *library, m_title, property("wide").toBool(), this);
        shown = m_welcome;
    } else {
        m_actionsOnly = new WelcomeActionsView(m_model, m_title, this);
        m_actionsOnly->setMaximumWidth(300);
        shown = m_actionsOnly;
    }
    // Centred: the content grows to its maximum width, the rest goes to both sides.
    shown->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The 1000 lets the content take nearly all the room until it reaches its maximum width. For a
    // maximum of 440 in a row of 1002, the two stretches then share the other 562, 281 each.
    m_row->addStretch(1);
    m_row->addWidget(shown, 1000);
    m_row->addStretch(1);
}

} // namespace quorvel
