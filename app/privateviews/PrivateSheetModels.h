#pragma once
// The logic of the password and settings sheets over the unlocked private page. The password
// sheet keeps the typed texts only here and empties them when it saves, goes, or the
// application stops being active; both sheets close when the space locks. GUI thread only.

#include "app/privateviews/PrivateSpaceAccess.h"

#include <QObject>
#include <QString>

namespace quorvel {

class PrivatePasswordModel : public QObject {
    Q_OBJECT
public:
    explicit PrivatePasswordModel(PrivateSpaceAccess space, QObject* parent = nullptr);

    const QString& currentPassword() const { return m_current; }
    const QString& password() const { return m_password; }
    const QString& confirmation() const { return m_confirmation; }
    void setCurrentPassword(const QString& text);
    void setPassword(const QString& text);
    void setConfirmation(const QString& text);

    // The current password given, at least 6 user-perceived characters, both new texts equal,
    // and the space idle. The store changes the password only for the current one.
    bool canSave() const;
    // Starts the change, empties both texts and asks to close; the result comes from the space.
    void save();
    void cancel();

    void unlockedChanged(bool unlocked);
    void disappeared();
    void applicationResignedActive();

signals:
    void changed();
    void dismissRequested();

private:
    void clearTexts();

    PrivateSpaceAccess m_space;
    QString m_current;
    QString m_password;
    QString m_confirmation;
};

// One option of the auto-lock picker: its delay in seconds (the stored raw value) and its text.
struct PrivateAutoLockOption {
    int seconds;
    QString key;
};

class PrivateSettingsModel : public QObject {
    Q_OBJECT
public:
    explicit PrivateSettingsModel(PrivateSpaceAccess space, QObject* parent = nullptr);

    // immediately, one, five and fifteen minutes, in this order.
    static const QList<PrivateAutoLockOption>& autoLockOptions();

    // Asks the biometric test afresh.
    bool showsBiometrics() const;
    bool biometricButtonsEnabled() const { return !m_space.isBusy(); }
    void enableBiometrics();
    void disableBiometrics();

    void unlockedChanged(bool unlocked);

signals:
    void dismissRequested();

private:
    PrivateSpaceAccess m_space;
};

} // namespace quorvel
