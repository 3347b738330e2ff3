/*
 * Lays out the player: a video column whose layers are placed by hand, a side panel next to it and
 * a title bar across both. State comes from PlayerViewModel, whose changed signal runs refresh,
 * which shows, hides and fills the layers; clicks, hovering, drops and open menus go back as calls
 * on the view model or the model. The column's resize and layout events run layoutColumn, which
 * uses most layers without checking them, so build creates them all before control returns to the
 * event loop. The children use the view model, so it has to outlive them.
 */
#include "app/player/PlayerView.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/Durations.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/player/PlaybackToolbar.h"
#include "app/player/PlaybackToolsMenu.h"
#include "app/player/PlayerModel.h"
#include "app/player/PlayerViewModel.h"
#include "app/player/ScreenshotPreviewView.h"
#include "app/player/SubtitleSettingsView.h"
#include "app/player/VideoSurface.h"
#include "app/player/WindowActivityReader.h"
#include "playback/PlayerSession.h"
#include "platform/DesktopAccessibility.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int toolbarPadding = 18;
constexpr int toolbarMaxWidth = 780;
// Both limits are measured on the column, not the window. A window 1000 wide with the 301 pixel
// side panel open leaves 699, which gives the compact toolbar and the narrow welcome.
constexpr int compactBelow = 760;
constexpr int wideWelcomeFrom = 820;
constexpr int sidePanelWidth = 300;
constexpr int sidePanelFullWidth = sidePanelWidth + 1; // with its divider

// Compares the widget's own state relative to its parent, not whether it is on screen, so it also
// works before the window is shown. It does nothing when the state already fits, which lets
// refresh call it each time.
void setShown(QWidget* widget, bool shown)
{
    if (widget && widget->isVisibleTo(widget->parentWidget()) != shown) {
        if (!shown) {
            // A layer that goes takes the keyboard focus with it. Qt moves the focus on only when
            // the window is active at that moment; hidden under a dialog (the open panel, the
            // address sheet), the widget stayed the window's focus and got its keys afterwards.
            QWidget* focus = widget->window()->focusWidget();
            if (focus && (focus == widget || widget->isAncestorOf(focus))) {
                focus->clearFocus();
            }
        }
        widget->setVisible(shown);
    }
}

// A bordered button, or with `prominent` the accent-filled one, drawn for the dark window.
class OverlayButton final : public QPushButton {
public:
    OverlayButton(const QString& text, bool prominent, QWidget* parent) : QPushButton(text, parent), m_prominent(prominent)
    {
        // A click on one of these must not take the keyboard focus from the window's other
        // widgets.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        // Repaints the button when the pointer enters or leaves, which the underMouse test in
        // paintEvent relies on.
        setAttribute(Qt::WA_Hover, true);
        setFont(Theme::font(TextStyle::Body, prominent ? QFont::Medium : QFont::Normal));
    }
    void setProminent(bool prominent)
    {
        if (prominent != m_prominent) {
            m_prominent = prominent;
            update();
        }
    }
    // Leaves 14 pixels on each side of the text: a text 60 wide gives a button of 88 by 28.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 28, 28};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Half a pixel inwards puts the one pixel outline on whole pixels and keeps it inside the
        // widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool hot = isDown() || underMouse();
        if (m_prominent) {
            QColor fill = Theme::color(ThemeColor::Accent);
            p.setPen(Qt::NoPen);
            p.setBrush(hot ? fill.lighter(112) : fill);
        } else {
            p.setPen(QPen(Theme::white(0.16), 1));
            p.setBrush(Theme::white(hot ? 0.18 : 0.10));
        }
        p.drawRoundedRect(box, 6, 6);
        p.setPen(m_prominent ? QColor(Qt::white) : Theme::color(ThemeColor::Primary));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_prominent;
};

OverlayButton* makeButton(const QString& key, const QString& objectName, bool prominent, QWidget* parent)
{
    auto* button = new OverlayButton(localized(key), prominent, parent);
    button->setObjectName(objectName);
    return button;
}

// A large indeterminate progress indicator; it turns only while shown.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(32, 32);
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        m_timer.setInterval(60);
        // A step of 30 degrees every 60 ms makes a full turn in 12 steps, or 720 ms.
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(m_angle);
        // Twelve strokes, 30 degrees apart, run from alpha 0.15 to 0.85. A timer step is as wide
        // as the gap between strokes, so each tick moves the bright end on by exactly one stroke.
        for (int i = 0; i < 12; ++i) {
            p.setPen(QPen(Theme::white(0.15 + 0.7 * i / 11.0), 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -9), QPointF(0, -14));
            p.rotate(30);
        }
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The playback overlays: entering picture in picture, playing in picture in picture (on a dark
// backdrop over the whole column), and loading or buffering.
class PlaybackOverlay final : public QWidget {
public:
    PlaybackOverlay(PlayerViewModel& viewModel, QWidget* parent) : QWidget(parent), m_viewModel(viewModel)
    {
        setObjectName(QStringLiteral("playbackOverlay"));
        auto* layout = new QVBoxLayout(this);
        layout->setAlignment(Qt::AlignCenter);
        m_spinner = new Spinner(this);
        m_symbol = new QLabel(this);
        m_symbol->setObjectName(QStringLiteral("overlaySymbol"));
        m_symbol->setProperty("symbolName", QStringLiteral("pip.fill"));
        m_symbol->setPixmap(Symbols::pixmap(QStringLiteral("pip.fill"), 26, Theme::color(ThemeColor::Primary),
                                            devicePixelRatioF()));
        m_text = new QLabel(this);
        m_text->setObjectName(QStringLiteral("overlayText"));
        m_text->setFont(Theme::font(TextStyle::Callout));
        m_button = makeButton(QStringLiteral("cancel_pip"), QStringLiteral("overlayButton"), false, this);
        for (QWidget* w : {static_cast<QWidget*>(m_spinner), static_cast<QWidget*>(m_symbol),
                           static_cast<QWidget*>(m_text), static_cast<QWidget*>(m_button)}) {
            layout->addWidget(w, 0, Qt::AlignHCenter);
        }
        // One button serves all kinds, so the action is chosen at the click from the kind last
        // configured. Toggling picture in picture both gives up entering it and returns from it.
        QObject::connect(m_button, &QPushButton::clicked, this, [this] {
            if (m_kind == PlayerViewModel::Overlay::loading) {
                m_viewModel.cancelConnecting();
            } else {
                m_viewModel.togglePictureInPicture();
            }
        });
    }

    PlayerViewModel::Overlay kind() const { return m_kind; }

    // Takes the current kind from the view model and sets the children to match. It only changes
    // content, so the size hint may differ afterwards; refresh follows it with layoutColumn.
    void configure()
    {
        const auto kind = m_viewModel.overlay();
        // Stored because the click handler, paintEvent and layoutColumn go by this kind, not by a
        // fresh question to the view model.
        m_kind = kind;
        auto* layout = static_cast<QVBoxLayout*>(this->layout());
        layout->setSpacing(kind == PlayerViewModel::Overlay::loading ? 12 : 14);
        setShown(m_spinner, kind == PlayerViewModel::Overlay::enteringPiP || kind == PlayerViewModel::Overlay::loading);
        setShown(m_symbol, kind == PlayerViewModel::Overlay::activePiP);
        QString text;
        QString button;
        bool prominent = false;
        // The strings are keys, localized further down. One that stays empty hides its label or
        // button.
        switch (kind) {
        case PlayerViewModel::Overlay::enteringPiP:
            text = QStringLiteral("entering_pip");
            button = QStringLiteral("cancel_pip");
            break;
        case PlayerViewModel::Overlay::activePiP:
            text = QStringLiteral("playing_in_pip");
            button = QStringLiteral("return_from_pip");
            prominent = true;
            break;
        case PlayerViewModel::Overlay::loading:
            // Without a key, loading shows the spinner alone, with neither text nor button.
            if (const auto key = m_viewModel.loadingTextKey()) {
                text = *key;
                button = QStringLiteral("cancel_pip");
            }
            break;
        case PlayerViewModel::Overlay::none:
            break;
        }
        setShown(m_text, !text.isEmpty());
        if (!text.isEmpty() && m_text->text() != localized(text)) {
            m_text->setText(localized(text));
        }
        m_text->setProperty("textKey", text);
        setShown(m_button, !button.isEmpty());
        if (!button.isEmpty()) {
            m_button->setText(localized(button));
            m_button->setProperty("textKey", button);
            m_button->setProminent(prominent);
            m_button->updateGeometry();
        }
        // Comes last, so the children are already right when the overlay appears.
        setShown(this, kind != PlayerViewModel::Overlay::none);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Only this kind paints a backdrop, and layoutColumn gives only this kind the whole
        // column. The others leave the picture visible around their content.
        if (m_kind == PlayerViewModel::Overlay::activePiP) {
            QPainter p(this);
            p.fillRect(rect(), Theme::black(0.85));
        }
    }

private:
    PlayerViewModel& m_viewModel;
    PlayerViewModel::Overlay m_kind = PlayerViewModel::Overlay::none;
    Spinner* m_spinner = nullptr;
    QLabel* m_symbol = nullptr;
    QLabel* m_text = nullptr;
    OverlayButton* m_button = nullptr;
};

// The error card of a failed playback, on the regular material.
class ErrorCard final : public QWidget {
public:
    ErrorCard(PlayerViewModel& viewModel, QWidget* parent) : QWidget(parent), m_viewModel(viewModel)
    {
        setObjectName(QStringLiteral("errorCard"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(10);
        auto* label = new QHBoxLayout;
        label->setSpacing(6);
        auto* symbol = new QLabel(this);
        symbol->setObjectName(QStringLiteral("errorSymbol"));
        symbol->setProperty("symbolName", QStringLiteral("exclamationmark.triangle"));
        symbol->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle"), 16,
                                          Theme::color(ThemeColor::Primary), devicePixelRatioF()));
        m_text = new QLabel(this);
        m_text->setObjectName(QStringLiteral("errorText"));
        label->addStretch(1);
        label->addWidget(symbol);
        label->addWidget(m_text);
        label->addStretch(1);
        layout->addLayout(label);
        // Both buttons share one parent, so configure shows or hides them in one go.
        m_buttons = new QWidget(this);
        auto* buttons = new QHBoxLayout(m_buttons);
        buttons->setContentsMargins(0, 0, 0, 0);
        auto* retry = makeButton(QStringLiteral("retry_playback"), QStringLiteral("retryPlaybackButton"), false,
                                 m_buttons);
        auto* open = makeButton(QStringLiteral("open_network"), QStringLiteral("openNetworkButton"), false, m_buttons);
        buttons->addWidget(retry);
        buttons->addWidget(open);
        layout->addWidget(m_buttons, 0, Qt::AlignHCenter);
        QObject::connect(retry, &QPushButton::clicked, this, [this] { m_viewModel.retryPlayback(); });
        QObject::connect(open, &QPushButton::clicked, this, [this] { m_viewModel.openNetworkAddress(); });
    }

    // Fills the card for the current error and resizes it, since no layout manages the card
    // itself. Its width can change here, so the caller has to centre it again.
    void configure()
    {
        const QString key = m_viewModel.errorCardTextKey();
        m_text->setProperty("textKey", key);
        if (m_text->text() != localized(key)) {
            m_text->setText(localized(key));
        }
        setShown(m_buttons, m_viewModel.errorCardShowsButtons());
        adjustSize();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        Theme::paintRegularMaterial(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10);
    }

private:
    PlayerViewModel& m_viewModel;
    QLabel* m_text = nullptr;
    QWidget* m_buttons = nullptr;
};

// The title bar over the top of the window: the title on a shade that fades downwards.
class TitleBar final : public QWidget {
public:
    explicit TitleBar(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("titleBar"));
        // The bar lies over the column and the side panel, so clicks have to pass through it to
        // reach them.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        setFixedHeight(64);
    }

    QString title() const { return m_title; }
    void setTitle(const QString& title)
    {
        if (title != m_title) {
            m_title = title;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient shade(0, 0, 0, 64);
        shade.setColorAt(0, Theme::black(0.7));
        shade.setColorAt(1, Theme::black(0));
        p.fillRect(rect(), shade);
        p.setPen(Theme::white(0.92));
        const QFont font = Theme::font(13, QFont::DemiBold);
        p.setFont(font);
        // Keeps 100 pixels free on both sides, so the title stays centred: a window 760 wide
        // leaves 560 for it. The maximum stops the width going negative in a very narrow bar.
        // Eliding in the middle keeps the start and the end of a long title readable.
        const QRect bar(100, 0, std::max(0, width() - 200), 28);
        p.drawText(bar, Qt::AlignCenter, QFontMetrics(font).elidedText(m_title, Qt::ElideMiddle, bar.width()));
    }

private:
    QString m_title;
};

// The accent outline while files are dragged over the video.
class DropOutline final : public QWidget {
public:
    explicit DropOutline(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("dropOutline"));
        // The outline covers the whole column, so the mouse has to reach what is beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Theme::color(ThemeColor::Accent), 3));
        p.setBrush(Qt::NoBrush);
        // The pen is 3 wide and centred 7.5 pixels in, so the line covers the strip from 6 to 9
        // pixels from the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(7.5, 7.5, -7.5, -7.5), 8, 8);
    }
};

// What the welcome area offers until the welcome screen is put in: the title and opening a file.
QWidget* makeOpenAction(PlayerModel& model, const QString& title)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("welcomeActions"));
    box->setMaximumWidth(300);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(14);
    auto* heading = new QLabel(title, box);
    // refresh finds the heading by this name to keep its title current.
    heading->setObjectName(QStringLiteral("welcomeTitle"));
    heading->setFont(Theme::font(TextStyle::Title2, QFont::DemiBold));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto* open = makeButton(QStringLiteral("open_file"), QStringLiteral("welcomeOpenButton"), true, box);
    open->setMinimumWidth(160);
    QObject::connect(open, &QPushButton::clicked, box, [&model] { model.presentOpenPanel(false); });
    layout->addWidget(open);
    return box;
}

// The side panel's frame: a divider, then the content on the regular material.
class SidePanelFrame final : public QWidget {
public:
    explicit SidePanelFrame(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("sidePanel"));
        setFixedWidth(sidePanelFullWidth);
        auto* layout = new QHBoxLayout(this);
        // The one pixel on the left is the room for the divider that paintEvent draws.
        layout->setContentsMargins(1, 0, 0, 0);
        layout->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::color(ThemeColor::WindowBackground));
        // The panel's tint is laid over the window background at alpha 219 of 255, leaving out the
        // first pixel column, which the divider then fills.
        p.fillRect(rect().adjusted(1, 0, 0, 0), QColor(0x2C, 0x2C, 0x2E, int(0.86 * 255)));
        p.fillRect(QRect(0, 0, 1, height()), Theme::color(ThemeColor::Separator));
    }
};

} // namespace

// The video column: black, with every layer laid over the surface by hand.
class PlayerView::Column final : public QWidget {
public:
    explicit Column(PlayerView& view) : QWidget(&view), m_view(view)
    {
        setObjectName(QStringLiteral("videoColumn"));
        // Without this attribute Qt sends none of the hover events that event() handles below.
        setAttribute(Qt::WA_Hover, true);
        setAcceptDrops(true);
        setAutoFillBackground(true);
        QPalette black = palette();
        black.setColor(QPalette::Window, Qt::black);
        setPalette(black);
        setMinimumWidth(200);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_view.layoutColumn();
    }

    // Watches layout requests and hovering on their way; each event still goes on to QWidget
    // afterwards.
    bool event(QEvent* event) override
    {
        PlayerViewModel& vm = m_view.viewModel();
        switch (event->type()) {
        case QEvent::LayoutRequest:
            // A layer's size hint changed (the toolbar's timeline row came or went).
            m_view.layoutColumn();
            break;
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            vm.pointerMovedInVideo();
            break;
        case QEvent::HoverLeave: {
            // The pointer may only have gone onto something above the video (a popover).
            const QPoint local = mapFromGlobal(QCursor::pos());
            // True only if the cursor is still inside the column while both the window and the
            // application are active. Switching to another application thus counts as leaving,
            // even with the pointer at rest over the video.
            const bool stillOver = window()->isActiveWindow() && rect().contains(local)
                && QGuiApplication::applicationState() == Qt::ApplicationActive;
            vm.pointerLeftVideo(stillOver);
            break;
        }
        default:
            break;
        }
        return QWidget::event(event);
    }

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // Only drags that carry URLs are accepted, so others neither light the outline nor reach
        // dropEvent.
        if (event->mimeData()->hasUrls()) {
            m_view.viewModel().setDropTarget(true);
            event->acceptProposedAction();
        }
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dragLeaveEvent(QDragLeaveEvent*) override { m_view.viewModel().setDropTarget(false); }
    void dropEvent(QDropEvent* event) override
    {
        // The view model decides whether it can use the files, and a refusal is passed back to the
        // source of the drag.
        if (m_view.viewModel().drop(event->mimeData()->urls())) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }

private:
    PlayerView& m_view;
};

PlayerView::PlayerView(PlayerModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    build(UserDefaults::standard());
}

PlayerView::PlayerView(PlayerModel& model, UserDefaults& defaults, QWidget* parent) : QWidget(parent), m_model(model)
{
    build(defaults);
}

// Takes things down in an order that matters. The children are deleted here because the QWidget
// base would do it only after the members, m_viewModel among them, had been destroyed.
PlayerView::~PlayerView()
{
    qApp->removeEventFilter(this);
    // Comes before disappeared, so that a signal sent from there cannot run refresh on a view
    // being destroyed.
    m_viewModel->disconnect(this);
    m_viewModel->disappeared();
    // The children reach the view model until they go, so they go first.
    // One at a time: deleting one may delete others (the toolbar takes its popovers).
    while (QWidget* child = findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        delete child;
    }
    m_toolbar = nullptr;
}

// Shared by both constructors. The view model is made first because the layers take references to
// it, and the signals are connected only when all the layers exist.
void PlayerView::build(UserDefaults& defaults)
{
    setObjectName(QStringLiteral("playerView"));
    setMinimumSize(760, 440);
    m_viewModel = std::make_unique<PlayerViewModel>(m_model);
    m_model.setPanelHost(this);
    PlayerViewModel& vm = *m_viewModel;

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_column = new Column(*this);
    // The stretch gives the column all the width that the side panel leaves.
    root->addWidget(m_column, 1);
    m_sidePanel = new SidePanelFrame(this);
    m_sidePanel->hide();
    root->addWidget(m_sidePanel);

    // Layers of the column, back to front.
    m_surface = new VideoSurface(m_model.engine(), m_column);
    m_surface->onSingleClick = [this] { m_viewModel->singleClick(); };

    auto* welcome = new QScrollArea(m_column);
    welcome->setObjectName(QStringLiteral("welcomeArea"));
    welcome->setFrameShape(QFrame::NoFrame);
    welcome->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    welcome->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    welcome->setWidgetResizable(true);
    welcome->setFocusPolicy(Qt::NoFocus);
    QPalette black = welcome->palette();
    black.setColor(QPalette::Window, Qt::black);
    welcome->setPalette(black);
    // The area, its viewport and the page each get the black palette, so no default background
    // shows around the content.
    welcome->viewport()->setPalette(black);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("welcomePage"));
    page->setPalette(black);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(32, 32, 32, 32);
    welcome->setWidget(page);
    m_welcome = welcome;
    // Puts in the built-in content. It needs m_welcome, m_column and m_viewModel to be set
    // already.
    setWelcomeContent(nullptr);

    m_overlay = new PlaybackOverlay(vm, m_column);
    m_overlay->hide();

    auto& showsSubtitlesVM = vm;
    // The two bindings are getter and setter pairs on the view model, for the subtitle panel and
    // for the interacting state. They hold a plain reference, one reason why the toolbar must be
    // deleted before the view model.
    m_toolbar = new PlaybackToolbar(
        m_model,
        PlaybackToolbar::Binding{[&showsSubtitlesVM] { return showsSubtitlesVM.showsSubtitles(); },
                                 [&showsSubtitlesVM](bool v) { showsSubtitlesVM.setShowsSubtitles(v); }},
        PlaybackToolbar::Binding{[&showsSubtitlesVM] { return showsSubtitlesVM.interacting(); },
                                 [&showsSubtitlesVM](bool v) { showsSubtitlesVM.setInteracting(v); }},
        false, defaults, m_column);
    // Lets eventFilter follow the pointer on and off the toolbar.
    m_toolbar->installEventFilter(this);
    m_toolbar->setToolsMenuButton(new PlaybackToolsMenu(m_model, m_model.session()));
    // A replaceable factory, like makeLibraryPanel and makeNetworkAddressView. Those two are not
    // set here, and as long as a factory is empty its panel or sheet does not open.
    makeSubtitlePanel = [](PlayerModel& model, PlayerSession& session, std::function<void()> close) -> QWidget* {
        return new SubtitleSettingsView(model, session, std::move(close));
    };

    m_errorCard = new ErrorCard(vm, m_column);
    m_errorCard->hide();
    m_dropOutline = new DropOutline(m_column);
    m_dropOutline->hide();
    // A child of the view rather than of the column, so that it also spans the side panel. For
    // that reason resizeEvent places it, not layoutColumn.
    m_titleBar = new TitleBar(this);

    m_activity = new WindowActivityReader(this);
    m_activity->onActivity = [this] { m_viewModel->keyActivity(); };
    m_activity->onActivationChange = [this](bool active) { m_viewModel->activationChanged(active); };

    // Menus anywhere in the application hold the controls while they are open.
    qApp->installEventFilter(this);

    // The desktop's settings: no motion when asked, and controls that stay for a screen reader.
    DesktopAccessibility& accessibility = DesktopAccessibility::shared();
    // The current values are read once here; the connections below bring only later changes.
    vm.setReduceMotion(accessibility.reduceMotion());
    vm.setVoiceOver(accessibility.screenReaderEnabled());
    connect(&accessibility, &DesktopAccessibility::reduceMotionChanged, this,
            [this](bool reduce) { m_viewModel->setReduceMotion(reduce); });
    connect(&accessibility, &DesktopAccessibility::screenReaderEnabledChanged, this,
            [this](bool running) { m_viewModel->setVoiceOver(running); });

    connect(&vm, &PlayerViewModel::changed, this, &PlayerView::refresh);
    // The first argument is ignored because applyControlsVisibility asks the view model for the
    // state itself.
    connect(&vm, &PlayerViewModel::controlsVisibilityChanged, this,
            [this](bool, bool animated) { applyControlsVisibility(animated); });
    connect(&m_model, &PlayerModel::screenshotPreviewChanged, this, &PlayerView::refreshCard);
    connect(&vm, &PlayerViewModel::alertKeyChanged, this, &PlayerView::presentError);
    connect(&m_model, &PlayerModel::showsNetworkAddressChanged, this, &PlayerView::presentNetworkSheet);
    // No signal has come yet, so the first state is fetched by hand.
    refresh();
    restack();
    applyControlsVisibility(false);
}

QWidget* PlayerView::videoColumn() const { return m_column; }

// Replaces the content of the welcome page and owns it from then on; null brings back the built-in
// title and button. The widget given must be a new one, because the current content is deleted
// before the new is put in.
void PlayerView::setWelcomeContent(QWidget* content)
{
    auto* area = static_cast<QScrollArea*>(m_welcome);
    QLayout* layout = area->widget()->layout();
    delete m_welcomeContent;
    m_welcomeContent = content ? content : makeOpenAction(m_model, m_viewModel->windowTitle());
    layout->addWidget(m_welcomeContent);
    // Content from outside fills the page, while the built-in box keeps its size in the middle.
    layout->setAlignment(m_welcomeContent, content ? Qt::Alignment() : Qt::AlignCenter);
    // layoutColumn keeps this property current later on; setting it here gives new content the
    // right value without waiting for a resize.
    m_welcomeContent->setProperty("wide", m_column->width() >= wideWelcomeFrom);
}

void PlayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_titleBar->setGeometry(0, 0, width(), m_titleBar->height());
    m_titleBar->raise();
}

// Places every layer of the column from its current size. It runs on a resize, when a layer asks
// for a new layout, and from the methods here that show or change a layer.
void PlayerView::layoutColumn()
{
    const QRect area = m_column->rect();
    if (QWidget* surface = m_surface->widget()) {
        surface->setGeometry(area);
    }
    m_welcome->setGeometry(area);
    if (m_welcomeContent) {
        m_welcomeContent->setProperty("wide", area.width() >= wideWelcomeFrom);
    }

    // The backdrop needs the whole column. Any other kind gets just its size hint, centred: 200 by
    // 80 in a column of 1000 by 600 starts at 399, 259, as the centre of that rectangle is 499,
    // 299.
    if (static_cast<PlaybackOverlay*>(m_overlay)->kind() == PlayerViewModel::Overlay::activePiP) {
        m_overlay->setGeometry(area);
    } else {
        const QSize hint = m_overlay->sizeHint();
        m_overlay->setGeometry(QRect(QPoint(area.center().x() - hint.width() / 2, area.center().y() - hint.height() / 2),
                                     hint));
    }

    // Set before the toolbar is measured, so the sizes below belong to the form it will have.
    m_toolbar->setCompact(area.width() < compactBelow);
    const QRect inner = m_toolbar->rect().isEmpty() ? QRect() : m_toolbar->barRect();
    // The toolbar widget is larger than the bar it draws, and these margins are the room for the
    // shadow. They are read from the toolbar once it has a size; until then 14, 8, 14 and 20 stand
    // in. QRect's right and bottom name the last pixel inside, hence the 1 taken off: 808 wide
    // with the bar's last pixel at 793 leaves 14.
    const QMargins shadow(inner.isNull() ? 14 : inner.left(), inner.isNull() ? 8 : inner.top(),
                          inner.isNull() ? 14 : m_toolbar->width() - inner.right() - 1,
                          inner.isNull() ? 20 : m_toolbar->height() - inner.bottom() - 1);
    // In a column 1000 wide the bar gets its full 780; at 700 it gets 664, with 18 free on each
    // side.
    const int barWidth = std::min(toolbarMaxWidth, area.width() - 2 * toolbarPadding);
    const int barHeight = m_toolbar->sizeHint().height() - shadow.top() - shadow.bottom();
    // For a column of 1000 by 600 and a bar of 780 by 60 this gives 110, 522: 110 pixels free on
    // both sides and 18 below. Both ones make up for center and bottom naming pixels, not edges.
    const QRect bar(area.center().x() - barWidth / 2 + 1, area.bottom() - toolbarPadding - barHeight + 1, barWidth,
                    barHeight);
    // Adding the shadow back makes the widget larger, so that the drawn bar itself lands on the
    // computed place.
    m_toolbar->setGeometry(bar.marginsAdded(shadow));

    m_errorCard->adjustSize();
    // refresh uses the same 52 when it moves the card, so the two have to change together.
    m_errorCard->move(area.center().x() - m_errorCard->width() / 2, 52);
    m_dropOutline->setGeometry(area);
    if (m_card) {
        // Keeps 16 pixels free at the right: a card 240 wide in a column of 1000 starts at 744.
        m_card->move(area.right() + 1 - 16 - m_card->width(), 40);
    }
}

// Brings the layers in line with the view model. It may run at any time and as often as needed,
// because each step sets a state and builds on no earlier call.
void PlayerView::refresh()
{
    PlayerViewModel& vm = *m_viewModel;
    const QString title = vm.windowTitle();
    if (title != static_cast<TitleBar*>(m_titleBar)->title()) {
        static_cast<TitleBar*>(m_titleBar)->setTitle(title);
        // Content set from outside may have no such label, and then nothing is changed.
        if (auto* label = m_welcomeContent ? m_welcomeContent->findChild<QLabel*>(QStringLiteral("welcomeTitle"))
                                           : nullptr) {
            label->setText(title);
        }
    }
    setShown(m_welcome, vm.welcomeShown());
    refreshPresentation();

    auto* overlay = static_cast<PlaybackOverlay*>(m_overlay);
    const auto before = overlay->kind();
    overlay->configure();
    // A visible overlay is placed again even when its kind is the same, because a new text changes
    // its size.
    if (overlay->kind() != before || overlay->isVisible()) {
        layoutColumn();
    }

    // Tells the toolbar's model when the toolbar goes because it no longer applies, not when the
    // controls merely hide. It has to come before applyControlsVisibility, which hides the bar and
    // would make this test fail.
    if (!vm.toolbarPresent() && m_toolbar->isVisibleTo(m_column)) {
        m_toolbar->toolbarModel().disappeared();
    }
    applyControlsVisibility(false);

    const bool card = vm.errorCardShown();
    if (card) {
        static_cast<ErrorCard*>(m_errorCard)->configure();
        m_errorCard->move(m_column->width() / 2 - m_errorCard->width() / 2, 52);
    }
    setShown(m_errorCard, card);
    setShown(m_dropOutline, vm.isDropTarget());
    refreshSidePanel();

}

// Each raise puts its widget on top of its siblings, so the last one ends up in front. The surface
// is not raised and stays at the back. The title bar's sibling is the column, so it goes above the
// whole column and the side panel.
void PlayerView::restack()
{
    // Back to front.
    m_welcome->raise();
    m_overlay->raise();
    m_toolbar->raise();
    m_errorCard->raise();
    m_dropOutline->raise();
    if (m_card) {
        m_card->raise();
    }
    m_titleBar->raise();
}

// The surface gets the file's address only for audio from a local file that is neither private nor
// a download preview. In all other cases it gets the title without an address.
void PlayerView::refreshPresentation()
{
    const bool audio = m_viewModel->isAudioOnly();
    std::optional<QUrl> address;
    if (audio && !m_model.isPrivate() && !m_model.isDownloadPreview()) {
        const auto url = m_model.engine().currentURL();
        if (url && url->isLocalFile()) {
            address = url;
        }
    }
    m_surface->updatePresentation(audio, address, m_viewModel->windowTitle());
}

// The title bar follows the controls alone, while the toolbar must also be present. Only the
// toolbar's appearance can start a fade, and the title bar then fades in with it.
void PlayerView::applyControlsVisibility(bool animated)
{
    PlayerViewModel& vm = *m_viewModel;
    const bool shown = vm.controlsShown();
    const bool toolbar = shown && vm.toolbarPresent();
    // Read before the change below, since it tells a toolbar that just appeared from one that was
    // already there.
    const bool wasShown = m_toolbar->isVisibleTo(m_column);
    setShown(m_toolbar, toolbar);
    setShown(m_titleBar, shown);
    if (toolbar && !wasShown) {
        layoutColumn();
        // A duration of 0 means no motion, and then no effect is created at all.
        if (animated && Durations::ms(150) > 0) {
            // Fades in; the effect goes once the fade is done, so the shown bar paints directly.
            for (QWidget* w : {static_cast<QWidget*>(m_toolbar), m_titleBar}) {
                auto* effect = new QGraphicsOpacityEffect(w);
                effect->setOpacity(0);
                w->setGraphicsEffect(effect);
                auto* fade = Motion::animate(effect, "opacity", 1.0, 150);
                if (fade) {
                    QPointer<QWidget> target(w);
                    connect(fade, &QPropertyAnimation::finished, w, [target] {
                        if (target) {
                            target->setGraphicsEffect(nullptr);
                        }
                    });
                }
            }
        }
    }
    if (!toolbar) {
        // Hiding is immediate.
        m_toolbar->setGraphicsEffect(nullptr);
    }
    if (!shown) {
        m_titleBar->setGraphicsEffect(nullptr);
    }
}

// Swaps the panel's content when the kind changes, then moves the frame only if it went from
// closed to open or back. Going from the library to the subtitles therefore replaces the content
// in place, without a slide.
void PlayerView::refreshSidePanel()
{
    const auto kind = m_viewModel->sidePanel();
    const int wanted = int(kind);
    if (wanted == m_sideKind) {
        return;
    }
    const bool wasOpen = m_sideContent != nullptr;
    // Later: the panel may be closing itself from one of its own buttons.
    if (m_sideContent) {
        m_sideContent->hide();
        m_sideContent->deleteLater();
        m_sideContent = nullptr;
    }
    m_sideKind = wanted;
    QWidget* content = nullptr;
    if (kind == PlayerViewModel::SidePanel::library && makeLibraryPanel) {
        content = makeLibraryPanel(m_model);
    } else if (kind == PlayerViewModel::SidePanel::subtitles && makeSubtitlePanel) {
        QPointer<PlayerView> self(this);
        // Closing from inside only changes the view model. The content is taken away here, once
        // sidePanel reports another kind.
        content = makeSubtitlePanel(m_model, m_model.session(), [self] {
            if (self) {
                self->m_viewModel->setShowsSubtitles(false);
            }
        });
    }
    if (content) {
        content->setParent(m_sidePanel);
        // The library starts 28 pixels down, the height of the band in which the title bar draws
        // its text.
        content->setContentsMargins(0, kind == PlayerViewModel::SidePanel::library ? 28 : 0, 0, 0);
        m_sidePanel->layout()->addWidget(content);
        content->show();
        m_sideContent = content;
    }
    const bool open = m_sideContent != nullptr;
    if (open == wasOpen) {
        return;
    }
    // The panel moves in from the trailing edge (and out again) while the column gives way.
    delete m_sideAnimation.data();
    const int full = sidePanelFullWidth;
    const int duration = m_viewModel->reduceMotion() ? 0 : Durations::ms(240);
    // Without motion the end state is set directly. That also clears what an interrupted slide
    // left behind, its effect and its partial width.
    if (duration <= 0) {
        m_sidePanel->setGraphicsEffect(nullptr);
        m_sidePanel->setFixedWidth(full);
        setShown(m_sidePanel, open);
        return;
    }
    if (open) {
        m_sidePanel->setFixedWidth(0);
        m_sidePanel->show();
    }
    auto* slide = new QVariantAnimation(this);
    slide->setDuration(duration);
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    // An opening panel starts from the 0 set above. A closing one starts from where it stands:
    // interrupted at 120, it goes from 120 back to 0.
    slide->setStartValue(m_sidePanel->width());
    slide->setEndValue(open ? full : 0);
    // It fades with the move; the effect goes once the move is done.
    auto* fade = new QGraphicsOpacityEffect(m_sidePanel);
    fade->setOpacity(open ? 0.0 : 1.0);
    m_sidePanel->setGraphicsEffect(fade);
    // The opacity follows the width, so at 150 of 301 it is about one half. The handler uses the
    // effect directly, so the slide has to be deleted before the panel gets another effect, which
    // is the order kept above.
    connect(slide, &QVariantAnimation::valueChanged, m_sidePanel,
            [panel = m_sidePanel, fade, full](const QVariant& width) {
                panel->setFixedWidth(width.toInt());
                fade->setOpacity(double(width.toInt()) / full);
            });
    connect(slide, &QVariantAnimation::finished, m_sidePanel, [this, open, full] {
        // The frame is hidden only if it is still without content. The full width is restored in
        // either case, so a hidden panel is ready for the next opening.
        if (!open && !m_sideContent) {
            m_sidePanel->hide();
        }
        m_sidePanel->setGraphicsEffect(nullptr);
        m_sidePanel->setFixedWidth(full);
    });
    m_sideAnimation = slide;
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

// Each preview gets a new card, and the old one goes first. With no preview there is then no card,
// which is why the other methods test m_card before using it.
void PlayerView::refreshCard()
{
    delete m_card.data();
    const auto& preview = m_model.screenshotPreview();
    if (!preview) {
        return;
    }
    m_card = new ScreenshotPreviewView(&m_model, *preview, m_column);
    // layoutColumn places the card by its width, so the size has to be settled first.
    m_card->adjustSize();
    layoutColumn();
    m_card->show();
    // A new child starts in front of its siblings; this restores the order of the layers.
    restack();
}

// Sees the events of the whole application as well as the toolbar's own. It returns false on every
// path, so it only watches and holds nothing back.
bool PlayerView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_toolbar) {
        if (event->type() == QEvent::HoverEnter) {
            m_viewModel->toolbarHoverChanged(true);
        } else if (event->type() == QEvent::HoverLeave) {
            m_viewModel->toolbarHoverChanged(false);
        }
        return false;
    }
    // Open menus are known by address: a menu deleted while open sends its Hide from the widget
    // destructor, when it is no longer a QMenu.
    if (event->type() == QEvent::Show && qobject_cast<QMenu*>(watched) && !m_openMenus.contains(watched)) {
        m_openMenus.insert(watched);
        // Covers a menu that is deleted without being hidden first. The unique connection keeps a
        // menu that is opened again from being connected twice.
        connect(watched, &QObject::destroyed, this, &PlayerView::menuClosed, Qt::UniqueConnection);
        // Only the first open menu is reported. A submenu makes it two and changes nothing, and
        // menuClosed reports the end when the last one has gone.
        if (m_openMenus.size() == 1) {
            m_viewModel->menuTrackingChanged(true);
        }
    } else if (event->type() == QEvent::Hide && m_openMenus.contains(watched)) {
        menuClosed(watched);
    }
    return false;
}

void PlayerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // An error that came while the view was not on screen is shown once it is.
    QMetaObject::invokeMethod(this, &PlayerView::presentError, Qt::QueuedConnection);
}

// Reached from a Hide event and from destroyed, possibly both for one menu. The second call finds
// nothing to remove and reports nothing. The pointer serves only as a key and must not be used as
// a menu, because the object may be in the middle of its destruction.
void PlayerView::menuClosed(QObject* menu)
{
    if (m_openMenus.remove(menu) && m_openMenus.isEmpty()) {
        m_viewModel->menuTrackingChanged(false);
    }
}

// Shows the pending error if there is one, the view is visible and no other alert is open. A key
// that arrives during an alert is not shown at that moment.
void PlayerView::presentError()
{
    const auto key = m_viewModel->alertKey();
    if (!key || m_alertOpen || !isVisible()) {
        return;
    }
    m_alertOpen = true;
    QPointer<PlayerView> self(this);
    AlertOptions alert;
    alert.title = localized(QStringLiteral("cannot_complete_action"));
    alert.message = PlayerViewModel::alertMessage(key);
    for (const QString& button : PlayerViewModel::alertButtons(key)) {
        alert.buttons << localized(button);
    }
    DesktopServices::current().alert(window(), alert, [self](int button) {
        if (!self) {
            return;
        }
        // Cleared before the answer is passed on, so that an error raised by the answer can open
        // its own alert.
        self->m_alertOpen = false;
        self->m_viewModel->alertAnswered(button);
    });
}

// Follows the model's flag both ways: it opens the sheet when the flag is set and closes it when
// the flag is cleared.
void PlayerView::presentNetworkSheet()
{
    if (!m_model.showsNetworkAddress()) {
        if (m_sheet) {
            m_sheet->close();
        }
        return;
    }
    // A sheet that is already open is kept, so a repeated signal does not stack a second one on
    // it.
    if (m_sheet || !makeNetworkAddressView) {
        return;
    }
    auto* sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("networkAddressSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose, true);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeNetworkAddressView(m_model));
    m_sheet = sheet;
    QPointer<PlayerView> self(this);
    // Runs however the sheet was closed, by the user or by the flag. Clearing the flag here keeps
    // the model from believing that a dismissed sheet is still open, and the record to replace is
    // dropped so that it does not carry over to the next sheet.
    connect(sheet, &QDialog::finished, this, [self] {
        if (!self) {
            return;
        }
        self->m_model.setShowsNetworkAddress(false);
        self->m_model.setNetworkRecordToReplace(std::nullopt);
    });
    sheet->open();
}

} // namespace quorvel
