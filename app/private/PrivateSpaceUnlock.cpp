// Set-up, unlock and the credentials of the private space.

#include "app/private/PrivateSpace.h"
#include "app/private/VaultBiometrics.h"
#include "app/private/PrivateMoves.h"
#include "data/CharacterCount.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultError.h"
#include "vault/VaultStore.h"

#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace quorvel {

namespace {

// More than 5 user-perceived characters.
bool passwordLongEnough(const QString& password) { return userPerceivedLength(password) > 5; }

} // namespace

// Refuses a short password before an operation starts: five user-perceived characters are too few,
// six are enough. createVault then does the work.
void PrivateSpace::create(const QString& password)
{
    if (!passwordLongEnough(password)) {
        setError(message(QStringLiteral("private_password_short")));
        return;
    }
    perform([password](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) {
        return createVault(space, password, generation, cancellation);
    });
}

// Ends with the recovery code published but without marking the space as unlocked;
// confirmRecoveryCode carries on from there.
QCoro::Task<void> PrivateSpace::createVault(PrivateSpace& space, QString password, QUuid generation,
                                               VaultCancellation cancellation)
{
    QPointer<PrivateSpace> self(&space);
    auto creating = space.m_store->create(password);
    const QString code = co_await std::move(creating);
    check(self, generation, cancellation);
    self->setExists(true);
    self->setRecoveryCode(code);
}

PrivateSpace::Operation PrivateSpace::confirmRecoveryCode()
{
    return [](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) -> QCoro::Task<void> {
        QPointer<PrivateSpace> self(&space);
        auto confirming = space.m_store->confirmRecoveryCode();
        co_await std::move(confirming);
        check(self, generation, cancellation);
        // Cleared before completeUnlock, which may publish a new code that must not be wiped out
        // here.
        self->setRecoveryCode(std::nullopt);
        auto completing = self->completeUnlock(generation, cancellation);
        co_await std::move(completing);
    };
}

// The common last stage of unlocking, reached by password, by biometrics, after a confirmed code
// and after a password change with a recovery code. The unlocked flag is set last, so methods that
// test it refuse work until recovery and refresh are done, and an exception on the way leaves it
// untouched.
QCoro::Task<void> PrivateSpace::completeUnlock(QUuid generation, VaultCancellation cancellation)
{
    QPointer<PrivateSpace> self(this);
    check(self, generation, cancellation);
    setExists(true);
    PrivateMoves::removeLeftoverExports(m_exportRecord);
    auto asking = m_store->recoveryNeedsConfirmation();
    const bool needsConfirmation = co_await std::move(asking);
    check(self, generation, cancellation);
    // An unconfirmed code is replaced by a new one, which is published. The unlocked flag is not
    // set on this path; confirmRecoveryCode calls this method again to get past this point.
    if (needsConfirmation) {
        auto rotating = self->m_store->rotateRecoveryCode();
        const QString code = co_await std::move(rotating);
        check(self, generation, cancellation);
        self->setRecoveryCode(code);
        co_return;
    }
    // Interrupted moves are settled before the refresh, so that the published items already show
    // their outcome.
    auto recovering = self->recoverPendingTransitions(generation, cancellation);
    co_await std::move(recovering);
    check(self, generation, cancellation);
    auto refreshing = self->refresh(generation, cancellation);
    co_await std::move(refreshing);
    check(self, generation, cancellation);
    self->setUnlocked(true);
}

PrivateSpace::Operation PrivateSpace::unlockWithPassword(QString password)
{
    // The password is captured by value, since the operation may run after this method has
    // returned.
    return [password](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) -> QCoro::Task<void> {
        QPointer<PrivateSpace> self(&space);
        auto unlocking = space.m_store->unlock(password);
        co_await std::move(unlocking);
        check(self, generation, cancellation);
        auto completing = self->completeUnlock(generation, cancellation);
        co_await std::move(completing);
    };
}

bool PrivateSpace::biometricsAvailable() { return VaultBiometrics::isAvailable(); }

PrivateSpace::Operation PrivateSpace::unlockWithBiometrics()
{
    return [](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) -> QCoro::Task<void> {
        QPointer<PrivateSpace> self(&space);
        // The key read may wait for a prompt: off the GUI thread.
        auto loading = QtConcurrent::run([] { return VaultBiometrics::loadBiometricKey(); });
        QByteArray bytes = co_await std::move(loading);
        // The block further down is not reached if check throws here, so the bytes have to be
        // wiped on this path as well.
        try {
            check(self, generation, cancellation);
        } catch (...) {
            wipe(bytes);
            throw;
        }
        std::optional<VaultKey> key = VaultKey::fromBytes(bytes);
        // Holds the error so that success and failure both pass the wiping at the end; it is
        // thrown again only after that.
        std::exception_ptr failure;
        try {
            // Bytes that do not make a key end as a failed authentication.
            if (!key) {
                throw VaultError(VaultError::authentication);
            }
            auto unlocking = self->m_store->unlock(*key);
            // Dropped as soon as the unlock has been started, so this key object does not live
            // through the awaits that follow.
            key.reset();
            co_await std::move(unlocking);
            check(self, generation, cancellation);
            auto completing = self->completeUnlock(generation, cancellation);
            co_await std::move(completing);
        } catch (...) {
            failure = std::current_exception();
        }
        // Covers an exception thrown before the reset above was reached.
        key.reset();
        wipe(bytes);
        if (failure) {
            std::rethrow_exception(failure);
        }
    };
}

PrivateSpace::Operation PrivateSpace::enableBiometrics()
{
    return [](PrivateSpace& space, QUuid generation, VaultCancellation cancellation) -> QCoro::Task<void> {
        QPointer<PrivateSpace> self(&space);
        auto reading = space.m_store->keyForBiometrics();
        // These bytes are the key itself, so they are wiped after storing and also when check or
        // the storing throws.
        QByteArray key = co_await std::move(reading);
        try {
            check(self, generation, cancellation);
            VaultBiometrics::storeBiometricKey(key);
        } catch (...) {
            wipe(key);
            throw;
        }
        wipe(key);
        self->setNotice(message(QStringLiteral("private_touch_enabled")));
    };
}

PrivateSpace::Operation PrivateSpace::disableBiometrics()
{
    return [](PrivateSpace& space, QUuid, VaultCancellation) -> QCoro::Task<void> {
        VaultBiometrics::deleteBiometricKey();
        space.setNotice(message(QStringLiteral("private_touch_disabled")));
        // Nothing is awaited here; co_return is what makes the lambda a coroutine and lets it
        // return a task.
        co_return;
    };
}

void PrivateSpace::changePassword(const QString& newPassword, const std::optional<QString>& recoveryCode,
                                     const std::optional<QString>& currentPassword)
{
    if (!passwordLongEnough(newPassword)) {
        setError(message(QStringLiteral("private_password_short")));
        return;
    }
    perform([newPassword, recoveryCode, currentPassword](PrivateSpace& space, QUuid generation,
                                                         VaultCancellation cancellation) {
        return changePasswordWork(space, newPassword, recoveryCode, currentPassword, generation, cancellation);
    });
}

QCoro::Task<void> PrivateSpace::changePasswordWork(PrivateSpace& space, QString password,
                                                      std::optional<QString> recoveryCode,
                                                      std::optional<QString> currentPassword, QUuid generation,
                                                      VaultCancellation cancellation)
{
    QPointer<PrivateSpace> self(&space);
    auto changing = space.m_store->changePassword(password, recoveryCode, currentPassword);
    co_await std::move(changing);
    check(self, generation, cancellation);
    // With a recovery code the change doubles as an unlock, so the common last stage follows.
    // Without one the unlocked state is left as it is.
    if (recoveryCode) {
        auto completing = self->completeUnlock(generation, cancellation);
        co_await std::move(completing);
    }
    // Reached only when the earlier steps have passed, so a failed change does not show this
    // notice.
    self->setNotice(message(QStringLiteral("private_password_changed")));
}

} // namespace quorvel
