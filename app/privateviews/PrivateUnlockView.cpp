/*
 * Builds the set-up, unlock and recovery screen and keeps its widgets in step with the model.
 * Edits and clicks go into the model, its changed() signal runs refresh(), and refresh() writes
 * the whole state back to the widgets, then applies focus and places the column. One centred
 * column holds the header and two alternatives, the form and the recovery code section, of which
 * refresh() shows one. Show, hide and application state changes are passed on to the model, which
 * empties the typed texts. The column has no parent layout, so place() must run whenever its size
 * or the view's changes.
 */
#include "app/privateviews/PrivateUnlockView.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/IconButton.h"
#include "app/kit/SmallWidgets.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/privateviews/PrivateViewParts.h"
#include "platform/Strings.h"

#include <QCheckBox>
#include <QTextDocument>

#include <cmath>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextEdit>
#include <QVBoxLayout>

namespace quorvel {

namespace {

void setSecondary(QLabel* label, TextStyle style)
{
    label->setFont(Theme::font(style));
    setForeground(label, ThemeColor::Secondary);
}

// Writes only a differing text, since QLineEdit::setText moves the cursor to the end and drops the
// selection and undo history. A refresh caused by typing finds equal texts and leaves the cursor
// where it is, for example in the middle of a word.
void syncText(QLineEdit* field, const QString& text)
{
    if (field->text() != text) {
        field->setText(text);
    }
}

} // namespace

PrivateUnlockView::PrivateUnlockView(PrivateSpaceAccess space, std::function<void()> leave, QWidget* parent)
    : QWidget(parent), m_model(std::move(space)), m_leave(std::move(leave))
{
    setAutoFillBackground(true);

    // The back button is a child of the view and in no layout; place() gives it its position.
    m_back = new IconButton(QStringLiteral("chevron.left"), this);
    m_back->setObjectName(QStringLiteral("private_back"));
    m_back->setText(localized(QStringLiteral("private_back")));
    m_back->setFont(Theme::font(TextStyle::Callout));
    m_back->setColor(Theme::color(ThemeColor::Secondary));
    m_back->setPadding(8);
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        if (m_leave) {
            m_leave();
        }
    });

    m_column = new QWidget(this);
    // Rows shown or hidden settle their sizes later; the column is placed again once they have.
    m_column->installEventFilter(this);
    auto* column = new QVBoxLayout(m_column);
    // The side margins of 32 are the 64 that place() adds to the column width. The bottom margin
    // exceeds the top one by 48, so the content sits 24 pixels above the middle of the centred
    // column.
    column->setContentsMargins(32, 32, 32, 80);
    column->setSpacing(24);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(0);
    auto* tile = new PrivateLockTile(m_column);
    header->addWidget(tile, 0, Qt::AlignHCenter);
    header->addSpacing(14);
    m_title = new QLabel(m_column);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(Theme::font(21, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    m_title->setAccessibleDescription(QStringLiteral("header"));
    header->addWidget(m_title);
    header->addSpacing(5);
    m_subtitle = new QLabel(m_column);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);
    setSecondary(m_subtitle, TextStyle::Callout);
    header->addWidget(m_subtitle);
    column->addLayout(header);

    // Form.
    m_form = new QWidget(m_column);
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);
    m_waiting = makeSymbolLabel(QStringLiteral("arrow.down.doc"), localized(QStringLiteral("private_drop_waiting")),
                                TextStyle::Caption, Theme::color(ThemeColor::Secondary), m_form);
    m_waiting->setObjectName(QStringLiteral("private_drop_waiting"));
    form->addWidget(m_waiting);

    auto* fields = new QVBoxLayout;
    fields->setSpacing(10);
    m_recoveryField = makeUnlockField(QStringLiteral("private_recovery_code"), false, m_form);
    m_recoveryField->setPlaceholderText(localized(QStringLiteral("private_recovery_code")));
    m_passwordField = makeUnlockField(QStringLiteral("private_password"), true, m_form);
    m_confirmationField = makeUnlockField(QStringLiteral("private_confirm_password"), true, m_form);
    m_confirmationField->setPlaceholderText(localized(QStringLiteral("private_confirm_password")));
    // The same text the model reports as an error for a short password, shown here as a standing
    // rule beside the confirmation field.
    m_rule = new QLabel(localized(QStringLiteral("private_password_short")), m_form);
    m_rule->setObjectName(QStringLiteral("private_password_short"));
    setSecondary(m_rule, TextStyle::Caption);
    fields->addWidget(m_recoveryField);
    fields->addWidget(m_passwordField);
    fields->addWidget(m_confirmationField);
    fields->addWidget(m_rule);
    form->addLayout(fields);

    // textEdited fires for user input only, not for setText, so texts written by refresh() do not
    // come back to the model as edits.
    connect(m_recoveryField, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setRecovery(text); });
    connect(m_passwordField, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setPassword(text); });
    connect(m_confirmationField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.setConfirmation(text); });
    // Return in a secure field submits whatever the main button's state.
    connect(m_passwordField, &QLineEdit::returnPressed, this, [this] { m_model.submit(); });
    connect(m_confirmationField, &QLineEdit::returnPressed, this, [this] { m_model.submit(); });

    m_main = new QPushButton(m_form);
    m_main->setObjectName(QStringLiteral("main"));
    m_main->setMinimumHeight(30);
    makeProminent(m_main);
    // The button has no text of its own. A layout inside it holds the spinner and a label between
    // two stretches, which keeps the pair centred whether or not the spinner is visible.
    auto* mainLabel = new QHBoxLayout(m_main);
    mainLabel->setContentsMargins(8, 0, 8, 0);
    mainLabel->setSpacing(8);
    mainLabel->addStretch(1);
    m_mainSpinner = new PrivateSpinner(m_main);
    mainLabel->addWidget(m_mainSpinner);
    m_mainText = new QLabel(m_main);
    m_mainText->setFont(Theme::font(TextStyle::Body, QFont::DemiBold));
    // The label is a separate widget with its own palette, so its white text colour is set here
    // and not through the button.
    QPalette white = m_mainText->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_mainText->setPalette(white);
    mainLabel->addWidget(m_mainText);
    mainLabel->addStretch(1);
    connect(m_main, &QPushButton::clicked, this, [this] { m_model.submit(); });
    form->addWidget(m_main);

    m_fingerprint = new QPushButton(Symbols::icon(QStringLiteral("touchid")), localized(QStringLiteral("Touch ID")), m_form);
    m_fingerprint->setObjectName(QStringLiteral("touchid"));
    m_fingerprint->setProperty("symbolName", QStringLiteral("touchid"));
    m_fingerprint->setMinimumHeight(26);
    connect(m_fingerprint, &QPushButton::clicked, this, [this] { m_model.useFingerprint(); });
    form->addWidget(m_fingerprint);

    m_modeLink = new QPushButton(m_form);
    m_modeLink->setObjectName(QStringLiteral("modeLink"));
    m_modeLink->setFlat(true);
    m_modeLink->setCursor(Qt::PointingHandCursor);
    m_modeLink->setFont(Theme::font(TextStyle::Callout));
    m_modeLink->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; padding-top: 2px; }")
                                  .arg(Theme::color(ThemeColor::Accent).name()));
    connect(m_modeLink, &QPushButton::clicked, this, [this] {
        // The click took the focus; the new mode's field gets it back even if it had it before.
        m_appliedFocus.reset();
        m_model.toggleMode();
    });
    form->addWidget(m_modeLink);
    column->addWidget(m_form);

    // Recovery code section.
    m_codeSection = new QWidget(m_column);
    auto* section = new QVBoxLayout(m_codeSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(16);
    auto* hint = new QLabel(localized(QStringLiteral("private_recovery_hint")), m_codeSection);
    hint->setWordWrap(true);
    setSecondary(hint, TextStyle::Callout);
    section->addWidget(hint);
    auto* box = new QWidget(m_codeSection);
    box->setObjectName(QStringLiteral("codeBox"));
    // Lets a plain QWidget paint its style sheet background. The #codeBox selector keeps that
    // style off the children.
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#codeBox { background: %1; border-radius: 9px; }")
                           .arg(Theme::color(ThemeColor::ControlBackground).name(QColor::HexArgb)));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(14, 14, 14, 14);
    boxRow->setSpacing(12);
    // A text view rather than a label: the code has no spaces, and must wrap anywhere.
    m_code = new SecretTextView(box);
    m_code->setObjectName(QStringLiteral("recoveryCode"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(Theme::font(TextStyle::Body).pixelSize());
    m_code->setFont(mono);
    m_code->setReadOnly(true);
    m_code->setFrameShape(QFrame::NoFrame);
    m_code->setLineWrapMode(QTextEdit::WidgetWidth);
    m_code->setWordWrapMode(QTextOption::WrapAnywhere);
    // No scroll bars are needed, because place() makes the view as tall as the wrapped code.
    m_code->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_code->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_code->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    // QTextDocument has a margin by default; with none, the text width set in place() is all
    // available to the code.
    m_code->document()->setDocumentMargin(0);
    boxRow->addWidget(m_code, 1, Qt::AlignTop);
    m_copy = new QPushButton(box);
    m_copy->setObjectName(QStringLiteral("private_recovery_copy"));
    m_copy->setAccessibleName(QStringLiteral("private_recovery_copy"));
    m_copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_copy->setFont(Theme::font(TextStyle::Callout));
    // The clipboard call is passed in as a closure, so the model knows only whether the copy
    // succeeded.
    connect(m_copy, &QPushButton::clicked, this,
            [this] { m_model.copyRecoveryCode([](const QString& text) { return DesktopServices::current().copySecretText(text); }); });
    boxRow->addWidget(m_copy, 0, Qt::AlignTop);
    section->addWidget(box);
    m_saved = new QCheckBox(localized(QStringLiteral("private_recovery_saved")), m_codeSection);
    m_saved->setObjectName(QStringLiteral("private_recovery_saved"));
    // toggled also fires for setChecked() in refresh(), so that call is guarded by a comparison.
    connect(m_saved, &QCheckBox::toggled, this, [this](bool on) { m_model.setSavedRecovery(on); });
    section->addWidget(m_saved);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    m_cancel = new QPushButton(localized(QStringLiteral("download_cancel")), m_codeSection);
    m_cancel->setObjectName(QStringLiteral("download_cancel"));
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancelRecoveryCode(); });
    row->addWidget(m_cancel);
    m_continue = new QPushButton(localized(QStringLiteral("private_continue")), m_codeSection);
    m_continue->setObjectName(QStringLiteral("private_continue"));
    m_continue->setDefault(true);
    makeProminent(m_continue);
    connect(m_continue, &QPushButton::clicked, this, [this] { m_model.continueAfterRecoveryCode(); });
    row->addWidget(m_continue);
    section->addLayout(row);
    m_codeSpinner = new PrivateSpinner(m_codeSection);
    section->addWidget(m_codeSpinner, 0, Qt::AlignHCenter);
    column->addWidget(m_codeSection);

    connect(&m_model, &PrivateUnlockModel::changed, this, &PrivateUnlockView::refresh);
    // Any state other than active empties the typed texts, even when this view stays visible
    // behind another window. With `this` as context, the connection ends with the view.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            m_model.applicationResignedActive();
        }
    });
    // The model has sent no signal yet, so the first state is written by hand. The view is not
    // visible at this point, and applyFocus() returns early.
    refresh();
}

// Rewrites everything from the model without tracking what changed, so it must be cheap to repeat
// and must not disturb typing, selection or focus. Visibility is set first, because both
// applyFocus() and place() test it.
void PrivateUnlockView::refresh()
{
    using Mode = PrivateUnlockModel::Mode;
    const Mode mode = m_model.mode();
    const bool code = mode == Mode::recoveryCode;
    m_title->setText(localized(m_model.titleKey()));
    const auto subtitle = m_model.subtitleKey();
    m_subtitle->setVisible(subtitle.has_value());
    m_subtitle->setText(subtitle ? localized(*subtitle) : QString());

    m_form->setVisible(!code);
    m_codeSection->setVisible(code);
    if (!code) {
        // Form widgets are updated only while the form is shown. Leaving the code screen brings
        // the mode back here, and the texts are synchronised then.
        m_waiting->setVisible(m_model.showsWaitingForImport());
        m_recoveryField->setVisible(m_model.showsRecoveryField());
        m_confirmationField->setVisible(m_model.showsConfirmation());
        m_rule->setVisible(m_model.showsConfirmation());
        m_passwordField->setPlaceholderText(localized(m_model.passwordPlaceholderKey()));
        syncText(m_recoveryField, m_model.recovery());
        syncText(m_passwordField, m_model.password());
        syncText(m_confirmationField, m_model.confirmation());
        m_mainText->setText(localized(m_model.mainButtonKey()));
        m_mainSpinner->setVisible(m_model.showsProgress());
        m_main->setEnabled(m_model.mainButtonEnabled());
        m_fingerprint->setVisible(m_model.showsFingerprint());
        m_fingerprint->setEnabled(m_model.fingerprintEnabled());
        m_modeLink->setVisible(m_model.showsModeLink());
        m_modeLink->setText(localized(m_model.modeLinkKey()));
        if (!m_code->document()->isEmpty()) {
            m_code->clear(); // a code that left the screen stays in no widget either
        }
    } else {
        // Hides the bool of the same name; in this branch `code` is the text itself.
        const QString code = m_model.recoveryCodeText().value_or(QString());
        // Setting the same text again would drop a selection the user has made in the code.
        if (m_code->toPlainText() != code) {
            m_code->setPlainText(code);
        }
        m_copy->setText(localized(m_model.copyButtonKey()));
        m_copy->setIcon(Symbols::icon(m_model.copyButtonSymbol()));
        m_copy->setProperty("symbolName", m_model.copyButtonSymbol());
        // setChecked() emits toggled, which sets the model and runs refresh() once more inside
        // this one. That inner run finds equal values, so the nesting stops there.
        if (m_saved->isChecked() != m_model.savedRecovery()) {
            m_saved->setChecked(m_model.savedRecovery());
        }
        m_continue->setEnabled(m_model.continueEnabled());
        m_codeSpinner->setVisible(m_model.showsProgress());
    }
    // Focus comes after the visibility changes, since a field that is still hidden would be
    // skipped; placing comes last, when texts and visible rows are final.
    applyFocus();
    place();
}

// The clipboard is cleared on each call, without looking at what the new code is or whether the
// old one was ever copied.
void PrivateUnlockView::recoveryCodeChanged()
{
    // A code that left the screen (confirmed, or a lock) leaves the clipboard too; it could
    // reset the password.
    DesktopServices::current().clearSecretText();
    m_model.recoveryCodeChanged();
}

// Moves the keyboard focus only when the model asks for a different field than the one last
// applied. The model does not follow focus changes made by the user, so without this memory each
// typed letter in the confirmation field would refresh the view and throw the focus back to the
// password field.
void PrivateUnlockView::applyFocus()
{
    const auto field = m_model.focusedField();
    if (field == m_appliedFocus || !isVisible()) {
        return;
    }
    // Recorded before the target is checked, so a request for a hidden field is used up and not
    // repeated on later refreshes.
    m_appliedFocus = field;
    QLineEdit* target = nullptr;
    switch (field.value_or(PrivateUnlockModel::Field::password)) {
    case PrivateUnlockModel::Field::password: target = m_passwordField; break;
    case PrivateUnlockModel::Field::confirmation: target = m_confirmationField; break;
    case PrivateUnlockModel::Field::recovery: target = m_recoveryField; break;
    }
    if (target && target->isVisible()) {
        target->setFocus(Qt::OtherFocusReason);
    }
}

// Sizes the column to its content and centres it in the view. It runs after each refresh, on a
// resize and when the column's layout reports a change.
void PrivateUnlockView::place()
{
    // 64 is the two side margins of the column: 320 gives 384 for the form, and 380 gives 444 for
    // the code screen.
    const int width = m_model.columnWidth() + 64;
    m_column->setFixedWidth(width);
    if (m_codeSection->isVisible()) {
        // The code's height follows its wrapped lines (the copy button takes its own width).
        const int textWidth = m_model.columnWidth() - 28 - 12 - m_copy->sizeHint().width();
        m_code->document()->setTextWidth(textWidth);
        // The document can report a fractional height, so it is rounded up, with 2 pixels to
        // spare; a smaller height would cut the last line, as there is no scroll bar.
        m_code->setFixedHeight(static_cast<int>(std::ceil(m_code->document()->size().height())) + 2);
    }
    m_column->adjustSize();
    const QSize size = m_column->sizeHint();
    // In a view 800 by 600, a form column 384 by 400 lands at 208, 100. When the column is taller
    // than the view, the lower bound of 0 keeps its top in sight and lets the bottom run out.
    m_column->setGeometry((this->width() - width) / 2, std::max(0, (height() - size.height()) / 2), width,
                          size.height());
    m_back->adjustSize();
    m_back->move(12, 12);
    // In a small window the column can reach under the back button, which has to stay on top to be
    // clickable.
    m_back->raise();
}

void PrivateUnlockView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Forgotten before the model is told, because appeared() already triggers a refresh that
    // applies focus. Otherwise an unchanged request for the password field would be ignored on the
    // second display.
    m_appliedFocus.reset();
    // A window coming back from the task bar is the same display; anything else is a new one.
    if (!event->spontaneous()) {
        m_model.appeared();
    }
    // Also runs for a window restored from the task bar, where appeared() is skipped: mode and
    // tick are kept, but the focus request goes back to the password field.
    m_model.setFocusedField(PrivateUnlockModel::Field::password);
}

// There is no test for a spontaneous event here, so minimising the window empties the typed texts
// as well.
void PrivateUnlockView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_model.disappeared();
}

bool PrivateUnlockView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_column && event->type() == QEvent::LayoutRequest) {
        // Queued so that place(), which resizes the column, runs after the column has finished
        // handling this event. The event itself is passed on, not consumed.
        QMetaObject::invokeMethod(this, &PrivateUnlockView::place, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void PrivateUnlockView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The column's position depends on the view's size, and no layout moves it.
    place();
}

} // namespace quorvel
