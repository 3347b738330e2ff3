/*
 * Lays out a window-modal sheet around one text field and carries the typed text to a subclass and
 * its outcome back. The constructor leaves an empty slot between the field and the hidden failure
 * line, which a subclass fills through body(). The Save button and Return in the field both end in
 * save(), which calls the subclass's runSave() and reads the result from exceptions alone. A
 * normal return accepts the dialog; a throw keeps it open with a message.
 */
#include "app/library/LibraryEditingSheet.h"

#include "app/kit/Theme.h"
#include "data/LibraryFailure.h"
#include "platform/Strings.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

LibraryEditingSheet::LibraryEditingSheet(const QString& titleKey, const QString& placeholderKey, const QString& text,
                                         int width, QString fallbackKey, QWidget* parent)
    : QDialog(parent), m_fallbackKey(std::move(fallbackKey))
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // The dialog keeps to the size its layout asks for, so it grows by itself when the failure
    // line appears.
    column->setSizeConstraint(QLayout::SetFixedSize);

    m_title = new QLabel(localized(titleKey), this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(Theme::font(TextStyle::Headline));
    column->addWidget(m_title);

    m_field = new QLineEdit(text, this);
    m_field->setPlaceholderText(localized(placeholderKey));
    // The width less the two side margins of 24: a sheet of 360 gets a field of 312.
    m_field->setFixedWidth(width - 48);
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::textChanged, this, &LibraryEditingSheet::refreshSave);
    column->addWidget(m_field);

    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(16);
    column->addLayout(m_body);

    m_failure = new QLabel(this);
    m_failure->setObjectName(QStringLiteral("failure"));
    m_failure->setWordWrap(true);
    m_failure->setFixedWidth(width - 48);
    QPalette palette = m_failure->palette();
    palette.setColor(QPalette::WindowText, Theme::color(ThemeColor::Secondary));
    m_failure->setPalette(palette);
    m_failure->hide();
    column->addWidget(m_failure);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_cancel = new QPushButton(localized(QStringLiteral("download_cancel")), this);
    m_cancel->setObjectName(QStringLiteral("download_cancel"));
    // A button in a dialog is auto-default unless told otherwise and would take over Return once
    // focused; Save stays the default.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_save = new QPushButton(localized(QStringLiteral("library_group_save")), this);
    m_save->setObjectName(QStringLiteral("library_group_save"));
    m_save->setDefault(true);
    QPalette prominent = m_save->palette();
    prominent.setColor(QPalette::Button, Theme::color(ThemeColor::Accent));
    prominent.setColor(QPalette::ButtonText, Qt::white);
    m_save->setPalette(prominent);
    connect(m_save, &QPushButton::clicked, this, &LibraryEditingSheet::save);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    // The field got its text before textChanged was connected, so the first state of Save is set
    // by hand, once m_save exists.
    refreshSave();
}

void LibraryEditingSheet::refreshSave() { m_save->setEnabled(!m_field->text().trimmed().isEmpty()); }

void LibraryEditingSheet::save()
{
    std::optional<QString> failure;
    try {
        // Return gets here with a blank field too, so runSave() has to throw for text it does not
        // accept.
        runSave(m_field->text());
    } catch (const LibraryFailure& libraryFailure) {
        failure = libraryFailure.code();
    } catch (...) {
        // Nothing may escape into Qt's event handling, so any other exception becomes the fallback
        // key.
        failure = m_fallbackKey;
    }
    if (!failure) {
        accept();
        return;
    }
    m_error = failure;
    m_failure->setText(localized(*failure));
    m_failure->show();
}

bool LibraryEditingSheet::eventFilter(QObject* watched, QEvent* event)
{
    // Return in the field saves whatever the Save button's state; the dialog must not press
    // the default button as well.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            save();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LibraryEditingSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

} // namespace quorvel
