/*
 * Works out what the set-up, unlock and recovery screen shows and turns its input into calls on
 * the space. The mode is not stored: each query computes it from the space's recovery code,
 * m_recovering and whether the space exists, and the string keys follow from it. Setters store a
 * value and emit changed(), on which a listener reads the state again. submit() checks a new
 * password, hands the texts to one of three closures and then empties them. Optional closures are
 * tested before they are called.
 */
#include "app/privateviews/PrivateUnlockModel.h"

#include "data/CharacterCount.h"
#include "app/privateviews/TypedText.h"
#include "platform/Strings.h"

namespace quorvel {

PrivateUnlockModel::PrivateUnlockModel(PrivateSpaceAccess space, QObject* parent)
    : QObject(parent), m_space(std::move(space))
{
}

void PrivateUnlockModel::setPassword(const QString& text)
{
    m_password = text;
    emit changed();
}

void PrivateUnlockModel::setConfirmation(const QString& text)
{
    m_confirmation = text;
    emit changed();
}

void PrivateUnlockModel::setRecovery(const QString& text)
{
    m_recovery = text;
    emit changed();
}

void PrivateUnlockModel::setSavedRecovery(bool on)
{
    m_savedRecovery = on;
    emit changed();
}

void PrivateUnlockModel::setFocusedField(std::optional<Field> field)
{
    m_focusedField = field;
    emit changed();
}

// The order of the tests is the priority: a pending recovery code wins over m_recovering, which
// wins over the existence test.
PrivateUnlockModel::Mode PrivateUnlockModel::mode() const
{
    if (recoveryCodeText()) {
        return Mode::recoveryCode;
    }
    if (m_recovering) {
        return Mode::recovering;
    }
    return m_space.isExisting() ? Mode::locked : Mode::setUp;
}

QString PrivateUnlockModel::titleKey() const
{
    switch (mode()) {
    case Mode::recoveryCode:
        // m_recovering can still be set while a code is shown; the code screen then keeps the
        // reset title.
        return m_recovering ? QStringLiteral("private_reset_password") : QStringLiteral("private_title");
    case Mode::recovering:
        return QStringLiteral("private_reset_password");
    case Mode::locked:
    case Mode::setUp:
        break;
    }
    return QStringLiteral("private_title");
}

std::optional<QString> PrivateUnlockModel::subtitleKey() const
{
    switch (mode()) {
    case Mode::recoveryCode:
        return std::nullopt;
    case Mode::recovering:
        return QStringLiteral("private_reset_hint");
    case Mode::locked:
        return QStringLiteral("private_locked_hint");
    case Mode::setUp:
        break;
    }
    return QStringLiteral("private_setup_hint");
}

QString PrivateUnlockModel::passwordPlaceholderKey() const
{
    return m_recovering ? QStringLiteral("private_new_password") : QStringLiteral("private_password");
}

QString PrivateUnlockModel::mainButtonKey() const
{
    if (m_recovering) {
        return QStringLiteral("private_reset_password");
    }
    return m_space.isExisting() ? QStringLiteral("private_unlock") : QStringLiteral("private_create");
}

bool PrivateUnlockModel::mainButtonEnabled() const
{
    // Only emptiness counts here. At set-up a password that is too short still enables the button
    // and is refused by submit().
    return !m_space.isBusy() && !m_password.isEmpty();
}

bool PrivateUnlockModel::showsWaitingForImport() const
{
    return m_space.waitingForImport && m_space.waitingForImport();
}

bool PrivateUnlockModel::showsFingerprint() const
{
    if (!m_space.isExisting() || m_recovering || mode() == Mode::recoveryCode) {
        return false;
    }
    // Asked last, so the biometric test runs only for an existing space, outside recovery and the
    // code screen.
    return m_space.biometricsAvailable && m_space.biometricsAvailable();
}

QString PrivateUnlockModel::modeLinkKey() const
{
    return m_recovering ? QStringLiteral("private_use_password") : QStringLiteral("private_forgot_password");
}

std::optional<QString> PrivateUnlockModel::recoveryCodeText() const
{
    // An unset closure reads as no code, which lets mode() go on to its other cases.
    return m_space.recoveryCode ? m_space.recoveryCode() : std::nullopt;
}

QString PrivateUnlockModel::copyButtonKey() const
{
    return m_copiedRecovery ? QStringLiteral("private_recovery_copied") : QStringLiteral("private_recovery_copy");
}

QString PrivateUnlockModel::copyButtonSymbol() const
{
    return m_copiedRecovery ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
}

void PrivateUnlockModel::submit()
{
    if (m_space.isBusy()) {
        return;
    }
    // A new password is typed twice, at set-up and on a reset; a plain unlock skips both checks
    // below.
    const bool needsConfirmation = !m_space.isExisting() || m_recovering;
    if (needsConfirmation) {
        // Mismatch first: two different short texts say "mismatch", not "short".
        if (m_password != m_confirmation) {
            setError(QStringLiteral("private_password_mismatch"));
            return;
        }
        // A length of 5 is refused and 6 passes. Both refusals return before clearTexts(), so the
        // typed texts stay for correction.
        if (userPerceivedLength(m_password) < minimumPasswordLength) {
            setError(QStringLiteral("private_password_short"));
            return;
        }
        if (m_recovering) {
            if (m_space.changePassword) {
                m_space.changePassword(m_password, m_recovery, std::nullopt);
            }
        } else if (m_space.create) {
            m_space.create(m_password);
        }
    } else if (m_space.unlockWithPassword) {
        // No check here: an empty password fails in the store as a wrong one.
        m_space.unlockWithPassword(m_password);
    }
    // Reached whether or not the matching closure was set, so the fields are empty before the user
    // can try again.
    clearTexts();
}

void PrivateUnlockModel::useFingerprint()
{
    if (m_space.isBusy() || !m_space.unlockWithBiometrics) {
        return;
    }
    m_space.unlockWithBiometrics();
}

void PrivateUnlockModel::toggleMode()
{
    m_recovering = !m_recovering;
    m_focusedField = m_recovering ? Field::recovery : Field::password;
    // clearTexts() sends the only changed() of this method, so mode and focus are set before it.
    clearTexts();
}

void PrivateUnlockModel::copyRecoveryCode(const std::function<bool(const QString&)>& copy)
{
    const auto code = recoveryCodeText();
    if (!code) {
        return;
    }
    // An empty `copy` counts as a failure, and a failed second try takes the checkmark away again.
    m_copiedRecovery = copy && copy(*code);
    if (!m_copiedRecovery) {
        setError(QStringLiteral("private_recovery_copy_failed"));
    }
    emit changed();
}

void PrivateUnlockModel::continueAfterRecoveryCode()
{
    if (!continueEnabled() || !m_space.confirmRecoveryCode) {
        return;
    }
    m_space.confirmRecoveryCode();
}

void PrivateUnlockModel::cancelRecoveryCode()
{
    if (m_space.lock) {
        m_space.lock();
    }
}

// The tick and the copied mark belong to one code. If they were kept, continueEnabled() could hold
// for a code the user has not confirmed saving.
void PrivateUnlockModel::recoveryCodeChanged()
{
    m_copiedRecovery = false;
    m_savedRecovery = false;
    emit changed();
}

void PrivateUnlockModel::appeared()
{
    m_recovering = false;
    m_savedRecovery = false;
    m_copiedRecovery = false;
    m_focusedField = Field::password;
    clearTexts();
}

void PrivateUnlockModel::disappeared()
{
    clearTexts();
}

void PrivateUnlockModel::applicationResignedActive()
{
    clearTexts();
}

void PrivateUnlockModel::clearTexts()
{
    // All three are wiped before the signal, because listeners read them back while it is being
    // delivered.
    wipeTypedText(m_password);
    wipeTypedText(m_confirmation);
    wipeTypedText(m_recovery);
    emit changed();
}

void PrivateUnlockModel::setError(const QString& key)
{
    if (m_space.setError) {
        // The space receives the finished text, whereas the getters above hand out keys.
        m_space.setError(localized(key));
    }
}

} // namespace quorvel
