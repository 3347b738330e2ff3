/*
 * Keeps the typed password texts and decides when they may go to the space, and guards the
 * biometric requests of the settings sheet. Each setter stores its text and emits changed(), on
 * which the view reads the model again. Saving, cancelling and a lock all empty the texts first
 * and only then ask the dialog to close.
 */
#include "app/privateviews/PrivateSheetModels.h"

#include "app/privateviews/PrivateUnlockModel.h"
#include "app/privateviews/TypedText.h"
#include "data/CharacterCount.h"

namespace quorvel {

PrivatePasswordModel::PrivatePasswordModel(PrivateSpaceAccess space, QObject* parent)
    : QObject(parent), m_space(std::move(space))
{
}

void PrivatePasswordModel::setCurrentPassword(const QString& text)
{
    m_current = text;
    emit changed();
}

void PrivatePasswordModel::setPassword(const QString& text)
{
    m_password = text;
    emit changed();
}

void PrivatePasswordModel::setConfirmation(const QString& text)
{
    m_confirmation = text;
    emit changed();
}

bool PrivatePasswordModel::canSave() const
{
    return !m_space.isBusy() && !m_current.isEmpty() && m_password == m_confirmation
        && userPerceivedLength(m_password) >= PrivateUnlockModel::minimumPasswordLength;
}

void PrivatePasswordModel::save()
{
    // Asked afresh, because the space can become busy without a changed() from this model.
    if (!canSave()) {
        return;
    }
    if (m_space.changePassword) {
        // The empty middle argument is the recovery code: this is a change proven by the current
        // password, not a reset. The call comes before clearTexts(), which would leave it nothing
        // to send.
        m_space.changePassword(m_password, std::nullopt, m_current);
    }
    clearTexts();
    emit dismissRequested();
}

void PrivatePasswordModel::cancel()
{
    clearTexts();
    emit dismissRequested();
}

void PrivatePasswordModel::unlockedChanged(bool unlocked)
{
    if (!unlocked) {
        clearTexts();
        emit dismissRequested();
    }
}

void PrivatePasswordModel::disappeared()
{
    clearTexts();
}

void PrivatePasswordModel::applicationResignedActive()
{
    // The sheet stays open here, so the user comes back to empty fields.
    clearTexts();
}

void PrivatePasswordModel::clearTexts()
{
    wipeTypedText(m_current);
    wipeTypedText(m_password);
    wipeTypedText(m_confirmation);
    emit changed();
}

PrivateSettingsModel::PrivateSettingsModel(PrivateSpaceAccess space, QObject* parent)
    : QObject(parent), m_space(std::move(space))
{
}

const QList<PrivateAutoLockOption>& PrivateSettingsModel::autoLockOptions()
{
    // The seconds must be raw values the space knows, since setAutoLockSeconds drops others.
    static const QList<PrivateAutoLockOption> options{
        {0, QStringLiteral("private_auto_lock_immediately")},
        {60, QStringLiteral("private_auto_lock_one_minute")},
        {300, QStringLiteral("private_auto_lock_five_minutes")},
        {900, QStringLiteral("private_auto_lock_fifteen_minutes")},
    };
    return options;
}

bool PrivateSettingsModel::showsBiometrics() const
{
    return m_space.biometricsAvailable && m_space.biometricsAvailable();
}

void PrivateSettingsModel::enableBiometrics()
{
    if (!m_space.isBusy() && m_space.enableBiometrics) {
        m_space.enableBiometrics();
    }
}

void PrivateSettingsModel::disableBiometrics()
{
    if (!m_space.isBusy() && m_space.disableBiometrics) {
        m_space.disableBiometrics();
    }
}

void PrivateSettingsModel::unlockedChanged(bool unlocked)
{
    if (!unlocked) {
        emit dismissRequested();
    }
}

} // namespace quorvel
