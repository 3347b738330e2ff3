#pragma once
// The logic of the set-up, unlock and recovery screen: the typed texts (kept here only, and
// emptied on submission, on the mode link, when the screen goes and when the application
// stops being active), the mode drawn from the space, validation and the calls into the space.
// GUI thread only.

#include "app/privateviews/PrivateSpaceAccess.h"

#include <QObject>
#include <QString>

#include <optional>

namespace quorvel {

class PrivateUnlockModel : public QObject {
    Q_OBJECT
public:
    enum class Field { password, confirmation, recovery };
    enum class Mode { recoveryCode, recovering, locked, setUp };

    static constexpr int minimumPasswordLength = 6;

    explicit PrivateUnlockModel(PrivateSpaceAccess space, QObject* parent = nullptr);

    // View-local state.
    const QString& password() const { return m_password; }
    const QString& confirmation() const { return m_confirmation; }
    const QString& recovery() const { return m_recovery; }
    bool recovering() const { return m_recovering; }
    bool savedRecovery() const { return m_savedRecovery; }
    bool copiedRecovery() const { return m_copiedRecovery; }
    std::optional<Field> focusedField() const { return m_focusedField; }
    void setPassword(const QString& text);
    void setConfirmation(const QString& text);
    void setRecovery(const QString& text);
    void setSavedRecovery(bool on);
    void setFocusedField(std::optional<Field> field);

    // What the screen shows now (string-table keys).
    Mode mode() const;
    QString titleKey() const;
    std::optional<QString> subtitleKey() const;
    int columnWidth() const { return mode() == Mode::recoveryCode ? 380 : 320; }
    bool showsRecoveryField() const { return mode() == Mode::recovering; }
    bool showsConfirmation() const { return mode() == Mode::recovering || mode() == Mode::setUp; }
    QString passwordPlaceholderKey() const;
    QString mainButtonKey() const;
    bool mainButtonEnabled() const;
    bool showsProgress() const { return m_space.isBusy(); }
    bool showsWaitingForImport() const;
    // Asks the biometric test afresh.
    bool showsFingerprint() const;
    bool fingerprintEnabled() const { return !m_space.isBusy(); }
    bool showsModeLink() const { return mode() != Mode::recoveryCode && m_space.isExisting(); }
    QString modeLinkKey() const;
    std::optional<QString> recoveryCodeText() const;
    QString copyButtonKey() const;
    QString copyButtonSymbol() const;
    bool continueEnabled() const { return m_savedRecovery && !m_space.isBusy(); }

    // The main button, or Return in a secure field.
    void submit();
    void useFingerprint();
    void toggleMode();
    // Puts the code on the clipboard through `copy`, which answers whether it was taken.
    void copyRecoveryCode(const std::function<bool(const QString&)>& copy);
    void continueAfterRecoveryCode();
    void cancelRecoveryCode();

    // Reactions.
    void recoveryCodeChanged();
    // A new display: the view-local state starts from its initial values.
    void appeared();
    void disappeared();
    void applicationResignedActive();

signals:
    void changed();

private:
    void clearTexts();
    void setError(const QString& key);

    PrivateSpaceAccess m_space;
    QString m_password;
    QString m_confirmation;
    QString m_recovery;
    bool m_recovering = false;
    bool m_savedRecovery = false;
    bool m_copiedRecovery = false;
    std::optional<Field> m_focusedField = Field::password;
};

} // namespace quorvel
