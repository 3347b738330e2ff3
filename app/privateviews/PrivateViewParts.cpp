/*
 * Builds styled controls for the private pages and paints two small marks by hand, with fonts and
 * colours from Theme. The factory functions fix their colours when they run, and the parent passed
 * in owns the result. PrivateSpinner runs its timer only between show and hide. SecretTextView
 * works in two steps: it marks and remembers the data made from a selection, and when the
 * clipboard reports a change it hands that text to DesktopServices, provided the same data object
 * is still there.
 */
#include "app/privateviews/PrivateViewParts.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimerEvent>

#include <memory>

namespace quorvel {

namespace {

// HexArgb writes #AARRGGBB, which keeps a translucent colour translucent in a style sheet: black
// at alpha 128 becomes #80000000.
QString css(const QColor& colour) { return colour.name(QColor::HexArgb); }

} // namespace

// The key becomes the object name only; the visible placeholder text is not set here. In the style
// sheet the markers go by number, not by position: %4, the text colour, stands before %3, the
// focus border.
QLineEdit* makeUnlockField(const QString& placeholderKey, bool secure, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(placeholderKey);
    field->setFont(Theme::font(TextStyle::Body));
    field->setFixedHeight(40);
    field->setFrame(false);
    if (secure) {
        field->setEchoMode(QLineEdit::Password);
    }
    // Padding shrinks by one where the border grows by one, so the text does not move.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 9px;"
                                        " padding: 0 11px; color: %4; }"
                                        "QLineEdit:focus { border: 2px solid %3; padding: 0 10px; }")
                             .arg(css(Theme::color(ThemeColor::ControlBackground)), css(Theme::color(ThemeColor::Separator)),
                                  css(Theme::color(ThemeColor::Accent)), css(Theme::color(ThemeColor::Primary))));
    return field;
}

void makeProminent(QPushButton* button)
{
    QPalette palette = button->palette();
    // Without a group, setColor() writes the active, inactive and disabled colours alike, so the
    // disabled ones below have to come later or they would be overwritten.
    palette.setColor(QPalette::Button, Theme::color(ThemeColor::Accent));
    palette.setColor(QPalette::ButtonText, Qt::white);
    // Disabled, it must not look like the live default action.
    QColor dimmed = Theme::color(ThemeColor::Accent);
    dimmed.setAlphaF(0.35);
    palette.setColor(QPalette::Disabled, QPalette::Button, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::white(0.5));
    button->setPalette(palette);
}

QWidget* makeSymbolLabel(const QString& symbol, const QString& text, TextStyle style, const QColor& colour,
                         QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const QFont font = Theme::font(style);
    auto* glyph = new QLabel(row);
    glyph->setObjectName(QStringLiteral("symbol"));
    glyph->setProperty("symbolName", symbol);
    // A 13-pixel font gets a 16-pixel symbol. QFont::pixelSize() is -1 for a font sized in points,
    // so this relies on Theme setting pixel sizes.
    glyph->setPixmap(Symbols::pixmap(symbol, font.pixelSize() + 3, colour));
    layout->addWidget(glyph);
    auto* label = new QLabel(text, row);
    label->setObjectName(QStringLiteral("text"));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

PrivateSpinner::PrivateSpinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(14, 14);
}

void PrivateSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Zero means no timer; without the test a second show event would start another timer and lose
    // the id of the first.
    if (!m_timer) {
        m_timer = startTimer(60);
    }
}

void PrivateSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void PrivateSpinner::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer) {
        // Twelve steps of 30 degrees, one each 60 ms, make a turn in about 0.7 s.
        m_angle = (m_angle + 30) % 360;
        update();
    }
}

void PrivateSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Children inherit their parent's palette, so on a button from makeProminent() the arc takes
    // the colour of the button's text.
    QPen pen(palette().color(QPalette::ButtonText), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the minus sign turns the
    // mark clockwise. The inset leaves room for the 2-pixel pen.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

PrivateLockTile::PrivateLockTile(QWidget* parent) : QWidget(parent)
{
    setFixedSize(48, 48);
}

void PrivateLockTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::color(ThemeColor::Accent);
    fill.setAlphaF(0.09);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 14, 14);
    painter.fillPath(path, fill);
    Symbols::paint(painter, QRectF(rect()), QStringLiteral("lock.fill"), Theme::color(ThemeColor::Accent), 21);
}

SecretTextView::SecretTextView(QWidget* parent) : QTextEdit(parent)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        // The text control sets the selection while handling the mouse; the seam takes over
        // right after, with a copy of its own that it can recognise and clear.
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            // The view is the context of the connection and of the queued call, so neither runs
            // once it is destroyed.
            QMetaObject::invokeMethod(this, [this, mode] { clipboardChanged(mode); }, Qt::QueuedConnection);
        });
    }
}

QMimeData* SecretTextView::createMimeDataFromSelection() const
{
    // The base class may add rich text; only the plain text goes on, and the original object is
    // deleted here.
    const std::unique_ptr<QMimeData> plain(QTextEdit::createMimeDataFromSelection());
    QMimeData* data = DesktopServices::secretMimeData(plain ? plain->text() : QString());
    m_made = data;
    return data;
}

void SecretTextView::clipboardChanged(int mode)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto which = static_cast<QClipboard::Mode>(mode);
    // Compares the object, not the text, so a change made by someone else is ignored even if the
    // text is equal.
    if (!clipboard || !m_made || clipboard->mimeData(which) != m_made)
        return;
    const QString text = m_made->text();
    // Cleared before the copy below, which changes the clipboard again: the next notification then
    // finds nothing remembered and stops.
    m_made.clear();
    DesktopServices::current().copySecretText(text, which);
}

} // namespace quorvel
