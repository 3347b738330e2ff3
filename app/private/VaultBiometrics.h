#pragma once
// The biometric unlock key. There is no fingerprint service with enrolment-bound secret items
// on Linux, so biometric unlock is never available: nothing is ever stored, the master key
// never leaves the vault, loading fails as a dismissed prompt would, and storing fails as on a
// machine without biometrics.

#include <QByteArray>
#include <QString>

#include <exception>

namespace quorvel {

// A platform error with its numeric code.
class BiometricError : public std::exception {
public:
    static constexpr int userCancelled = 3072;
    static constexpr int featureUnsupported = 3328;
    static constexpr int fileWriteUnknown = 512;

    explicit BiometricError(int code) : m_code(code) {}
    int code() const { return m_code; }
    const char* what() const noexcept override { return "biometric key unavailable"; }

private:
    int m_code;
};

namespace VaultBiometrics {

// The item the key would live in: the bundle identifier + ".mac-private-vault", account "master".
struct Query {
    QString service;
    QString account;
};
Query biometricKeyQuery();

// Whether the user can turn biometric unlock on; always false here.
bool isAvailable();

// Throws BiometricError(userCancelled): there is no item to read.
QByteArray loadBiometricKey();
// Throws BiometricError(featureUnsupported) and stores nothing.
void storeBiometricKey(const QByteArray& key);
// Removes the item; there never is one. Never fails.
void deleteBiometricKey();

} // namespace VaultBiometrics

} // namespace quorvel
