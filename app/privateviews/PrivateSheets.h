/*
 * Declares two dialogs that each own their model by value and show its state through refresh().
 * The password dialog refreshes itself whenever its model changes. The settings model has no
 * change signal, so after construction that dialog follows the space only when refresh() is called
 * from outside.
 */
#pragma once
// The password and settings sheets of the unlocked private page: window-modal dialogs over
// PrivatePasswordModel and PrivateSettingsModel. Both close when the space locks (the host
// calls unlockedChanged). GUI thread only.

#include "app/privateviews/PrivateSheetModels.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace quorvel {

class PrivatePasswordView : public QDialog {
    Q_OBJECT
public:
    PrivatePasswordView(PrivateSpaceAccess space, QWidget* parent = nullptr);

    PrivatePasswordModel& model() { return m_model; }
    void refresh();
    // Passing false empties the texts and closes the dialog; passing true does nothing.
    void unlockedChanged(bool unlocked) { m_model.unlockedChanged(unlocked); }

    QLineEdit* currentPasswordField() const { return m_current; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* confirmationField() const { return m_confirmation; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    PrivatePasswordModel m_model;
    // The widgets are children of the dialog, which deletes them; these pointers do not own them.
    QLineEdit* m_current = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirmation = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
};

class PrivateSettingsView : public QDialog {
    Q_OBJECT
public:
    PrivateSettingsView(PrivateSpaceAccess space, QWidget* parent = nullptr);

    PrivateSettingsModel& model() { return m_model; }
    void refresh();
    void unlockedChanged(bool unlocked) { m_model.unlockedChanged(unlocked); }

    QCheckBox* coversToggle() const { return m_covers; }
    QComboBox* autoLockPicker() const { return m_autoLock; }
    QWidget* biometricRow() const { return m_biometricRow; }
    QPushButton* enableButton() const { return m_enable; }
    QPushButton* disableButton() const { return m_disable; }

private:
    // Must stay declared before m_model: the constructor copies its argument here and then moves
    // it into the model. In the opposite order this copy would be taken from a moved-from value.
    PrivateSpaceAccess m_space;
    PrivateSettingsModel m_model;
    QCheckBox* m_covers = nullptr;
    QComboBox* m_autoLock = nullptr;
    // Kept apart from the row so that refresh() can hide both; otherwise a lone line would remain.
    QWidget* m_biometricDivider = nullptr;
    QWidget* m_biometricRow = nullptr;
    QPushButton* m_enable = nullptr;
    QPushButton* m_disable = nullptr;
};

} // namespace quorvel
