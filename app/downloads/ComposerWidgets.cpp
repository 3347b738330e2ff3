/*
 * Builds the labels, buttons, link field and button row of the composer sheets, and formats
 * durations and sizes as text. Nothing is kept between calls: widgets belong to the parent passed
 * in, and the pointers returned are borrowed. The handling of Return spans several functions: the
 * link field's filter consumes it, the plain buttons give up auto-default, and makeProminent()
 * gives it back to the primary button.
 */
#include "app/downloads/ComposerWidgets.h"

#include "app/downloads/DownloadInputStyle.h"
#include "app/home/HomeWidgets.h"
#include "app/kit/Symbols.h"
#include "platform/Strings.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace quorvel::composer {

QString text(const QString& key)
{
    return localized(key, QStringLiteral("Downloads"));
}

QLabel* symbolLabel(const QString& symbol, int pixels, ThemeColor color, QWidget* parent)
{
    QLabel* label = makeSymbolLabel(symbol, pixels, color, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QString symbolText(const QString& symbol)
{
    // The two-argument arg() fills both places in one pass, so the text put in for %1 is not
    // searched for %2.
    return QStringLiteral("<span style=\"font-family:'%1'\">%2</span>").arg(Symbols::family(), Symbols::glyph(symbol));
}

QLabel* caption(const QString& value, QWidget* parent)
{
    return secondary(value, TextStyle::Caption, parent);
}

QLabel* secondary(const QString& value, TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(value, parent);
    label->setFont(Theme::font(style));
    // Wrapping makes the label's height depend on its width; progressRow() turns it off again for
    // its single line.
    label->setWordWrap(true);
    setForeground(label, ThemeColor::Secondary);
    return label;
}

QFrame* divider(QWidget* parent)
{
    return makeDivider(parent);
}

QWidget* progressRow(const QString& value, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* spinner = new QProgressBar(row);
    // An empty range, 0 to 0, is how QProgressBar is told to show a busy indicator instead of a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    auto* label = caption(value, row);
    label->setObjectName(QStringLiteral("progressText"));
    label->setWordWrap(false);
    layout->addWidget(spinner);
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

QPushButton* borderlessButton(const QString& value, QWidget* parent)
{
    auto* button = new QPushButton(value, parent);
    // In the sheet only the primary button answers Return, whichever button has the focus.
    button->setAutoDefault(false);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Theme::color(ThemeColor::Accent));
    button->setPalette(palette);
    return button;
}

QPushButton* largeButton(const QString& value, QWidget* parent)
{
    auto* button = new QPushButton(value, parent);
    // In the sheet only the primary button answers Return: a field disabled while it works
    // hands its focus on, and the Return it let through must not click Cancel.
    button->setAutoDefault(false);
    button->setMinimumHeight(28);
    button->setMinimumWidth(84);
    return button;
}

void makeProminent(QPushButton* button)
{
    // Has to come after largeButton() or borderlessButton(), both of which switch auto-default
    // off.
    button->setDefault(true);
    button->setAutoDefault(true);
    // The first rule matches a disabled button too, so the second is needed to grey it. HexArgb
    // keeps the alpha that plain name() drops.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 4px 14px; }"
        "QPushButton:disabled { background: %2; color: %3; }")
                              .arg(Theme::color(ThemeColor::Accent).name(),
                                   Theme::white(0.10).name(QColor::HexArgb), Theme::white(0.35).name(QColor::HexArgb)));
}

namespace {

// Passes the field's focus changes on, and takes Return away from it.
class LinkFieldFilter : public QObject {
public:
    // Both callbacks are called without a check, and an empty std::function throws, so both must
    // be set.
    LinkFieldFilter(std::function<void(bool)> focused, std::function<void()> submit, QObject* parent)
        : QObject(parent), m_focused(std::move(focused)), m_submit(std::move(submit))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Focus events are reported and then passed on, so the field still handles them itself.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            m_focused(event->type() == QEvent::FocusIn);
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Enter on the keypad carries KeypadModifier, which is masked out so that it counts as
            // plain. Shift+Return keeps its modifier and goes on to the field.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                m_submit();
                // Returning true ends the event here: neither the field nor, through it, the
                // dialog's default button sees the key.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> m_focused;
    std::function<void()> m_submit;
};

} // namespace

LinkField linkField(const QString& name, const QString& placeholderKey, const QString& accessibleKey,
                    std::function<void(const QString&)> edited, std::function<void(bool)> focused,
                    std::function<void()> submit, QWidget* parent)
{
    // The filter's callbacks reach into the view, whose members are gone by the time its
    // children are deleted; as the view's child made before the field, the filter goes first,
    // so the field's last focus change (on its deletion) reaches nobody.
    auto* filter = new LinkFieldFilter(std::move(focused), std::move(submit), parent);
    auto* box = new DownloadInputStyle(parent);
    QLabel* symbol = symbolLabel(QStringLiteral("link"), 15, ThemeColor::Secondary, box);
    box->row()->addWidget(symbol);
    auto* field = new QLineEdit(box);
    field->setObjectName(name);
    field->setFrame(false);
    field->setPlaceholderText(text(placeholderKey));
    field->setAccessibleName(text(accessibleKey));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    field->installEventFilter(filter);
    // textEdited fires for the user's changes but not for setText(), so code that fills the field
    // does not call `edited`.
    QObject::connect(field, &QLineEdit::textEdited, field, std::move(edited));
    box->row()->addWidget(field, 1);
    return {box, symbol, field};
}

SheetButtons sheetButtons(std::function<void()> cancel, std::function<void()> primary, QWidget* parent)
{
    // The layout has no parent yet, so the caller must add it to one; the buttons already belong
    // to `parent`.
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->setContentsMargins(0, 6, 0, 0);
    row->addStretch(1);
    QPushButton* cancelButton = largeButton(QString(), parent);
    cancelButton->setObjectName(QStringLiteral("composerCancel"));
    // QPushButton::setText() replaces the shortcut with the new text's mnemonic, so a caller that
    // sets the text afterwards has to set Escape again.
    cancelButton->setShortcut(QKeySequence(Qt::Key_Escape));
    // With `parent` as the context object, the connection ends when it is destroyed, and the
    // callback cannot run after that.
    QObject::connect(cancelButton, &QPushButton::clicked, parent, std::move(cancel));
    QPushButton* primaryButton = largeButton(QString(), parent);
    primaryButton->setObjectName(QStringLiteral("composerPrimary"));
    makeProminent(primaryButton);
    QObject::connect(primaryButton, &QPushButton::clicked, parent, std::move(primary));
    row->addWidget(cancelButton);
    row->addWidget(primaryButton);
    return {row, cancelButton, primaryButton};
}

// Fractions are dropped and hours are neither padded nor wrapped: 3725.9 becomes 3725 and then
// "1:02:05". Expects zero or more, since it does not clamp as minutesSeconds() does.
QString hoursMinutesSeconds(double seconds)
{
    const qint64 total = qint64(std::floor(seconds));
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600)
        .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

// Minutes run past 59 instead of turning into hours: 3725 gives "62:05". A negative value is
// clamped and gives "0:00".
QString minutesSeconds(double seconds)
{
    const qint64 total = qint64(std::floor(std::max(seconds, 0.0)));
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString byteCount(qint64 bytes)
{
    // The SI format counts in steps of 1000, with one decimal: 1500000 bytes is 1.5 MB, with the
    // decimal sign of the default locale. Negative counts show as 0.
    return QLocale().formattedDataSize(std::max<qint64>(bytes, 0), 1, QLocale::DataSizeSIFormat);
}

} // namespace quorvel::composer
