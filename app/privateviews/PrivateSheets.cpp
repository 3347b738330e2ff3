/*
 * Builds the two dialogs in code and ties their widgets to the models. In the password dialog a
 * keystroke goes from the field to the model, whose changed() runs refresh(), which writes back
 * differing texts and sets the Save button. The settings dialog sends the covers and auto-lock
 * choices straight to the space as they are made, and the biometric requests through its model.
 * Its refresh() reads the space again and must not send what it reads back as if the user had
 * chosen it.
 */
#include "app/privateviews/PrivateSheets.h"

#include "app/kit/SmallWidgets.h"
#include "app/kit/Theme.h"
#include "app/privateviews/PrivateViewParts.h"
#include "platform/Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The layout is installed on the dialog, which then owns it. Only the width is fixed, so the
// height can follow the content.
QVBoxLayout* sheetColumn(QDialog* dialog, int width)
{
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedWidth(width);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    return column;
}

QLabel* heading(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(localized(key), parent);
    label->setObjectName(QStringLiteral("heading"));
    label->setFont(Theme::font(TextStyle::Headline));
    return label;
}

QLabel* hint(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(localized(key), parent);
    // The text key doubles as the object name, so a hint can be found whatever the language.
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setFont(Theme::font(TextStyle::Caption));
    setForeground(label, ThemeColor::Secondary);
    return label;
}

} // namespace

PrivatePasswordView::PrivatePasswordView(PrivateSpaceAccess space, QWidget* parent)
    : QDialog(parent), m_model(std::move(space))
{
    auto* column = sheetColumn(this, 380);
    column->addWidget(heading(QStringLiteral("private_change_password"), this));
    m_current = new QLineEdit(this);
    m_current->setObjectName(QStringLiteral("private_current_password"));
    m_current->setPlaceholderText(localized(QStringLiteral("private_current_password")));
    m_current->setEchoMode(QLineEdit::Password);
    column->addWidget(m_current);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("private_new_password"));
    m_password->setPlaceholderText(localized(QStringLiteral("private_new_password")));
    m_password->setEchoMode(QLineEdit::Password);
    column->addWidget(m_password);
    m_confirmation = new QLineEdit(this);
    m_confirmation->setObjectName(QStringLiteral("private_confirm_password"));
    m_confirmation->setPlaceholderText(localized(QStringLiteral("private_confirm_password")));
    m_confirmation->setEchoMode(QLineEdit::Password);
    column->addWidget(m_confirmation);
    column->addWidget(hint(QStringLiteral("private_password_short"), this));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = new QPushButton(localized(QStringLiteral("download_cancel")), this);
    m_cancel->setObjectName(QStringLiteral("download_cancel"));
    // Push buttons in a dialog are auto-default, so without this Cancel would take the Return key
    // from Save while it has the focus.
    m_cancel->setAutoDefault(false);
    row->addWidget(m_cancel);
    m_save = new QPushButton(localized(QStringLiteral("private_change_password")), this);
    m_save->setObjectName(QStringLiteral("private_change_password"));
    m_save->setDefault(true);
    makeProminent(m_save);
    row->addWidget(m_save);
    column->addLayout(row);

    // textEdited reports only the user's edits, not setText(), so the texts that refresh() writes
    // do not come back to the model.
    connect(m_current, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setCurrentPassword(text); });
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setPassword(text); });
    connect(m_confirmation, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setConfirmation(text); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancel(); });
    connect(m_save, &QPushButton::clicked, this, [this] { m_model.save(); });
    connect(&m_model, &PrivatePasswordModel::changed, this, &PrivatePasswordView::refresh);
    // reject() hides the dialog, so hideEvent() empties the texts once more; by then they are
    // empty already and the second pass changes nothing.
    connect(&m_model, &PrivatePasswordModel::dismissRequested, this, &QDialog::reject);
    // Every state but active counts, so the texts also go when the application is merely inactive
    // and its windows are still visible.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            m_model.applicationResignedActive();
        }
    });
    // The model starts with empty texts, so this first pass disables Save.
    refresh();
}

void PrivatePasswordView::refresh()
{
    // Written only when different: setText() moves the cursor to the end and drops the undo
    // history. While the user types in the middle of a text, the model already holds the same text
    // and the field is left alone.
    if (m_current->text() != m_model.currentPassword()) {
        m_current->setText(m_model.currentPassword());
    }
    if (m_password->text() != m_model.password()) {
        m_password->setText(m_model.password());
    }
    if (m_confirmation->text() != m_model.confirmation()) {
        m_confirmation->setText(m_model.confirmation());
    }
    // canSave() also depends on the space being idle. The model emits nothing when that changes,
    // so the button shows it at the next refresh().
    m_save->setEnabled(m_model.canSave());
}

void PrivatePasswordView::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Covers the ways out that do not pass through cancel() or save(), such as Escape. The
    // changed() this emits runs refresh(), which empties the hidden fields as well.
    m_model.disappeared();
}

PrivateSettingsView::PrivateSettingsView(PrivateSpaceAccess space, QWidget* parent)
    : QDialog(parent), m_space(space), m_model(std::move(space))
{
    auto* column = sheetColumn(this, 420);
    column->addWidget(heading(QStringLiteral("private_security"), this));
    m_covers = new QCheckBox(localized(QStringLiteral("private_show_covers")), this);
    m_covers->setObjectName(QStringLiteral("private_show_covers"));
    column->addWidget(m_covers);
    column->addWidget(hint(QStringLiteral("private_covers_hint"), this));
    column->addWidget(makeDivider(this));
    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = new QLabel(localized(QStringLiteral("private_auto_lock")), this);
    pickerRow->addWidget(pickerLabel);
    m_autoLock = new QComboBox(this);
    m_autoLock->setObjectName(QStringLiteral("private_auto_lock"));
    for (const PrivateAutoLockOption& option : PrivateSettingsModel::autoLockOptions()) {
        // The delay travels as the item's data, so the choice is read and found again by seconds
        // and not by position or translated text.
        m_autoLock->addItem(localized(option.key), option.seconds);
    }
    pickerRow->addWidget(m_autoLock, 1);
    column->addLayout(pickerRow);
    column->addWidget(hint(QStringLiteral("private_auto_lock_hint"), this));
    m_biometricDivider = makeDivider(this);
    column->addWidget(m_biometricDivider);
    m_biometricRow = new QWidget(this);
    auto* biometric = new QHBoxLayout(m_biometricRow);
    biometric->setContentsMargins(0, 0, 0, 0);
    m_enable = new QPushButton(localized(QStringLiteral("private_enable_touch")), m_biometricRow);
    m_enable->setObjectName(QStringLiteral("private_enable_touch"));
    m_enable->setAutoDefault(false);
    m_disable = new QPushButton(localized(QStringLiteral("private_disable_touch")), m_biometricRow);
    m_disable->setObjectName(QStringLiteral("private_disable_touch"));
    m_disable->setAutoDefault(false);
    biometric->addWidget(m_enable);
    biometric->addWidget(m_disable);
    biometric->addStretch(1);
    column->addWidget(m_biometricRow);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* done = new QPushButton(localized(QStringLiteral("private_done")), this);
    done->setObjectName(QStringLiteral("private_done"));
    done->setDefault(true);
    row->addWidget(done);
    column->addLayout(row);

    // toggled also fires when the box is set from code, which is why refresh() blocks its signals.
    connect(m_covers, &QCheckBox::toggled, this, [this](bool on) {
        if (m_space.setShowsCovers) {
            m_space.setShowsCovers(on);
        }
    });
    // activated fires only on a choice by the user, so the setCurrentIndex() in refresh() writes
    // nothing to the space and needs no blocker.
    connect(m_autoLock, &QComboBox::activated, this, [this](int index) {
        if (m_space.setAutoLockSeconds) {
            m_space.setAutoLockSeconds(m_autoLock->itemData(index).toInt());
        }
    });
    connect(m_enable, &QPushButton::clicked, this, [this] { m_model.enableBiometrics(); });
    connect(m_disable, &QPushButton::clicked, this, [this] { m_model.disableBiometrics(); });
    // There is nothing left to save at this point; each choice was passed on when it was made.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_model, &PrivateSettingsModel::dismissRequested, this, &QDialog::reject);
    refresh();
}

void PrivateSettingsView::refresh()
{
    const bool covers = m_space.showsCovers && m_space.showsCovers();
    if (m_covers->isChecked() != covers) {
        // Without the blocker, setChecked() would send the value just read from the space back to
        // it through toggled.
        QSignalBlocker block(m_covers);
        m_covers->setChecked(covers);
    }
    // A delay of 300 finds the third entry, index 2. A delay that is not in the list gives -1 and
    // shows the first entry, as does an absent closure, which reads as 0.
    const int seconds = m_space.autoLockSeconds ? m_space.autoLockSeconds() : 0;
    const int index = m_autoLock->findData(seconds);
    m_autoLock->setCurrentIndex(index < 0 ? 0 : index);
    // Tested at each refresh, so the divider and the row appear or go together when the answer
    // changes while the sheet is open.
    const bool biometrics = m_model.showsBiometrics();
    m_biometricDivider->setVisible(biometrics);
    m_biometricRow->setVisible(biometrics);
    m_enable->setEnabled(m_model.biometricButtonsEnabled());
    m_disable->setEnabled(m_model.biometricButtonsEnabled());
    // Showing or hiding the biometric row changes the height needed; the width stays fixed.
    adjustSize();
}

} // namespace quorvel
