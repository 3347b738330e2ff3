/*
 * Stands in for a biometric key service: reading and storing end in a BiometricError with
 * different codes, while deleting returns normally.
 */
#include "app/private/VaultBiometrics.h"

#include "platform/BundleInfo.h"

namespace quorvel::VaultBiometrics {

Query biometricKeyQuery()
{
    return Query{BundleInfo::bundleIdentifier() + QStringLiteral(".mac-private-vault"),
                 QStringLiteral("master")};
}

bool isAvailable() { return false; }

QByteArray loadBiometricKey() { throw BiometricError(BiometricError::userCancelled); }

void storeBiometricKey(const QByteArray& key)
{
    (void)key;
    // Taken on each call, as isAvailable() returns false here.
    if (!isAvailable()) {
        throw BiometricError(BiometricError::featureUnsupported);
    }
}

void deleteBiometricKey() {}

} // namespace quorvel::VaultBiometrics
