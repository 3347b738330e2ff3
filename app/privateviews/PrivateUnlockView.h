/*
 * Declares a widget that holds its PrivateUnlockModel by value and raw pointers to the controls
 * that show it. The host hands in the space as a PrivateSpaceAccess together with a callback, and
 * afterwards talks to the page through its two public slots-like calls and the model reference.
 * The piece accessors return the very pointers the view works with, so a test that changes a
 * control changes the live page.
 */
#pragma once
// The private page while the space is not unlocked: set-up, unlock, the forgotten-password
// reset and the recovery-code section. A thin view over PrivateUnlockModel; the host calls
// refresh() whenever the space's published state changes and recoveryCodeChanged() when the
// code does. GUI thread only.

#include "app/privateviews/PrivateUnlockModel.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTextEdit;
class QPushButton;

namespace quorvel {

class IconButton;
class PrivateSpinner;

class PrivateUnlockView : public QWidget {
    Q_OBJECT
public:
    PrivateUnlockView(PrivateSpaceAccess space, std::function<void()> leave, QWidget* parent = nullptr);

    // The reference points into the view itself, so it must not be used after the widget is gone.
    PrivateUnlockModel& model() { return m_model; }
    void refresh();
    void recoveryCodeChanged();

    // Pieces, for tests.
    QWidget* column() const { return m_column; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QLineEdit* recoveryField() const { return m_recoveryField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QLineEdit* confirmationField() const { return m_confirmationField; }
    QPushButton* mainButton() const { return m_main; }
    QPushButton* fingerprintButton() const { return m_fingerprint; }
    QPushButton* modeLink() const { return m_modeLink; }
    QPushButton* copyButton() const { return m_copy; }
    QTextEdit* codeView() const { return m_code; }
    QCheckBox* savedToggle() const { return m_saved; }
    QPushButton* continueButton() const { return m_continue; }
    QPushButton* cancelButton() const { return m_cancel; }
    IconButton* backButton() const { return m_back; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Returning true from an event filter keeps the event from the watched object, so anything not
    // handled here has to be passed on.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFocus();
    void place();

    // Members go before the QWidget base destructor deletes the child widgets, so a signal sent by
    // a dying child must not reach this model.
    PrivateUnlockModel m_model;
    std::function<void()> m_leave;
    // Starts empty, a state distinct from every Field value, so "no focus applied yet" cannot be
    // mistaken for a field.
    std::optional<PrivateUnlockModel::Field> m_appliedFocus;

    IconButton* m_back = nullptr;
    QWidget* m_column = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_waiting = nullptr;
    QLineEdit* m_recoveryField = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QLineEdit* m_confirmationField = nullptr;
    QLabel* m_rule = nullptr;
    QPushButton* m_main = nullptr;
    PrivateSpinner* m_mainSpinner = nullptr;
    QLabel* m_mainText = nullptr;
    QPushButton* m_fingerprint = nullptr;
    QPushButton* m_modeLink = nullptr;
    QWidget* m_codeSection = nullptr;
    QTextEdit* m_code = nullptr;
    QPushButton* m_copy = nullptr;
    QCheckBox* m_saved = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_continue = nullptr;
    PrivateSpinner* m_codeSpinner = nullptr;
};

} // namespace quorvel
